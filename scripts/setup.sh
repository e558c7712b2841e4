#!/usr/bin/env bash
# Installs what is missing (Debian 12) and builds the tool. Used by the other scripts.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

packages=(build-essential cmake pkg-config libgtest-dev
          libavformat-dev libavcodec-dev libavutil-dev libjsoncpp-dev libbluray-dev
          libdvdread-dev libudfread-dev libfuse3-dev fuse3 libpugixml-dev
          ffmpeg dvdauthor genisoimage python3 libxml2-utils python3-jsonschema)
missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" ||
    missing+=("$package")
done
if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  sudo=""
  [[ $(id -u) -eq 0 ]] || sudo=sudo
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}" > /dev/null
fi

cmake -S "$root" -B "$root/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo > /dev/null
cmake --build "$root/build" -j"$(nproc)"
