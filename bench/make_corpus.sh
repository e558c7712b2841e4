#!/usr/bin/env bash
# Makes the benchmark corpus into the folder given (default build/bench-corpus): 1080p
# H.264 and HEVC Matroska with 8 audio and 20 subtitle tracks, MP4 with 3 audio and 2
# mov_text tracks, MPEG-TS with 4 audio tracks, a small file and a >2 GB file of one layout,
# ten-minute files with 10 s GOPs for -ss, the disc folders and images of the test fixtures,
# and a DVD folder with a 13 MB VOB file.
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
# A DVD folder whose main title's VOB file is 13 MB (16 s of 6 Mbit/s PAL video, two AC-3
# tracks and an MPEG audio track): a program stream lists no streams, so a probe that does not
# know what the disc lists reads it up to the library's limit, as on a real disc.
if [[ ! -d DVD_LONG ]]; then
  ff -f lavfi -i testsrc2=size=720x576:rate=25 -f lavfi -i sine=f=440 -f lavfi -i sine=f=660 \
     -f lavfi -i sine=f=880 -t 16 -map 0 -map 1 -map 2 -map 3 -target pal-dvd \
     -vf noise=alls=12:allf=t -b:v 6M -c:a:0 ac3 -c:a:1 ac3 -c:a:2 mp2 -b:a 192k long.mpg
  VIDEO_FORMAT=PAL dvdauthor -o dvd_long -t -a ac3+en,ac3+fr,mp2+de long.mpg > /dev/null 2>&1
  VIDEO_FORMAT=PAL dvdauthor -o dvd_long -T > /dev/null 2>&1
  mkdir -p DVD_LONG && mv dvd_long/VIDEO_TS DVD_LONG/ && rm -rf dvd_long long.mpg
fi
# Ten minutes at 2 Mbit/s with a key frame every 10 s, in Matroska (cues), MP4 (sample table)
# and MPEG-TS (no index): what -ss reads where an index can answer and where it cannot.
if [[ ! -f gop10s_10min.mkv ]]; then
  ff -f lavfi -i testsrc2=size=640x360:rate=25 -f lavfi -i sine=f=300 -t 600 -map 0:v -map 1:a \
     -c:v libx264 -preset ultrafast -b:v 2M -maxrate 2M -bufsize 4M -g 250 -keyint_min 250 \
     -sc_threshold 0 -c:a aac -b:a 96k gop10s_10min.mkv
fi
for container in mp4 ts; do
  [[ -f gop10s_10min.$container ]] || ff -i gop10s_10min.mkv -map 0 -c copy gop10s_10min.$container
done
ls -la "$out"
