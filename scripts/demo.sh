#!/usr/bin/env bash
# One command from a fresh clone: set up, build, make sample inputs, and report on them.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh"
bash "$root/tests/fixtures/make_fixtures.sh" "$root/build/fixtures"
tool="$root/build/zelmediainfo"
for input in mixed.mkv MyBD MyDVD dvd.iso; do
  echo "== zelmediainfo -i build/fixtures/$input -tracks"
  "$tool" -i "$root/build/fixtures/$input" -tracks || echo "(exit status $?)"
  echo "== zelmediainfo -j -i build/fixtures/$input -tracks"
  "$tool" -j -i "$root/build/fixtures/$input" -tracks || echo "(exit status $?)"
done
echo "== zelmediainfo -i build/fixtures/gop2s.mkv -ss 5"
"$tool" -i "$root/build/fixtures/gop2s.mkv" -ss 5
