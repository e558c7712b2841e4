#!/usr/bin/env bash
# 32 runs at once over a mix of inputs with -debug, in a private mount namespace where the
# fixed log folder /share/Public is a fresh tmpfs: every output as a lone run gives it, 32
# whole log records per message, and no mount or temporary folder left behind.
set -euo pipefail
tool=$(realpath "$1")
fixtures=$(realpath "$2")

export tool fixtures
bash "$(dirname "$0")/../support/private_share.sh" "" bash -euo pipefail -c '
  work=$(mktemp -d)
  export TMPDIR=$work/tmp
  mkdir -p "$TMPDIR"
  inputs=(mixed.mkv MyBD MyDVD dvd.iso FILM.Iso tracks.mp4 subs_unknown.mkv gop2s.ts)
  for i in $(seq 0 31); do
    input=$fixtures/${inputs[i % 8]}
    format=$([[ $((i / 8 % 2)) == 0 ]] && echo -x || echo -j)
    if [[ ${inputs[i % 8]} == gop2s.ts ]]; then args=(-i "$input" -ss 5); else args=($format -i "$input" -tracks); fi
    "$tool" "${args[@]}" > "$work/expected$i" 2> /dev/null || true
    ( status=0; "$tool" -debug "${args[@]}" > "$work/out$i" 2> /dev/null || status=$?
      echo $status > "$work/status$i" ) &
  done
  wait
  failures=0
  for i in $(seq 0 31); do
    if ! cmp -s "$work/out$i" "$work/expected$i"; then echo "run $i: output differs"; failures=$((failures + 1)); fi
    if [[ $(cat "$work/status$i") != 0 ]]; then echo "run $i: status $(cat "$work/status$i")"; failures=$((failures + 1)); fi
  done
  log=/share/Public/__zel_mediainfo_log.log
  records=$(wc -l < "$log")
  whole=$(grep -cE "^\[[0-9]+:[0-9]+\] (input file = $fixtures/[A-Za-z0-9_.]+|seekTime = 5|\[ZelMediaInfo:278\]: seekKeyFrametime=[0-9.]+)\$" "$log" || true)
  # Each run logs its input; the four -ss runs also log the seek time and the answer.
  expected=$((32 + 4 * 2))
  echo "log: $records records, $whole whole, $expected expected"
  [[ $records == "$expected" && $whole == "$expected" ]] || failures=$((failures + 1))
  mode=$(stat -c %a "$log")
  [[ $mode == 666 ]] || { echo "log mode $mode"; failures=$((failures + 1)); }
  if [[ -n $(ls -A "$TMPDIR") ]]; then echo "left behind: $(ls -A "$TMPDIR")"; failures=$((failures + 1)); fi
  if grep -q zelmediainfo /proc/self/mountinfo; then echo "mount left"; failures=$((failures + 1)); fi
  rm -rf "$work"
  echo "load: $((32 - failures)) passed, $failures failed"
  [[ $failures == 0 ]]
'
