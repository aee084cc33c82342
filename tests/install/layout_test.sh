#!/usr/bin/env bash
# The installed tree holds exactly the files a Debian package of Zimbrook
# ships, with a package's permissions, and they agree with each other: the
# version everywhere, the menu entry's command, icon and metadata, icons of
# the sizes their folders name, compressed files as Debian compresses them.
# Usage: layout_test.sh PREFIX APP_ID WINDOW(ON|OFF) [VIDEO_MODULE]
set -uo pipefail
prefix=$1 id=$2 window=$3 video_module=${4-}
sizes=(16 24 32 48 64 128 256)
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

expected=(
  "bin/zimbrook 777"
  "games/zimbrook 755"
  "share/bash-completion/completions/zimbrook 644"
  "share/doc/zimbrook/changelog.gz 644"
  "share/doc/zimbrook/guide.md.gz 644"
  "share/doc/zimbrook/copyright 644"
  "share/lintian/overrides/zimbrook 644"
  "share/man/man6/zimbrook.6.gz 644"
)
# The video module (its folder under the library folder), when built.
[[ -z $video_module ]] || expected+=("$video_module/zimbrook-video.so 644")
if [[ $window == ON ]]; then
  expected+=("share/applications/$id.desktop 644" "share/metainfo/$id.metainfo.xml 644")
  for size in "${sizes[@]}"; do
    expected+=("share/icons/hicolor/${size}x${size}/apps/$id.png 644")
  done
fi
diff <(printf '%s\n' "${expected[@]}" | sort) \
  <(find "$prefix" -mindepth 1 -not -type d -printf '%P %m\n' | sort) ||
  fail "the installed files (<) are not the package's (>)"
odd_folders=$(find "$prefix" -mindepth 1 -type d -not -perm 755 -printf '%P %m\n')
[[ -z $odd_folders ]] || fail "folders not rwxr-xr-x: $odd_folders"

[[ $(readlink "$prefix/bin/zimbrook") == ../games/zimbrook ]] ||
  fail "bin/zimbrook is no link to ../games/zimbrook"
