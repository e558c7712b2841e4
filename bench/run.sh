#!/usr/bin/env bash
# One command: set up, build, make the corpus, check outputs, and compare with the peers.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh"
# GNU time (package time) reports each command's own peak memory; the shell's keyword hides
# whether it is installed, so its path is checked.
for peer in /usr/bin/mediainfo:mediainfo /usr/bin/strace:strace /usr/bin/time:time; do
  [[ -x ${peer%%:*} ]] ||
    DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=900 install -y -qq ${peer#*:} > /dev/null
done
bash "$root/bench/make_corpus.sh" "$root/build/bench-corpus" > /dev/null
if bash "$root/bench/outputs.sh" | diff -q - "$root/bench/expected-outputs.txt" > /dev/null; then
  echo "outputs: identical to bench/expected-outputs.txt"
else
  echo "outputs: DIFFER from bench/expected-outputs.txt"; exit 1
fi
/usr/bin/python3 "$root/bench/startup.py" "$root" "${STARTUP_ROUNDS:-200}"
/usr/bin/python3 "$root/bench/targets.py" "$root" "$root/build/bench-corpus" "${TARGET_ROUNDS:-30}"
/usr/bin/python3 "$root/bench/compare.py" "$root" "$root/build/bench-corpus" "${ROUNDS:-15}"
/usr/bin/python3 "$root/bench/image_overhead.py" "$root" "$root/build/bench-corpus" "${ROUNDS:-15}"
/usr/bin/python3 "$root/bench/library_scan.py" "$root" "$root/build/bench-corpus" "${SCAN_ROUNDS:-3}"
/usr/bin/python3 "$root/bench/seek.py" "$root" "$root/build/bench-corpus" "${ROUNDS:-15}"
echo "confinement, microseconds per process (fork to end, with and without):"
"$root/build/confinement_cost" "$root/build/bench-corpus/MyBD" "${CONFINEMENT_ROUNDS:-300}"
