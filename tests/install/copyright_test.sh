#!/usr/bin/env bash
# The installed copyright file is machine-readable as Debian's copyright
# format 1.0 wants it: a header naming the format and the program, Files
# paragraphs each with its Copyright and License, whose patterns each name
# installed files, and a licence paragraph with the text of every licence
# they name and of no other. The MIT text is LICENSE's, the font's CC BY-SA
# 4.0 legal code that of the font's package, and the font is credited.
# Usage: copyright_test.sh PREFIX LICENSE_FILE FONT_COPYRIGHT_FILE
set -uo pipefail
prefix=$1 license_file=$2 font_copyright=$3
copyright=$prefix/share/doc/zimbrook/copyright
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# The paragraphs, one a record: "FIELD=value" lines for the one-line
# fields, continuation lines dropped, and the paragraph's kind first.
paragraphs=$(awk '
  function flush() { if (kind != "") print kind fields; kind = ""; fields = "" }
  /^$/ { flush(); next }
  /^[A-Za-z-]+:/ {
    name = $0; sub(/:.*/, "", name)
    value = $0; sub(/^[^:]*: */, "", value)
    if (kind == "") kind = (NR == 1 ? "header" : name == "Files" ? "files" : name == "License" ? "licence" : "other")
    fields = fields "\t" name "=" value
    next
  }
  /^ / { next }
  { print "junk\t" $0 }
  END { flush() }' "$copyright")

[[ $(head -n 1 "$copyright") == \
  "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/" ]] ||
  fail "the first line names no copyright format 1.0"
header=$(grep '^header' <<<"$paragraphs")
[[ $header == *$'\tUpstream-Name=Zimbrook'* ]] || fail "the header names no Upstream-Name Zimbrook"
odd=$(grep '^\(other\|junk\)' <<<"$paragraphs" | head -n 3)
[[ -z $odd ]] || fail "paragraphs or lines of no known kind, first: $odd"
! grep -qi 'not published' "$copyright" || fail "the copyright file says no licence is published"

used=()
while IFS= read -r paragraph; do
  files=$(grep -oP '\tFiles=\K[^\t]*' <<<"$paragraph")
  grep -qP '\tCopyright=.' <<<"$paragraph" || fail "Files: $files has no Copyright"
  licence=$(grep -oP '\tLicense=\K[^\t]*' <<<"$paragraph")
  [[ -n $licence ]] || fail "Files: $files has no License"
  for name in ${licence//[()]/ }; do
    [[ $name == and || $name == or ]] || used+=("$name")
  done
done < <(grep '^files' <<<"$paragraphs")
((${#used[@]})) || fail "no Files paragraph"

# Every pattern of the Files fields (continuation lines too) names an
# installed file; the paths are the package's, under /usr.
mapfile -t patterns < <(awk '
  /^Files:/ { sub(/^Files: */, ""); inside = 1 }
  inside && /^[A-Za-z-]+:/ && !/^Files:/ { inside = 0 }
  inside { n = split($0, words, " "); for (i = 1; i <= n; i++) print words[i] }' "$copyright")
for pattern in "${patterns[@]}"; do
  [[ $pattern == '*' ]] && continue
  [[ $pattern == usr/* ]] || {
    fail "Files pattern $pattern is not under usr/"
    continue
  }
  # shellcheck disable=SC2206
  matches=($prefix/${pattern#usr/})
  [[ -e ${matches[0]} ]] || fail "Files pattern $pattern names no installed file"
done

# The text of the stand-alone licence paragraph NAME, unindented.
licence_text() {
  awk -v name="$1" '
    /^License:/ { inside = ($0 == "License: " name) && !files; next }
    /^Files:/ { files = 1 }
    /^$/ { inside = 0; files = 0; next }
    inside && /^ / { line = substr($0, 2); if (line == ".") line = ""; print line }' "$2"
}
mapfile -t defined < <(grep -oP '^licence\tLicense=\K[^\t]*' <<<"$paragraphs" | sort)
diff <(printf '%s\n' "${used[@]}" | sort -u) <(printf '%s\n' "${defined[@]}") ||
  fail "the licences the Files paragraphs name (<) are not those with a text (>)"

diff <(sed -n '/^Permission is hereby granted/,$p' "$license_file") \
  <(licence_text MIT "$copyright") >/dev/null ||
  fail "the MIT text is not that of $license_file"
cc_text=$(licence_text CC-BY-SA-4.0 "$copyright")
if [[ -r $font_copyright ]]; then
  # The font's package names the same licence CC-BY-SA-4.0-Int.
  diff <(awk '/^License: CC-BY-SA-4.0/ { inside = 1; next } inside && !/^ / { exit }
    inside { line = substr($0, 2); if (line == ".") line = ""; print line }' "$font_copyright") \
    <(echo "$cc_text") >/dev/null || fail "the CC BY-SA 4.0 text is not that of $font_copyright"
fi
grep -q '^Attribution-ShareAlike 4.0 International$' <<<"$cc_text" ||
  fail "the CC-BY-SA-4.0 paragraph does not hold the licence"
for credit in 'VileR' 'Px_IBM_EGA8.ttf' 'fonts-pc' 'CC BY-SA 4.0'; do
  grep -qF "$credit" "$copyright" || fail "the copyright file does not say '$credit'"
done

if ((failures)); then
  echo "$failures failures in $copyright"
  exit 1
fi
echo "$copyright is machine-readable: ${#patterns[@]} Files patterns, licences ${defined[*]}"
