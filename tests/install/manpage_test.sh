#!/usr/bin/env bash
# The installed manual page.
#   render:  man and groff format it without a warning (as lintian runs
#            them), its NAME line makes a whatis entry, and it has the
#            sections a reader looks for.
#   program: it documents exactly the program's options, as `zimbrook
#            --help` writes them (value lists and placeholders included),
#            mentions no option the program lacks, and lists under
#            ENVIRONMENT exactly the variables the sources read.
# Usage: manpage_test.sh render PREFIX
#        manpage_test.sh program PREFIX SOURCE_DIR
set -uo pipefail
mode=$1 prefix=$2
page=$prefix/share/man/man6/zimbrook.6.gz
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

render() {
  for tool in man groff lexgrog; do
    command -v "$tool" >/dev/null || {
      echo "$tool is not installed (Debian packages man-db, groff-base): skipped"
      exit 77
    }
  done
  local warnings
  warnings=$(LC_ALL=C.UTF-8 MANROFFSEQ='' MANWIDTH=80 \
    man --warnings -E UTF-8 -l -Tutf8 -Z "$page" 2>&1 >/dev/null)
  [[ -z $warnings ]] || fail "man warns: $warnings"
  warnings=$(zcat "$page" | groff -man -ww -z -Tutf8 2>&1)
  [[ -z $warnings ]] || fail "groff warns: $warnings"
  lexgrog "$page" | grep -q '"zimbrook - .' || fail "no whatis entry: $(lexgrog "$page" 2>&1)"

  local text
  text=$(zcat "$page" | groff -man -Tutf8 -P -cbou 2>/dev/null)
  for section in NAME SYNOPSIS DESCRIPTION OPTIONS KEYS 'EXIT STATUS' ENVIRONMENT FILES \
    'SEE ALSO' AUTHORS; do
    grep -qx "$section" <<<"$text" || fail "no $section section"
  done
  for credit in Px_IBM_EGA8.ttf VileR 'CC BY-SA 4.0'; do
    grep -qF "$credit" <<<"$text" || fail "the font's credit lacks '$credit'"
  done
}

# The page's source with roff's escapes and font changes taken out.
plain_source() {
  zcat "$page" | sed -e 's/\\-/-/g' -e 's/\\f[BIRP]//g' -e 's/\\e/\\/g'
}

# The lines of SECTION, the macro lines' arguments unquoted and joined as
# .B/.BI/.BR/.IR would print them.
section_lines() {
  plain_source | awk -v name="$1" '
    /^\.SH / { inside = ($0 == ".SH " name); next }
    inside {
      line = $0
      if (line ~ /^\.(B|I|BI|BR|IR|RB|RI|IB) /) {
        sub(/^\.[A-Z]+ /, "", line)
        gsub(/"/, "", line)
        gsub(/ /, "", line)
      }
      print line
    }'
}

# The first line of each .TP item of SECTION: what the item names.
section_items() {
  section_lines "$1" | awk 'previous == ".TP" { print } { previous = $0 }'
}

program() {
  local sources=$1 help
  help=$("$prefix/bin/zimbrook" --help) || fail "zimbrook --help failed"

  # --name or --name=VALUE, as each names its options.
  local help_forms page_forms
  help_forms=$(grep -oE '^  --[a-z][a-z-]*(=[^ ]+)?' <<<"$help" | sed 's/^  //' | sort)
  page_forms=$(section_items OPTIONS | grep -oE -- '--[a-z][a-z-]*(=[^ ,]+)?' | sort)
  [[ -n $help_forms ]] || fail "no options in zimbrook --help"
  diff <(echo "$help_forms") <(echo "$page_forms") ||
    fail "the options of --help (<) are not the manual page's OPTIONS (>)"

  # Every option either mentions anywhere is one of the program's.
  local names mention
  names=$(sed 's/=.*//' <<<"$help_forms")
  while read -r mention; do
    grep -qx -- "$mention" <<<"$names" ||
      fail "the manual page mentions $mention, which --help lacks"
  done < <(plain_source | grep -oE -- '--[a-z][a-z-]*' | sort -u)
  while read -r mention; do
    grep -qx -- "$mention" <<<"$names" || fail "--help mentions $mention but lists no such option"
  done < <(grep -oE -- '--[a-z][a-z-]*' <<<"$help" | sort -u)

  local read_variables documented
  read_variables=$(grep -rhoE 'getenv\("[A-Z_]+"\)' "$sources" | sed -E 's/getenv\("(.*)"\)/\1/' |
    sort -u)
  documented=$(section_items ENVIRONMENT | tr ',' '\n' | tr -d ' ' | grep -v '^$' | sort -u)
  [[ -n $read_variables ]] || fail "no getenv() found under $sources"
  diff <(echo "$read_variables") <(echo "$documented") ||
    fail "the variables the sources read (<) are not the manual page's ENVIRONMENT (>)"
}

case $mode in
  render) render ;;
  program) program "$3" ;;
  *)
    echo "unknown mode $mode"
    exit 2
    ;;
esac
if ((failures)); then
  echo "$failures failures in $page"
  exit 1
fi
echo "$page: $mode checks passed"
