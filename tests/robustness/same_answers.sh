#!/usr/bin/env bash
# Prints what the tool answers for every fixture with every track sub-command and -ss, in both
# formats, with and without -debug: standard output, standard error, the exit status and, for
# -debug, the log records. Two runs of the same build print the same text, so a change that
# must not alter behaviour is checked by comparing this with the output for the build before:
#   same_answers.sh BEFORE_TOOL FIXTURES > before.txt
#   same_answers.sh build/zelmediainfo FIXTURES > after.txt
#   cmp before.txt after.txt
# What differs from one run to the next is masked: process ids and epoch seconds of the log
# records, the image server's mount folder, and the addresses libav* prints in its messages.
# -debug runs go through tests/support/private_share.sh, so this needs root.
set -euo pipefail
tool=$(realpath "$1")
fixtures=$(realpath "$2")
share=$(dirname "$(realpath "$0")")/../support/private_share.sh
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

mask() {
  sed -E -e 's/\[[0-9]+:[0-9]+\] /[PID:TIME] /' \
    -e 's/zelmediainfo-[0-9]+-[A-Za-z0-9]{6}/zelmediainfo-PID-XXXXXX/g' \
    -e 's/ @ 0x[0-9a-f]+\]/ @ ADDRESS]/g' "$1"
}

answer() {
  local status=0
  if [[ $1 == -debug ]]; then
    shift
    bash "$share" "$work/log" "$tool" -debug "$@" > "$work/out" 2> "$work/err" || status=$?
  else
    "$tool" "$@" > "$work/out" 2> "$work/err" || status=$?
  fi
  echo "-- stdout"
  mask "$work/out"
  echo "-- stderr"
  mask "$work/err"
  echo "-- status $status"
  if [[ -e $work/log ]]; then
    echo "-- log"
    mask "$work/log"
    rm -f "$work/log"
  fi
}

queries=(-tracks -atracks -stracks "-ss 3")
for path in "$fixtures"/*; do
  for query in "${queries[@]}"; do
    for format in -x -j; do
      for debug in "" -debug; do
        echo "== $(basename "$path") $format $query $debug"
        # shellcheck disable=SC2086
        answer $debug $format -i "$path" $query
      done
    done
  done
done
