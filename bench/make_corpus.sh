#!/usr/bin/env bash
# Makes the benchmark corpus into the folder given (default build/bench-corpus): 1080p
# H.264 and HEVC Matroska with 8 audio and 20 subtitle tracks, MP4 with 3 audio and 2
# mov_text tracks, MPEG-TS with 4 audio tracks, a small file and a >2 GB file of one layout,
# and the disc folders and images of the test fixtures.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
out=$(realpath -m "${1:-$root/build/bench-corpus}")
mkdir -p "$out"
cd "$out"
ff() { ffmpeg -nostdin -v error -y "$@"; }

bash "$root/tests/fixtures/make_fixtures.sh" "$root/build/fixtures"
for disc in MyBD MyDVD dvd.iso FILM.Iso; do
  [[ -e $disc ]] || cp -r "$root/build/fixtures/$disc" .
done

printf '1\n00:00:00,500 --> 00:00:01,500\nHello\n\n' > sub.srt
langs=(eng fre ger spa ita jpn kor por rus chi dut swe nor dan fin pol cze hun gre tur)

# Inputs and options for V video, A audio tracks and S subtitle tracks of D seconds.
layout() {
  local audio=$1 subs=$2 seconds=$3
  args=(-f lavfi -i "testsrc2=size=1920x1080:rate=25")
  for ((i = 0; i < audio; i++)); do args+=(-f lavfi -i "sine=f=$((200 + 50 * i))"); done
  for ((i = 0; i < subs; i++)); do args+=(-i sub.srt); done
  args+=(-t "$seconds" -map 0:v)
  for ((i = 1; i <= audio + subs; i++)); do args+=(-map "$i"); done
  for ((i = 0; i < audio; i++)); do args+=(-metadata:s:a:$i "language=${langs[i % 20]}"); done
  for ((i = 0; i < subs; i++)); do args+=(-metadata:s:s:$i "language=${langs[i % 20]}"); done
}

if [[ ! -f h264_1080p.mkv ]]; then
  layout 8 20 3
  ff "${args[@]}" -c:v libx264 -preset ultrafast -c:a aac -b:a 64k -c:s srt h264_1080p.mkv
fi
if [[ ! -f hevc_1080p.mkv ]]; then
  layout 8 20 3
  ff "${args[@]}" -c:v libx265 -preset ultrafast -x265-params log-level=none -c:a ac3 \
     -b:a 64k -c:s srt hevc_1080p.mkv
fi
if [[ ! -f tracks.mp4 ]]; then
  layout 3 2 3
  ff "${args[@]}" -c:v libx264 -preset ultrafast -c:a aac -b:a 64k -c:s mov_text tracks.mp4
fi
if [[ ! -f audio4.ts ]]; then
  layout 4 0 3
  ff "${args[@]}" -c:v libx264 -preset ultrafast -c:a ac3 -b:a 64k audio4.ts
fi
# One layout, two lengths: 10 s at a high bitrate, and the same looped past 2 GB.
if [[ ! -f small_layout.mkv ]]; then
  layout 2 2 10
  ff "${args[@]}" -c:v libx264 -preset ultrafast -b:v 25M -c:a aac -b:a 64k -c:s srt \
     small_layout.mkv
fi
if [[ ! -f large_layout.mkv ]]; then
  ff -stream_loop 75 -i small_layout.mkv -map 0 -c copy large_layout.mkv
fi
ls -la "$out"
