#!/usr/bin/env bash
# The installed bash completion, run as bash runs it on Tab: it offers
# exactly the options of `zimbrook --help`, the display names --help lists,
# folders only for --snapshots, files for the file options, and nothing
# more once an option's value is being typed.
# Usage: completion_test.sh PREFIX
set -uo pipefail
prefix=$1
completion=$prefix/share/bash-completion/completions/zimbrook
framework=/usr/share/bash-completion/bash_completion
if [[ ! -r $framework ]]; then
  echo "bash-completion is not installed: skipped"
  exit 77
fi
# shellcheck source=/dev/null
source "$framework"
# shellcheck source=/dev/null
source "$completion"
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# What Tab offers at the end of LINE, one a line, sorted. The words are cut
# as bash cuts them: at blanks, with each '=' a word of its own.
offered() {
  local line=$1
  COMP_LINE=$line
  COMP_POINT=${#line}
  read -ra COMP_WORDS <<<"${line//=/ = }"
  [[ $line == *' ' ]] && COMP_WORDS+=("")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMPREPLY=()
  # compopt only works under a real Tab; what it would set is not checked.
  _zimbrook zimbrook "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}" 2>/dev/null
  ((${#COMPREPLY[@]})) && printf '%s\n' "${COMPREPLY[@]}" | sort
}

expect() {
  local line=$1 want=$2 got
  got=$(offered "$line")
  [[ $got == "$want" ]] || fail "'$line<Tab>' offers [${got//$'\n'/ }], not [${want//$'\n'/ }]"
}

help=$("$prefix/bin/zimbrook" --help) || fail "zimbrook --help failed"
options=$(grep -oE '^  --[a-z][a-z-]*' <<<"$help" | sed 's/^  //' | sort)
[[ -n $options ]] || fail "no options in zimbrook --help"
diff <(echo "$options") <(offered 'zimbrook --' | sed 's/=$//') ||
  fail "the options of --help (<) are not what Tab offers (>)"
# An option that takes a value is offered with its '='; one that does not, bare.
valued=$(grep -oE '^  --[a-z][a-z-]*=' <<<"$help" | sed 's/^  //' | sort)
diff <(echo "$valued") <(offered 'zimbrook --' | grep '=$') ||
  fail "the options with a value in --help (<) are not those Tab offers with '=' (>)"

displays=$(grep -oE -- '--display=[a-z|]+' <<<"$help" | sed 's/^--display=//' | tr '|' '\n' | sort)
expect 'zimbrook --display=' "$displays"
expect 'zimbrook --display ' "$displays"
expect 'zimbrook --mute --display=w' 'window'
expect 'zimbrook --ful' '--fullscreen'
expect 'zimbrook --scale=1' "$(printf '%s\n' 1 10 11 12 13 14 15 16)"
expect 'zimbrook --time-scale=' ''

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
mkdir pictures
: >run.txt
expect 'zimbrook --snapshots=' 'pictures'
expect 'zimbrook --snapshots ' 'pictures'
for option in --transcript --wav --gif; do
  expect "zimbrook $option=" "$(printf '%s\n' pictures run.txt)"
  expect "zimbrook $option=r" 'run.txt'
done
# A video's name ends in the kind it is.
: >run.mp4
: >clip.webm
expect 'zimbrook --video=' "$(printf '%s\n' clip.webm pictures run.mp4)"
expect 'zimbrook --video=r' 'run.mp4'

if ((failures)); then
  echo "$failures failures in $completion"
  exit 1
fi
echo "$completion completes every option of --help and their values"
