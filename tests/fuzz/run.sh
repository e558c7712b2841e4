#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for the given seconds (default 60).
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
seconds=${1:-60}
CC=clang CXX=clang++ cmake -S "$root" -B "$root/build-fuzz" -DZEL_FUZZ=ON -DZEL_TESTS=OFF \
  -DZEL_SANITIZED_TOOL=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo > /dev/null
cmake --build "$root/build-fuzz" -j"$(nproc)" --target FuzzCommandLine FuzzDvdAttributes FuzzReports
for target in FuzzCommandLine FuzzDvdAttributes FuzzReports; do
  mkdir -p "$root/build-fuzz/corpus-$target"
  echo "== $target, $seconds s"
  ASAN_OPTIONS=detect_leaks=1 "$root/build-fuzz/$target" -max_total_time="$seconds" \
    -print_final_stats=1 -artifact_prefix="$root/build-fuzz/" "$root/build-fuzz/corpus-$target" 2>&1 |
    grep -E "stat::number_of_executed_units|ERROR|SUMMARY|Done" || true
done
