#!/usr/bin/env bash
# Installs what is missing (Debian 12) and builds the tool. Used by the other scripts.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

packages=(build-essential cmake pkg-config libgtest-dev
          libavformat-dev libavcodec-dev libavutil-dev libswresample-dev libjsoncpp-dev libbluray-dev
          libdvdread-dev libudfread-dev libfuse3-dev fuse3 libpugixml-dev
          ffmpeg dvdauthor genisoimage xorriso python3 libxml2-utils python3-jsonschema)
# libcdio's development files exist for one architecture at a time (a cross build may have put
# another architecture's in place), so the build machine's own is asked for by name.
packages+=("libiso9660-dev:$(dpkg --print-architecture)")
missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" ||
    missing+=("$package")
done
if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  sudo=""
  [[ $(id -u) -eq 0 ]] || sudo=sudo
  $sudo apt-get -o DPkg::Lock::Timeout=900 update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get -o DPkg::Lock::Timeout=900 install -y -qq \
    "${missing[@]}" > /dev/null
fi

cmake -S "$root" -B "$root/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo > /dev/null
cmake --build "$root/build" -j"$(nproc)"
