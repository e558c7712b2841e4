#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each, the disc and image targets from seeds
# made of the fixtures (tests/fixtures/make_fixtures.sh).
#
#   run.sh [SECONDS [TARGET...]]          each target (or those named) SECONDS (default 60) in
#                                         build-fuzz/, keeping its corpus there; fixtures from
#                                         build/fixtures
#   run.sh --runs N BUILD FIXTURES        each target N inputs past its seeds, built in BUILD
#                                         (ctest's seeded run); fails on any finding
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
if [[ ${1:-} == --runs ]]; then
  runs=$2 build=$3 fixtures=$4 seconds=
  shift 4
else
  runs= seconds=${1:-60} build=$root/build-fuzz fixtures=$root/build/fixtures
  shift $(($# ? 1 : 0))
fi
targets=(FuzzCommandLine FuzzDvdAttributes FuzzReports FuzzBluRayNavigation FuzzDvdIfo
         FuzzImageVolume)
(($#)) && targets=("$@")

CC=clang CXX=clang++ cmake -S "$root" -B "$build" -DZEL_FUZZ=ON -DZEL_TESTS=OFF \
  -DZEL_SANITIZED_TOOL=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo > /dev/null
cmake --build "$build" -j"$(nproc)" --target "${targets[@]}" > "$build/fuzz-build.log" 2>&1 ||
  { tail -50 "$build/fuzz-build.log"; exit 1; }

# The scratch discs and images of the targets live here, and go with it.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Seeds: a selector byte (which file or image of the target's scratch disc), then the bytes.
seed() {  # TARGET NAME SELECTOR FILE [BYTES]
  mkdir -p "$work/seeds-$1"
  { printf "\\x$(printf %02x "$3")"; if [[ -n ${5:-} ]]; then head -c "$5" "$4"; else cat "$4"; fi; } \
    > "$work/seeds-$1/$2"
}
bd=(index.bdmv MovieObject.bdmv PLAYLIST/00000.mpls PLAYLIST/00001.mpls CLIPINF/00001.clpi
    CLIPINF/00002.clpi)
for k in "${!bd[@]}"; do
  seed FuzzBluRayNavigation "bd$k" "$k" "$fixtures/MyBD/BDMV/${bd[$k]}"
done
dvd=(VIDEO_TS VTS_01_0 VTS_02_0)
for k in "${!dvd[@]}"; do
  seed FuzzDvdIfo "ifo$k" "$k" "$fixtures/MyDVD/VIDEO_TS/${dvd[$k]}.IFO"
  seed FuzzDvdIfo "both$k" $((k | 0x80)) "$fixtures/MyDVD/VIDEO_TS/${dvd[$k]}.IFO"
done
# The head of each image that holds its structure: UDF's descriptors, folders and file
# entries lie before sector 300 of the fixture images, ISO 9660's before sector 64.
images=(dvd.iso FILM.Iso dvd_iso9660.iso bd_rockridge.iso bd_joliet.iso)
heads=(300 300 64 64 64)
for k in "${!images[@]}"; do
  seed FuzzImageVolume "image$k" "$k" "$fixtures/${images[$k]}" $((heads[k] * 2048))
done

# Known leaks of the libraries, as for the sanitizer build of the tool (named by function,
# so with the full unwind).
export ASAN_OPTIONS=detect_leaks=1:allocator_may_return_null=1:fast_unwind_on_malloc=0
export LSAN_OPTIONS=suppressions=$root/tests/robustness/lsan.supp
export ZEL_FIXTURES=$fixtures TMPDIR=$work
failed=0
for target in "${targets[@]}"; do
  corpus=$work/corpus-$target
  [[ -n $seconds ]] && corpus=$build/corpus-$target
  mkdir -p "$corpus"
  seeds=()
  [[ -d $work/seeds-$target ]] && seeds=("$work/seeds-$target")
  limit=(-max_total_time="$seconds")
  # ctest's run is the same every time.
  [[ -n $runs ]] && limit=(-runs="$runs" -seed=1)
  echo "== $target, ${runs:+$runs runs}${seconds:+$seconds s}"
  status=0
  "$build/$target" "${limit[@]}" -timeout=30 -rss_limit_mb=3072 -max_len=1048576 \
    -print_final_stats=1 -artifact_prefix="$build/$target-" "$corpus" "${seeds[@]}" \
    > "$work/$target.log" 2>&1 || status=$?
  grep -E "stat::number_of_executed_units|stat::new_units_added|ERROR|SUMMARY|Done|INITED" \
    "$work/$target.log" || true
  if ((status != 0)); then
    echo "$target: exit $status, findings with prefix $build/$target-"
    grep -A30 -E "ERROR|==[0-9]+==" "$work/$target.log" | head -60
    failed=1
  fi
done
exit $failed
