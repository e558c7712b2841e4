#!/usr/bin/env python3
"""Times -ss against -atracks on the same plain files, and counts the bytes -ss reads.

Both commands run interleaved, round by round, each as a child process measured with wait4;
the ratio of the wall-time medians is the figure the target is stated in (-ss at most 1.2x
-atracks). Reads are counted once per query with strace: every byte read from the input file,
by -atracks (opening and probing) and by -ss, whose reads beyond -atracks's are held against
the bytes of the file up to the asked time plus one key-frame interval, as ffprobe places
them.

Usage: seek.py ROOT CORPUS [ROUNDS]
"""
import os
import re
import statistics
import subprocess
import sys
import tempfile

from timing import measure

root, corpus = sys.argv[1], sys.argv[2]
rounds = int(sys.argv[3]) if len(sys.argv) > 3 else 15
tool = os.path.join(root, "build", "zelmediainfo")

QUERIES = [  # input, asked seconds
    ("h264_1080p.mkv", 2),
    ("tracks.mp4", 2),
    ("audio4.ts", 2),
    ("small_layout.mkv", 5),
    ("large_layout.mkv", 5),
    ("large_layout.mkv", 400),
    ("large_layout.mkv", 100000),
    # Indexed (cues, sample table) against not (MPEG-TS): before, between and past key frames.
    ("gop10s_10min.mkv", 5),
    ("gop10s_10min.mkv", 300),
    ("gop10s_10min.mkv", 595),
    ("gop10s_10min.mkv", 100000),
    ("gop10s_10min.mp4", 5),
    ("gop10s_10min.mp4", 300),
    ("gop10s_10min.mp4", 595),
    ("gop10s_10min.mp4", 100000),
    ("gop10s_10min.ts", 300),
]


def bytes_read(path, command):
    """Bytes a run reads from the input file, from strace's record of its reads."""
    with tempfile.NamedTemporaryFile("r", suffix=".strace") as trace:
        subprocess.run(["strace", "-f", "-qq", "-e", "trace=openat,read,pread64", "-o",
                        trace.name, tool, "-i", path] + command,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=False)
        fds, total = set(), 0
        real = os.path.realpath(path)
        for line in trace:
            opened = re.search(r'openat\([^"]*"([^"]+)".*\) = (\d+)$', line)
            if opened and os.path.realpath(opened.group(1)) == real:
                fds.add(opened.group(2))
                continue
            read = re.search(r'(?:read|pread64)\((\d+),.*\) = (\d+)$', line)
            if read and read.group(1) in fds:
                total += int(read.group(2))
    return total


def allowance(path, seconds):
    """Bytes of the file up to the asked time plus one key-frame interval (ffprobe's view)."""
    out = subprocess.run(["ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                          "packet=pts_time,pos,flags", "-of", "csv=p=0", path],
                         capture_output=True, text=True, check=False).stdout
    packets = []
    for line in out.splitlines():
        fields = line.split(",")
        if len(fields) >= 3 and fields[0] not in ("N/A", "") and fields[1] not in ("N/A", ""):
            packets.append((float(fields[0]), int(fields[1]), "K" in fields[2]))
    if not packets:
        return os.path.getsize(path)
    start = packets[0][0]
    keys = [t for t, _, key in packets if key]
    gop = max((b - a for a, b in zip(keys, keys[1:])), default=packets[-1][0] - start)
    limit = start + seconds + gop
    return max((pos for t, pos, _ in packets if t <= limit), default=os.path.getsize(path))


def main():
    print(f"{rounds} interleaved rounds per query; medians of wall and CPU time in ms")
    print(f"{'input':28} {'-ss':>7} {'-atracks':>9} {'-ss':>9} {'ratio':>6} {'cpu ratio':>9} "
          f"{'read MB: -atracks':>17} {'-ss':>6} {'allowed extra':>13}")
    for relative, seconds in QUERIES:
        path = os.path.join(corpus, relative)
        if not os.path.exists(path):
            print(f"(skipped {relative}: missing)")
            continue
        runs = {"atracks": [tool, "-i", path, "-atracks"],
                "ss": [tool, "-i", path, "-ss", str(seconds)]}
        for argv in runs.values():  # warm the page cache
            measure(argv)
        samples = {label: [] for label in runs}
        for _ in range(rounds):
            for label, argv in runs.items():
                samples[label].append(measure(argv))
        atracks = statistics.median(wall for wall, _, _ in samples["atracks"])
        ss = statistics.median(wall for wall, _, _ in samples["ss"])
        cpu = (statistics.median(cpu for _, cpu, _ in samples["ss"]) /
               statistics.median(cpu for _, cpu, _ in samples["atracks"]))
        probe_read = bytes_read(path, ["-atracks"]) / 1e6
        read = bytes_read(path, ["-ss", str(seconds)]) / 1e6
        allowed = allowance(path, seconds) / 1e6
        print(f"{relative:28} {seconds:>7} {atracks:>9.1f} {ss:>9.1f} {ss / atracks:>6.2f} {cpu:>9.2f} "
              f"{probe_read:>17.1f} {read:>6.1f} {allowed:>13.1f}")


main()
