#!/usr/bin/env bash
# Installs what is missing (Debian 12) and builds the tool. Used by the other scripts.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/scripts/packages.sh"

zel_install "${zel_libraries[@]}" "${zel_single_arch_libraries[@]}" "${zel_tools[@]}"

cmake -S "$root" -B "$root/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo > /dev/null
cmake --build "$root/build" -j"$(nproc)"
