#!/usr/bin/env bash
# Runs a cross-built tool (under the emulator) and the native tool over every fixture with
# every kind of query, and fails on any difference in standard output, standard error or
# exit status.
# Usage: same_reports.sh TOOL NATIVE_TOOL FIXTURES
set -euo pipefail
tool=$(realpath "$1")
native=$(realpath "$2")
fixtures=$(realpath "$3")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

answer() {
  local status=0
  "$@" > "$work/out" 2> "$work/err" || status=$?
  # qemu-user reports the deliberately isolated crash of a child on stderr; the hardware
  # does not.
  grep -v '^qemu: uncaught target signal ' "$work/err" > "$work/err.kept" || true
  cat "$work/out" "$work/err.kept"
  echo "status $status"
}

queries=("-x -tracks" "-j -tracks" "-j -atracks" "-x -stracks" "-ss 3")
compared=0
failures=0
for path in "$fixtures"/*; do
  name=$(basename "$path")
  for query in "${queries[@]}"; do
    # shellcheck disable=SC2086
    answer "$tool" -i "$path" $query > "$work/cross"
    # shellcheck disable=SC2086
    answer "$native" -i "$path" $query > "$work/native"
    compared=$((compared + 1))
    if ! cmp -s "$work/cross" "$work/native"; then
      failures=$((failures + 1))
      echo "DIFFERS: $name $query"
      diff "$work/native" "$work/cross" | head -20 || true
    fi
  done
done
echo "$compared answers compared over $(ls "$fixtures" | wc -l) fixtures, $failures differ"
[[ $failures == 0 && $compared -gt 0 ]]