version=$("$prefix/bin/zimbrook" --version) || fail "zimbrook --version failed"
version=${version#zimbrook }
[[ $version =~ ^[0-9]+\.[0-9]+\.[0-9]+$ ]] || fail "zimbrook --version says '$version'"

# gzip -9n: no file name and no time stamp in the header (flags and MTIME
# zero), so that the same page always makes the same package.
gzipped_as_debian_wants() {
  local file=$1
  gzip -t "$file" || return 1
  [[ $(od -An -tx1 -j3 -N5 "$file" | tr -d ' \n') == 0000000000 ]]
}
man_page=$prefix/share/man/man6/zimbrook.6.gz
gzipped_as_debian_wants "$man_page" || fail "$man_page is not gzip -9n"
zcat "$man_page" | grep -q '^\.TH ZIMBROOK 6 ' || fail "the manual page has no .TH ZIMBROOK 6"

changelog=$prefix/share/doc/zimbrook/changelog.gz
gzipped_as_debian_wants "$changelog" || fail "$changelog is not gzip -9n"
top_entry=$(zcat "$changelog" | head -n 1)
[[ $top_entry == "zimbrook ($version) "* ]] ||
  fail "the changelog's newest entry is '$top_entry', the program is $version"

guide=$prefix/share/doc/zimbrook/guide.md.gz
gzipped_as_debian_wants "$guide" || fail "$guide is not gzip -9n"
# The user's guide covers playing, both displays' keys and the outputs,
# and every option it names is one of the program's.
guide_text=$(zcat "$guide")
for topic in '## How to play' '### In the window' '### In the terminal' '## Options' \
  '## What a run can leave behind' 'man 6 zimbrook'; do
  grep -qF -- "$topic" <<<"$guide_text" || fail "the user's guide has no '$topic'"
done
help=$("$prefix/bin/zimbrook" --help) || fail "zimbrook --help failed"
while read -r option; do
  grep -qE -- "^  $option([= ,]|$)" <<<"$help" || fail "the user's guide names $option, which --help lacks"
done < <(grep -oE -- '--[a-z][a-z-]*' <<<"$guide_text" | sort -u)

if [[ $window == ON ]]; then
  desktop=$prefix/share/applications/$id.desktop
  entry() { sed -n "s/^$1=//p" "$desktop"; }
  [[ $(entry Exec) == zimbrook ]] || fail "the menu entry runs '$(entry Exec)'"
  [[ $(entry Terminal) == false ]] || fail "the menu entry asks for a terminal"
  [[ $(entry Icon) == "$id" ]] || fail "the menu entry's icon is '$(entry Icon)', the icons are $id"
  # The window's class: how the desktop matches the window to the entry.
  [[ $(entry StartupWMClass) == "$id" ]] ||
    fail "the menu entry's StartupWMClass is '$(entry StartupWMClass)', the window's class is $id"
  [[ ";$(entry Categories)" == *";Game;"* ]] || fail "the menu entry is not in Game"

  metainfo=$prefix/share/metainfo/$id.metainfo.xml
  grep -q "<id>$id</id>" "$metainfo" || fail "the metadata's id is not $id"
  grep -q "<launchable type=\"desktop-id\">$id.desktop</launchable>" "$metainfo" ||
    fail "the metadata does not launch $id.desktop"
  grep -q '<binary>zimbrook</binary>' "$metainfo" || fail "the metadata does not provide zimbrook"
  # The licences the metadata names are those the copyright file gives
  # texts of, and its own licence is one of them.
  project_licence=$(sed -n 's|.*<project_license>\(.*\)</project_license>.*|\1|p' "$metainfo")
  diff <(tr ' ' '\n' <<<"$project_licence" | grep -vx 'AND\|OR' | sort) \
    <(sed -n 's/^License: \([^ ]*\)$/\1/p' "$prefix/share/doc/zimbrook/copyright" | sort -u) ||
    fail "the metadata's project licence '$project_licence' (<) is not the copyright file's (>)"
  metadata_licence=$(sed -n 's|.*<metadata_license>\(.*\)</metadata_license>.*|\1|p' "$metainfo")
  [[ " $project_licence " == *" $metadata_licence "* ]] ||
    fail "the metadata is under $metadata_licence, which the project is not"
  # Software centres show a default screenshot, from the web, with its
  # caption, and the OARS content rating.
  screenshot=$(tr -d '\n' <"$metainfo" | grep -o '<screenshot type="default">.*</screenshot>')
  [[ $screenshot == *'<caption>'?*'</caption>'* ]] || fail "the metadata's screenshot has no caption"
  [[ $screenshot =~ \<image[^\>]*\>https://[^\<]+[.]png\</image\> ]] ||
    fail "the metadata's default screenshot has no PNG image on the web: '$screenshot'"
  grep -q '<content_rating type="oars-1.1"' "$metainfo" || fail "the metadata has no OARS 1.1 rating"
  newest=$(grep -o '<release version="[^"]*"' "$metainfo" | head -n 1)
  [[ $newest == "<release version=\"$version\"" ]] ||
    fail "the metadata's newest release is ${newest#*=}, the program is $version"

  for size in "${sizes[@]}"; do
    icon=$prefix/share/icons/hicolor/${size}x${size}/apps/$id.png
    # The signature, then IHDR's width and height, big-endian.
    signature=$(od -An -tx1 -N16 "$icon" | tr -d ' \n')
    [[ $signature == 89504e470d0a1a0a0000000d49484452 ]] || {
      fail "$icon is not a PNG"
      continue
    }
    read -r w0 w1 w2 w3 h0 h1 h2 h3 < <(od -An -tu1 -j16 -N8 "$icon")
    width=$(((w0 << 24) | (w1 << 16) | (w2 << 8) | w3))
    height=$(((h0 << 24) | (h1 << 16) | (h2 << 8) | h3))
    [[ $width == "$size" && $height == "$size" ]] || fail "$icon is ${width}x$height"
  done
fi

if ((failures)); then
  echo "$failures failures in $prefix"
  exit 1
fi
echo "the installed tree is the package's (${#expected[@]} files, zimbrook $version)"
