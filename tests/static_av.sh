#!/usr/bin/env bash
# The statically linked tool loads no codec, network, TLS or device library, and no input of
# the fixtures reaches one of the entry points the link cuts or stands in for (they abort with
# a message).
# usage: static_av.sh TOOL FIXTURES READELF
set -uo pipefail
tool=$1 fixtures=$2 readelf=${3:-readelf}
failed=0

# Libraries libav* bring beyond the language run-time, the compression libraries and the
# tool's own disc libraries (codec, network, TLS and device libraries): none may be loaded.
libs() { pkg-config --static --libs-only-l "$@" | tr ' ' '\n' | sed -n 's/^-l//p' | sort -u; }
allowed=$( (libs libbluray dvdread libudfread fuse3 jsoncpp pugixml; printf '%s\n' z bz2 lzma m stdc++ atomic pthread dl rt) | sort -u)
forbidden=$(comm -23 <(libs libavcodec libavformat libswresample libavutil) <(echo "$allowed"))
headers=$("$readelf" -lW "$tool") || { echo "no program headers read from $tool"; exit 1; }
needed=$("$readelf" -d "$tool" | sed -n 's/.*Shared library: \[lib\([^].]*\)\..*/\1/p')
# A static program loads nothing at start; a dynamic one names at least the C library.
if grep -q "Requesting program interpreter" <<< "$headers"; then
  [[ -n $needed ]] || { echo "no NEEDED entries read from $tool"; exit 1; }
fi
for lib in $needed; do
  if [[ $lib == av* || $lib == sw* ]] || grep -qx -- "$lib" <<< "$forbidden"; then
    echo "loads lib$lib"; failed=1
  fi
done

runs=0
for input in "$fixtures"/*; do
  for args in "-j -tracks" "-x -atracks" "-ss 3"; do
    err=$(timeout 60 "$tool" -i "$input" $args 2>&1 > /dev/null)
    status=$?
    runs=$((runs + 1))
    if [[ $status -ge 128 || $err == *"is not linked"* ]]; then
      echo "$input $args: status $status: $err"; failed=1
    fi
  done
done
((runs > 30)) || { echo "only $runs runs: fixtures missing?"; failed=1; }
exit $failed
