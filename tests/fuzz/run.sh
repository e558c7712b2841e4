#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs them, the disc and image targets on seeds
# made of the fixtures (tests/fixtures/make_fixtures.sh).
#
#   run.sh --replay BUILD FIXTURES        each target once on every stored input: its seeds,
#                                         its corpus in tests/fuzz/corpus/<target> and every
#                                         file of tests/regressions that it reads; built in
#                                         BUILD. ctest's fuzz step: the same inputs on every
#                                         run, so it fails only when the code does
#   run.sh --mutate SECONDS [TARGET...]   each target (or those named) SECONDS of mutation, in
#                                         build-fuzz/, keeping its corpus there; fixtures from
#                                         build/fixtures. Before a stop and in longer
#                                         campaigns; what it finds becomes a regression file
#   run.sh [SECONDS [TARGET...]]          the same as --mutate (default 60 s)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
replay= seconds=
if [[ ${1:-} == --replay ]]; then
  replay=1 build=$2 fixtures=$3
  shift 3
else
  [[ ${1:-} == --mutate ]] && shift
  seconds=${1:-60} build=$root/build-fuzz fixtures=$root/build/fixtures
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

# Inputs: a selector byte (which file or image of the target's scratch disc), then the bytes.
input() {  # TARGET FOLDER NAME SELECTOR FILE [BYTES]
  mkdir -p "$work/$2-$1"
  { printf "\\x$(printf %02x "$4")"; if [[ -n ${6:-} ]]; then head -c "$6" "$5"; else cat "$5"; fi; } \
    > "$work/$2-$1/$3"
}
seed() { input "$1" seeds "${@:2}"; }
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

# Every regression file, as the input of the target that reads it: the selector of the file it
# stands for in the fixture script (for an IFO, with its backup: bit 0x80). A new regression
# file needs its row here, or the replay fails.
regression_input() {  # FILE
  local target selector
  case $(basename "$1") in
    title-info-crash.clpi | extent-start-count-loop.clpi)
      target=FuzzBluRayNavigation selector=5 ;;  # CLIPINF/00002.clpi
    title-info-crash.mpls | sub-paths-past-end.mpls | dolby-vision-stream-leak.mpls)
      target=FuzzBluRayNavigation selector=3 ;;  # PLAYLIST/00001.mpls
    commands-past-end.ifo | title-table-part-sector.ifo | title-table-wraps.ifo)
      target=FuzzDvdIfo selector=$((0 | 0x80)) ;;  # VIDEO_TS
    pgcit-leak.ifo)
      target=FuzzDvdIfo selector=$((1 | 0x80)) ;;  # VTS_01_0
    manager-as-title-set.ifo | shared-chain-unreadable.ifo | address-map-length-zero.ifo | \
      cell-table-past-end.ifo)
      target=FuzzDvdIfo selector=$((2 | 0x80)) ;;  # VTS_02_0
    joliet-name-past-record.head)
      target=FuzzImageVolume selector=4 ;;  # bd_joliet.iso
    *)
      echo "no fuzz target reads $1: give it a row in regression_input" >&2
      return 1 ;;
  esac
  input "$target" regressions "$(basename "$1")" "$selector" "$1"
}
for file in "$root"/tests/regressions/*; do regression_input "$file"; done

# Known leaks of the libraries, as for the sanitizer build of the tool (named by function,
# so with the full unwind).
export ASAN_OPTIONS=detect_leaks=1:allocator_may_return_null=1:fast_unwind_on_malloc=0
export LSAN_OPTIONS=suppressions=$root/tests/robustness/lsan.supp
export ZEL_FIXTURES=$fixtures TMPDIR=$work
failed=0
for target in "${targets[@]}"; do
  stored=()
  for folder in "$work/seeds-$target" "$root/tests/fuzz/corpus/$target" \
                "$work/regressions-$target"; do
    [[ -d $folder ]] && stored+=("$folder")
  done
  status=0
  if [[ -n $replay ]]; then
    # Each stored input once, named on the command line so that libFuzzer runs it as it is.
    # An input that takes as long as the title query's watchdog (10 s) is a hang here.
    inputs=()
    ((${#stored[@]})) && mapfile -t inputs < <(find "${stored[@]}" -type f | sort)
    echo "== $target, ${#inputs[@]} stored inputs"
    ((${#inputs[@]})) || continue
    "$build/$target" -timeout=8 -rss_limit_mb=3072 -artifact_prefix="$build/$target-" \
      "${inputs[@]}" > "$work/$target.log" 2>&1 || status=$?
    grep -c "^Executed " "$work/$target.log" | sed 's/^/executed: /' || true
  else
    corpus=$build/corpus-$target
    mkdir -p "$corpus"
    echo "== $target, $seconds s"
    "$build/$target" -max_total_time="$seconds" -timeout=30 -rss_limit_mb=3072 \
      -max_len=1048576 -print_final_stats=1 -artifact_prefix="$build/$target-" "$corpus" \
      "${stored[@]}" > "$work/$target.log" 2>&1 || status=$?
    grep -E "stat::number_of_executed_units|stat::new_units_added|ERROR|SUMMARY|Done|INITED" \
      "$work/$target.log" || true
  fi
  if ((status != 0)); then
    echo "$target: exit $status, findings with prefix $build/$target-"
    grep -B2 -A30 -E "ERROR|==[0-9]+==|ALARM" "$work/$target.log" | head -60
    failed=1
  fi
done
exit $failed
