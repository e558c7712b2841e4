#!/usr/bin/env bash
# Every arrow between the folders points down: a folder includes only its own headers and
# those of the folders below it in the order cli, report, command, tracks, media, base,
# services. platform/ and base/ stand behind the service declarations: with the include
# folders their library is built with, the service and base headers compile and every header
# from above does not; and nothing outside platform/ names a platform header.
set -euo pipefail
source_dir=$(realpath "$1")
compiler=$2
IFS=';' read -r -a include_dirs <<< "$3"
flags=()
for dir in "${include_dirs[@]}"; do [[ -n $dir ]] && flags+=("-I$dir"); done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/platform"
failures=0

compiles() {
  printf '#include "%s"\n' "$1" > "$work/platform/Probe.cpp"
  "$compiler" -std=c++17 -fsyntax-only "${flags[@]}" "$work/platform/Probe.cpp" 2> "$work/errors"
}

for header in services/Confinement.h services/DiscServices.h services/MediaServices.h \
              services/XMLNode.h base/DiscInput.h base/LocalOpen.h base/StatusCode.h; do
  if ! compiles "$header"; then
    echo "platform/ cannot include $header:"; cat "$work/errors"; failures=$((failures + 1))
  fi
done
for header in media/ZelMediaFileHandle.h tracks/TrackRules.h report/Reports.h \
              command/CommandOptions.h command/StatusCode.h cli/CommandLine.h; do
  if compiles "$header"; then
    echo "platform/ can include $header"; failures=$((failures + 1))
  fi
done

# Top to bottom; platform/ sits beside the chain and sees only the bottom two.
layers=(cli report command tracks media base services)
declare -A below=([platform]="base services")
for ((k = 0; k < ${#layers[@]}; k++)); do below[${layers[k]}]="${layers[*]:k+1}"; done
for folder in "${!below[@]}"; do
  while IFS=: read -r file target; do
    [[ $target == "$folder" || " ${below[$folder]} " == *" $target "* ]] && continue
    echo "$file includes $target/, which is not below $folder/"; failures=$((failures + 1))
  done < <(cd "$source_dir" && grep -oE '^#include "[a-z]+/' -r "$folder" \
             --include='*.cpp' --include='*.h' | sed -E 's|:#include "([a-z]+)/$|:\1|')
done

# Above platform/, only the declarations in services/ reach it, with two exceptions:
# - the table tests of platform/'s pure checkers lie in tests/platform/, whose folders mirror
#   platform/'s, and each may include the headers of the one folder it mirrors
#   (tests/platform/disc/dvd/DvdChecksTest.cpp those of platform/disc/dvd/, and no other);
# - the image fuzz target walks the image server's reading, which no service offers without a
#   mount.
while IFS=: read -r file header; do
  case $file in
    ./tests/fuzz/FuzzImageVolume.cpp) continue ;;
    ./tests/platform/*)
      mirrored=platform/${file#./tests/platform/}
      [[ $(dirname "$header") == "$(dirname "$mirrored")" ]] && continue ;;
  esac
  echo "$file includes $header, a platform/ header"; failures=$((failures + 1))
done < <(cd "$source_dir" && grep -rHoE '^#include "platform/[^"]+"' --include='*.cpp' --include='*.h' \
           --exclude-dir=build --exclude-dir='build-*' . | grep -v '^\./platform/' |
           sed -E 's|:#include "(.*)"$|:\1|')
# Inside platform/, by what each file and every header it reaches includes (the compiler's
# own list, so a header that includes another counts):
# - the image server's program serves a volume: nothing of the run's side, of discs or of seek;
# - seek/ reads discs' titles, and no disc depends on seek/;
# - the image run side mounts: which disc library a served image will need is the disc side's
#   to decide, from the kind the run was told.
declare -A unreachable=(
  [platform/image/server]="platform/image/run platform/disc platform/seek"
  [platform/disc]="platform/seek"
  [platform/image/run]="platform/disc"
)
for folder in "${!unreachable[@]}"; do
  while read -r file; do
    if ! reached=$(cd "$source_dir" && "$compiler" -x c++ -std=c++17 -MM -MG "${flags[@]}" \
                     "$file" 2> "$work/errors" | tr -s ' \\\n' '\n\n\n'); then
      echo "what $file includes cannot be listed:"; cat "$work/errors"; failures=$((failures + 1))
      continue
    fi
    for target in ${unreachable[$folder]}; do
      while read -r header; do
        echo "$file reaches $header, which $folder/ must not include"; failures=$((failures + 1))
      done < <(grep -oE "(^|/)$target/[^ ]+" <<< "$reached" | sed -E "s|^.*($target/)|\\1|" | sort -u)
    done
  done < <(cd "$source_dir" && find "$folder" -name '*.cpp' -o -name '*.h' | sort)
done
echo "layers: $failures failure(s)"
[[ $failures == 0 ]]
