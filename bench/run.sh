#!/usr/bin/env bash
# One command: set up, build, make the corpus, check outputs, and compare with the peers.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh"
command -v mediainfo > /dev/null || DEBIAN_FRONTEND=noninteractive apt-get install -y -qq mediainfo > /dev/null
bash "$root/bench/make_corpus.sh" "$root/build/bench-corpus" > /dev/null
if bash "$root/bench/outputs.sh" | diff -q - "$root/bench/expected-outputs.txt" > /dev/null; then
  echo "outputs: identical to bench/expected-outputs.txt"
else
  echo "outputs: DIFFER from bench/expected-outputs.txt"; exit 1
fi
/usr/bin/python3 "$root/bench/compare.py" "$root" "$root/build/bench-corpus" "${ROUNDS:-15}"
