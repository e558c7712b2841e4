#!/usr/bin/env bash
# Prints every report of the tool over the benchmark corpus, both formats, with statuses:
# the check that an optimisation changed no output (diff against bench/expected-outputs.txt).
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
corpus=${1:-$root/build/bench-corpus}
cd "$corpus"
for input in h264_1080p.mkv hevc_1080p.mkv tracks.mp4 audio4.ts small_layout.mkv \
             large_layout.mkv MyBD FILM.Iso MyDVD dvd.iso DVD_LONG; do
  for format in -x -j; do
    echo "== $input $format"
    "$root/build/zelmediainfo" $format -i "$input" -tracks
    echo "(status $?)"
  done
done
