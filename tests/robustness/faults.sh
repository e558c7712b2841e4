#!/usr/bin/env bash
# Inputs that change under the tool: a disc folder removed and a file truncated while they
# are probed. Whatever the timing, each run ends with a status (0 to 6), never a crash or a
# hang, and leaves no temporary folder.
set -uo pipefail
tool=$(realpath "$1")
fixtures=$(realpath "$2")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export TMPDIR=$work/tmp
mkdir -p "$TMPDIR"
for input in MyBD MyDVD gop2s.ts; do
  [[ -e $fixtures/$input ]] || { echo "missing fixture $input"; exit 1; }
done
failures=0
runs=0
check() {
  local status=$1 what=$2
  runs=$((runs + 1))
  if ((status > 6)); then echo "$what: status $status"; failures=$((failures + 1)); fi
}
for attempt in $(seq 1 12); do
  delay=$(printf '0.%03d' $((attempt * 7)))
  cp -r "$fixtures/MyBD" "$work/bd$attempt"
  (sleep "$delay"; rm -rf "$work/bd$attempt") &
  timeout 20 "$tool" -i "$work/bd$attempt" -tracks > /dev/null 2>&1
  check $? "vanishing Blu-ray folder, attempt $attempt"
  wait
  cp -r "$fixtures/MyDVD" "$work/dvd$attempt"
  (sleep "$delay"; rm -rf "$work/dvd$attempt") &
  timeout 20 "$tool" -j -i "$work/dvd$attempt" -tracks > /dev/null 2>&1
  check $? "vanishing DVD folder, attempt $attempt"
  wait
  cp "$fixtures/gop2s.ts" "$work/file$attempt.ts"
  (sleep "$delay"; truncate -s 1000 "$work/file$attempt.ts") &
  timeout 20 "$tool" -i "$work/file$attempt.ts" -tracks > /dev/null 2>&1
  check $? "truncated file, attempt $attempt"
  wait
  cp "$fixtures/gop2s.ts" "$work/seek$attempt.ts"
  (sleep "$delay"; truncate -s 0 "$work/seek$attempt.ts") &
  timeout 20 "$tool" -i "$work/seek$attempt.ts" -ss 15 > /dev/null 2>&1
  status=$?
  runs=$((runs + 1))
  if ((status > 1)); then echo "truncated seek, attempt $attempt: status $status"; failures=$((failures + 1)); fi
  wait
done
if [[ -n $(ls -A "$TMPDIR") ]]; then echo "left behind: $(ls -A "$TMPDIR")"; failures=$((failures + 1)); fi
echo "faults: $((runs - failures)) passed, $failures failed"
((failures == 0))
