#!/usr/bin/env python3
"""Times zelmediainfo against ffprobe, mediainfo and a libavformat floor on one corpus.

Commands run interleaved, round by round (A B C ... A B C ...), each as a child process
measured with wait4: wall time, CPU time (user + system) and peak resident memory.
Prints, per input, the median of each, the bytes one run reads (strace: what the read
system calls of all its threads return, so an image counts both the FUSE side and the
reader) and the ratios the targets are stated in.

Usage: compare.py ROOT CORPUS [ROUNDS]
With BASELINE=/path/to/another/zelmediainfo (for example a -DZEL_STATIC_AV=OFF build, or the
build before a change) that tool runs in the same rounds.
"""
import os
import shutil
import statistics
import subprocess
import sys
import tempfile

from timing import measure

root, corpus = sys.argv[1], sys.argv[2]
rounds = int(sys.argv[3]) if len(sys.argv) > 3 else 15
tool = os.path.join(root, "build", "zelmediainfo")
floor = os.path.join(root, "build", "probe_floor")
baseline = os.environ.get("BASELINE")
have_mediainfo = shutil.which("mediainfo") is not None

# name, path in the corpus (or from the project's root when it starts with build/), peers:
# "all" for ffprobe, mediainfo and the floor, "mediainfo" for a disc folder mediainfo reads
# too, None for the tool alone.
INPUTS = [
    ("small MKV, 3 s (2a+2s)", "build/fixtures/mixed.mkv", "all"),
    ("h264_1080p.mkv (8a+20s)", "h264_1080p.mkv", "all"),
    ("hevc_1080p.mkv (8a+20s)", "hevc_1080p.mkv", "all"),
    ("tracks.mp4 (3a+2s)", "tracks.mp4", "all"),
    ("audio4.ts (4a)", "audio4.ts", "all"),
    ("small_layout.mkv (31 MB)", "small_layout.mkv", "all"),
    ("large_layout.mkv (2.4 GB)", "large_layout.mkv", "all"),
    ("Blu-ray folder", "MyBD", "mediainfo"),
    ("Blu-ray image", "FILM.Iso", None),
    ("DVD folder", "MyDVD", "mediainfo"),
    ("DVD image", "dvd.iso", None),
    ("DVD folder, 13 MB VOB", "DVD_LONG", "mediainfo"),
]


def bytes_read(argv):
    """What one run's read system calls return in all, or None without strace."""
    strace = shutil.which("strace")
    if strace is None:
        return None
    with tempfile.NamedTemporaryFile(mode="r") as trace:
        subprocess.run([strace, "-f", "-qq", "-e", "trace=read,pread64,readv,preadv,preadv2",
                        "-e", "status=successful", "-o", trace.name] + argv,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        return sum(int(line.rsplit("= ", 1)[1].split()[0]) for line in trace
                   if "= " in line and line.rsplit("= ", 1)[1].split()[0].isdigit())


def commands(path, peers):
    result = [("zel -tracks", [tool, "-i", path, "-tracks"]),
              ("zel -j -tracks", [tool, "-j", "-i", path, "-tracks"])]
    if baseline:
        result.append(("baseline -tracks", [baseline, "-i", path, "-tracks"]))
    if peers == "mediainfo" and have_mediainfo:
        result.append(("mediainfo", [shutil.which("mediainfo"), "--Output=JSON", path]))
    if peers == "all":
        result.append(("ffprobe", [shutil.which("ffprobe"), "-v", "quiet", "-show_streams",
                                   "-of", "json", path]))
        if have_mediainfo:
            result.append(("mediainfo", [shutil.which("mediainfo"), "--Output=JSON", path]))
        result.append(("floor (2 probes)", [floor, path]))
    return result


def main():
    medians = {}
    print(f"{rounds} interleaved rounds per input; medians; wall and CPU in ms, peak RSS in MB")
    for name, relative, peers in INPUTS:
        path = os.path.join(root if relative.startswith("build/") else corpus, relative)
        if not os.path.exists(path):
            print(f"(skipped {name}: {path} missing)")
            continue
        runs = commands(path, peers)
        samples = {label: [] for label, _ in runs}
        read = {}
        for label, argv in runs:  # warm the page cache
            measure(argv)
            read[label] = bytes_read(argv)
        for _ in range(rounds):
            for label, argv in runs:
                samples[label].append(measure(argv))
        print(f"\n{name}")
        print(f"  {'command':18} {'wall':>8} {'cpu':>8} {'rss':>7} {'read KB':>9}")
        for label, values in samples.items():
            wall = statistics.median(v[0] for v in values)
            cpu = statistics.median(v[1] for v in values)
            rss = statistics.median(v[2] for v in values)
            medians[(relative, label)] = (wall, cpu, rss)
            kb = f"{read[label] / 1024:9.0f}" if read[label] is not None else f"{'-':>9}"
            print(f"  {label:18} {wall:8.1f} {cpu:8.1f} {rss:7.1f} {kb}")
        zel = medians[(relative, "zel -tracks")]
        print(f"  zel rss {zel[2]:.1f} MB (target <= 16)")
        if peers == "mediainfo" and have_mediainfo:
            mediainfo = medians[(relative, "mediainfo")]
            target = 0.30 if relative == "MyBD" else 0.25
            print(f"  zel/mediainfo wall {zel[0] / mediainfo[0]:.2f} (target <= {target:.2f})")
        if peers == "all":
            ffprobe = medians[(relative, "ffprobe")]
            line = f"  zel/ffprobe wall {zel[0] / ffprobe[0]:.2f} (target <= 0.20)"
            if have_mediainfo:
                mediainfo = medians[(relative, "mediainfo")]
                line += f", zel/mediainfo wall {zel[0] / mediainfo[0]:.2f} (target <= 0.30)"
            print(line)
    print()
    if ("large_layout.mkv", "zel -tracks") in medians and ("small_layout.mkv", "zel -tracks") in medians:
        ratio = medians[("large_layout.mkv", "zel -tracks")][0] / medians[("small_layout.mkv", "zel -tracks")][0]
        print(f"large/small wall {ratio:.2f} (target <= 1.20)")
    for image, folder in (("FILM.Iso", "MyBD"), ("dvd.iso", "MyDVD")):
        if (image, "zel -tracks") in medians and (folder, "zel -tracks") in medians:
            extra = medians[(image, "zel -tracks")][0] - medians[(folder, "zel -tracks")][0]
            print(f"{image} over {folder}: +{extra:.1f} ms wall (target <= 8 ms; bench/image_overhead.py pairs them round by round)")


if __name__ == "__main__":
    main()
