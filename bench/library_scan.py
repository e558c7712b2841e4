#!/usr/bin/env python3
"""A media server's library scan: zelmediainfo -j -tracks over 300 inputs of mixed kinds, one
after another, against mediainfo --Output=JSON over the same inputs.

The library is made of links to the benchmark corpus and the test fixtures (plain files of
every container, and a Blu-ray and a DVD as folders and as images). Whole scans alternate,
round by round; prints the median total wall and CPU time of each and their ratio. Each
command is started as the benchmark's timing module starts it (posix_spawn).

Then the scan as a user compares it: 45 plain media files (the corpus's and the fixtures',
taken in turn), zelmediainfo -j -tracks once per file against one mediainfo --Output=JSON
given all 45.

Usage: library_scan.py ROOT CORPUS [ROUNDS] [FILES]
With BASELINE=/path/to/another/zelmediainfo that tool scans in the same rounds.
"""
import os
import shutil
import statistics
import sys
import time

from timing import run

root, corpus = sys.argv[1], sys.argv[2]
rounds = int(sys.argv[3]) if len(sys.argv) > 3 else 3
files = int(sys.argv[4]) if len(sys.argv) > 4 else 300
tool = os.path.join(root, "build", "zelmediainfo")
fixtures = os.path.join(root, "build", "fixtures")

# One cycle of the library: mostly plain files, one disc folder and one image in ten.
CYCLE = [
    (corpus, "h264_1080p.mkv"), (corpus, "hevc_1080p.mkv"), (corpus, "tracks.mp4"),
    (corpus, "audio4.ts"), (fixtures, "mixed.mkv"), (fixtures, "audio_only.m4a"),
    (fixtures, "gop2s.ts"), (fixtures, "capitals.mkv"),
    (corpus, ("MyBD", "MyDVD")), (corpus, ("FILM.Iso", "dvd.iso")),
]


def make_library():
    library = os.path.join(corpus, "library")
    if os.path.isdir(library) and len(os.listdir(library)) == files:
        return library
    shutil.rmtree(library, ignore_errors=True)
    os.makedirs(library)
    for n in range(files):
        folder, name = CYCLE[n % len(CYCLE)]
        if isinstance(name, tuple):
            name = name[(n // len(CYCLE)) % 2]
        source = os.path.join(folder, name)
        target = os.path.join(library, f"{n:03d}-{name}")
        if os.path.isdir(source):
            os.symlink(source, target)
        else:
            os.link(source, target)
    return library


def scan(argv_of, entries):
    start = time.perf_counter()
    cpu = 0.0
    for entry in entries:
        usage = run(argv_of(entry))
        cpu += usage.ru_utime + usage.ru_stime
    return time.perf_counter() - start, cpu


def main():
    mediainfo = shutil.which("mediainfo")
    if mediainfo is None:
        sys.exit("mediainfo is not installed (apt-get install mediainfo)")
    library = make_library()
    entries = sorted(os.path.join(library, name) for name in os.listdir(library))
    scanners = {
        "zelmediainfo -j -tracks": lambda e: [tool, "-j", "-i", e, "-tracks"],
        "mediainfo --Output=JSON": lambda e: [mediainfo, "--Output=JSON", e],
    }
    baseline = os.environ.get("BASELINE")
    if baseline:
        scanners["baseline -j -tracks"] = lambda e: [baseline, "-j", "-i", e, "-tracks"]
    results = {label: [] for label in scanners}
    for label, argv_of in scanners.items():  # warm the page cache
        scan(argv_of, entries[:len(CYCLE) * 2])
    for _ in range(rounds):
        for label, argv_of in scanners.items():
            results[label].append(scan(argv_of, entries))
    print(f"library scan of {len(entries)} inputs, {rounds} alternating rounds; medians, s")
    for label, values in results.items():
        wall = statistics.median(v[0] for v in values)
        cpu = statistics.median(v[1] for v in values)
        print(f"  {label:24} wall {wall:7.2f}  cpu {cpu:7.2f}")
    other = statistics.median(v[0] for v in results["mediainfo --Output=JSON"])
    for label in results:
        if label.startswith("mediainfo"):
            continue
        zel = statistics.median(v[0] for v in results[label])
        print(f"  {label.split()[0]}/mediainfo wall {zel / other:.2f} (target <= 0.40)")


PLAIN_FILES = 45
PLAIN_SUFFIXES = (".mkv", ".mp4", ".m4a", ".ts", ".m2ts", ".avi", ".mov", ".mpg", ".vob",
                  ".webm", ".wav", ".flac", ".mp3", ".ogg", ".mka", ".wmv", ".asf")


def plain_files():
    """45 links in a folder of their own to the plain media files of the corpus and the
    fixtures, taken in turn until there are 45."""
    found = []
    for folder in (corpus, fixtures):
        if not os.path.isdir(folder):
            continue
        for name in sorted(os.listdir(folder)):
            path = os.path.join(folder, name)
            if name.lower().endswith(PLAIN_SUFFIXES) and os.path.isfile(path):
                found.append(path)
    if not found:
        return []
    library = os.path.join(corpus, "plain-library")
    shutil.rmtree(library, ignore_errors=True)
    os.makedirs(library)
    entries = []
    for n in range(PLAIN_FILES):
        source = found[n % len(found)]
        target = os.path.join(library, f"{n:02d}-{os.path.basename(source)}")
        os.link(source, target)
        entries.append(target)
    return entries


def single_call():
    mediainfo = shutil.which("mediainfo")
    if mediainfo is None:
        sys.exit("mediainfo is not installed (apt-get install mediainfo)")
    entries = plain_files()
    if not entries:
        sys.exit("no plain media files in the corpus or the fixtures")
    scanners = {"zelmediainfo -j -tracks, one run per file":
                lambda: scan(lambda e: [tool, "-j", "-i", e, "-tracks"], entries)}
    baseline = os.environ.get("BASELINE")
    if baseline:
        scanners["baseline -j -tracks, one run per file"] = \
            lambda: scan(lambda e: [baseline, "-j", "-i", e, "-tracks"], entries)
    scanners["mediainfo --Output=JSON, one call"] = \
        lambda: scan(lambda e: [mediainfo, "--Output=JSON"] + e, [entries])
    results = {label: [] for label in scanners}
    for measure_scan in scanners.values():  # warm the page cache
        measure_scan()
    for _ in range(rounds * 3):
        for label, measure_scan in scanners.items():
            results[label].append(measure_scan())
    load = os.getloadavg()
    print(f"\nscan of {len(entries)} plain files, {rounds * 3} alternating rounds; medians, s; "
          f"load average {load[0]:.2f} {load[1]:.2f} {load[2]:.2f}")
    for label, values in results.items():
        wall = statistics.median(v[0] for v in values)
        cpu = statistics.median(v[1] for v in values)
        print(f"  {label:42} wall {wall:6.3f}  cpu {cpu:6.3f}")
    other = statistics.median(v[0] for v in results["mediainfo --Output=JSON, one call"])
    for label in results:
        if label.startswith("mediainfo"):
            continue
        zel = statistics.median(v[0] for v in results[label])
        print(f"  {label.split()[0]}/mediainfo one call wall {zel / other:.2f} (target <= 0.75)")


if __name__ == "__main__":
    main()
    single_call()
