#!/usr/bin/env bash
# Builds the tool for an ARM appliance (arm64 or armhf) on a Debian 12 amd64 machine, runs the
# test suite under qemu-user, compares every report with the native build's, and makes the
# architecture's .deb. Installs what is missing (multiarch libraries, cross compiler, qemu).
# Usage: scripts/cross.sh arm64|armhf
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/scripts/packages.sh"

arch=${1:-}
case $arch in
  arm64) triplet=aarch64-linux-gnu qemu=aarch64 ;;
  armhf) triplet=arm-linux-gnueabihf qemu=arm ;;
  *) echo "usage: $0 arm64|armhf" >&2; exit 2 ;;
esac
sudo=""
[[ $(id -u) -eq 0 ]] || sudo=sudo
build=$root/build-$arch

# The native build: fixtures are made by native tools, and its reports are the reference.
"$root/scripts/setup.sh"

dpkg --print-foreign-architectures | grep -qx "$arch" || $sudo dpkg --add-architecture "$arch"
zel_install "g++-$triplet" qemu-user-static binfmt-support dpkg-dev \
  "${zel_libraries[@]/%/:$arch}"

# libcdio's development files replace the build machine's own when installed for another
# architecture, so this architecture's are unpacked into the build folder instead, their
# pkg-config files and link names pointing at the run-time libraries installed through
# multiarch.
aside=$build/aside
zel_install "libiso9660-11:$arch" "libcdio19:$arch"
if [[ ! -f $aside/.complete ]]; then
  rm -rf "$aside"
  mkdir -p "$aside/debs"
  (cd "$aside/debs" && apt-get download "libiso9660-dev:$arch" "libcdio-dev:$arch" 2> /dev/null)
  for deb in "$aside"/debs/*.deb; do dpkg -x "$deb" "$aside"; done
  sed -i "s|^prefix=.*|prefix=$aside/usr|" "$aside/usr/lib/$triplet/pkgconfig"/*.pc
  for link in "$aside/usr/lib/$triplet"/lib*.so; do
    ln -sfn "/usr/lib/$triplet/$(readlink "$link")" "$link"
  done
  touch "$aside/.complete"
fi

# The tests start the cross-built tool as a program of their own, which needs the kernel to
# hand ARM executables to qemu.
handler=/proc/sys/fs/binfmt_misc/qemu-$qemu
if ! grep -qx enabled "$handler" 2>/dev/null; then
  [[ -e /proc/sys/fs/binfmt_misc/register ]] ||
    $sudo mount -t binfmt_misc binfmt_misc /proc/sys/fs/binfmt_misc
  $sudo update-binfmts --enable "qemu-$qemu"
fi

cmake -S "$root" -B "$build" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-$arch.cmake" \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZEL_SANITIZED_TOOL=OFF \
  -DZEL_CROSS_PKG_CONFIG_PATH="$aside/usr/lib/$triplet/pkgconfig" \
  -DZEL_FIXTURE_DIR="$root/build/fixtures" -DZEL_NATIVE_TOOL="$root/build/zelmediainfo" > /dev/null
cmake --build "$build" -j"$(nproc)"

status=0
"$build/zelmediainfo" -h 2> /dev/null || status=$?
if [[ $status != 1 ]]; then
  echo "the $arch tool does not run here (status $status): is binfmt_misc's qemu-$qemu enabled?" >&2
  exit 1
fi

cd "$build"
ctest --output-on-failure -j"$(nproc)"
cpack -G DEB > /dev/null
ls "$build"/zelmediainfo_*_"$arch".deb
