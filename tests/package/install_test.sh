#!/usr/bin/env bash
# Builds the .deb of a build tree, installs it into a scratch root and runs the installed
# tool: files where they belong, dependencies that name this architecture's installed
# packages, and the same answers as the tool of the build tree.
# Usage: install_test.sh BUILD_DIR FIXTURES DEBIAN_ARCHITECTURE
set -euo pipefail
build=$(realpath "$1")
fixtures=$(realpath "$2")
expected_arch=$3
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

cpack --config "$build/CPackConfig.cmake" -B "$scratch/out" > "$scratch/cpack.log" 2>&1 ||
  { cat "$scratch/cpack.log"; exit 1; }
debs=("$scratch"/out/*.deb)
[[ ${#debs[@]} == 1 && -f ${debs[0]} ]] || { echo "no single .deb: ${debs[*]}"; exit 1; }
deb=${debs[0]}

arch=$(dpkg-deb -f "$deb" Architecture)
[[ $arch == "$expected_arch" ]] || fail "architecture $arch, built for $expected_arch"
[[ $(basename "$deb") == zelmediainfo_*_"$arch".deb ]] || fail "file name $(basename "$deb")"

# Every dependency is a package installed here that serves the package's architecture (libc
# among them: dpkg-shlibdeps read the binary).
depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
[[ $depends == *libc6* ]] || fail "libc6 missing from the dependencies"
[[ $depends == *fuse3* ]] || fail "fuse3 missing from the dependencies"
IFS=',' read -ra entries <<< "$depends"
for entry in "${entries[@]}"; do
  satisfied=0
  IFS='|' read -ra alternatives <<< "$entry"
  for alternative in "${alternatives[@]}"; do
    name=$(awk '{print $1}' <<< "$alternative")
    # A Multi-Arch: foreign package of the build machine serves every architecture.
    for candidate in "$name:$arch" "$name"; do
      if dpkg-query -W -f='${Status} ${Architecture} ${Multi-Arch}\n' "$candidate" 2>/dev/null |
           grep -Eq "^install ok installed ($arch .*|all .*|.* foreign)$"; then
        satisfied=1
      fi
    done
  done
  # A program package that cannot sit beside the build machine's own (fuse3) must at least be
  # one that the archive has for this architecture.
  if ((!satisfied)) && [[ $arch != $(dpkg --print-architecture) ]] &&
       apt-cache show "$name:$arch" > /dev/null 2>&1; then
    satisfied=1
  fi
  ((satisfied)) || fail "dependency not installed for $arch:$entry"
done

root=$scratch/root
dpkg -x "$deb" "$root"
for file in usr/lib/zelmediainfo/zelmediainfo usr/lib/zelmediainfo/zelmediainfo-image-server \
            usr/share/man/man1/zelmediainfo.1.gz \
            usr/share/zelmediainfo/zelmediainfo-report.xsd \
            usr/share/zelmediainfo/zelmediainfo-report.schema.json; do
  [[ -f $root/$file && ! -L $root/$file ]] || fail "$file not installed"
done
# The command is a link to the tool, which finds its image server beside its own file.
[[ $(readlink "$root/usr/bin/zelmediainfo") == ../lib/zelmediainfo/zelmediainfo ]] ||
  fail "usr/bin/zelmediainfo is not a link to the tool"
extra=$(cd "$root" && find . ! -type d | sort | grep -v -e '^./usr/bin/zelmediainfo$' \
  -e '^./usr/lib/zelmediainfo/zelmediainfo$' -e '^./usr/lib/zelmediainfo/zelmediainfo-image-server$' \
  -e '^./usr/share/man/man1/zelmediainfo.1.gz$' -e '^./usr/share/zelmediainfo/' || true)
[[ -z $extra ]] || fail "unexpected files: $extra"
for program in usr/bin/zelmediainfo usr/lib/zelmediainfo/zelmediainfo-image-server; do
  [[ -x $root/$program ]] || fail "$program not executable"
done
for section in NAME SYNOPSIS OPTIONS "EXIT STATUS" EXAMPLES FILES; do
  zcat "$root/usr/share/man/man1/zelmediainfo.1.gz" | grep -q "^\.SH \"\?$section" ||
    fail "manual page without $section"
done
cmp -s "$root/usr/share/zelmediainfo/zelmediainfo-report.xsd" \
  "$(dirname "$0")/../../report/zelmediainfo-report.xsd" || fail "schema differs"

# The installed tool answers as the built one does.
answer() {
  local status=0
  "$@" 2>&1 || status=$?
  echo "status $status"
}
for args in "-j -i $fixtures/mixed.mkv -tracks" "-i $fixtures/MyBD -atracks" \
            "-j -i $fixtures/dvd.iso -tracks" "-i $fixtures/gop2s.mkv -ss 5" \
            "-j -i $fixtures/random.mkv -stracks"; do
  # shellcheck disable=SC2086
  answer "$root/usr/bin/zelmediainfo" $args > "$scratch/installed"
  # shellcheck disable=SC2086
  answer "$build/zelmediainfo" $args > "$scratch/built"
  cmp -s "$scratch/installed" "$scratch/built" || fail "installed tool differs on: $args"
  grep -q '^status [06]$' "$scratch/built" || fail "unexpected result on: $args"
done

echo "package $(basename "$deb"): $failures failures"
[[ $failures == 0 ]]
