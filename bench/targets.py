#!/usr/bin/env python3
"""The floor targets, in one set of interleaved rounds: a static empty C program, the tool's
own start-up (-i x), the tool's -tracks on small plain files, disc folders and their images,
and mediainfo on each input it reads, all started as the other benchmarks start them
(posix_spawn, timed to wait4).

Prints per command the median wall and CPU time and the median page faults (minor faults the
kernel counted for the process and the children it waited for, from wait4), then each target
with its figure: start-up over the static empty program (<= 1.5), a small plain file over
start-up (<= 2) and its page faults (<= 150), a Blu-ray folder over mediainfo (<= 0.30) and
over start-up (<= 3), and each image over its folder (<= +8 ms; the median of the
round-by-round differences), with what an image without a disc costs over start-up (its mount
and unmount alone).

Usage: targets.py ROOT CORPUS [ROUNDS]
With BASELINE=/path/to/another/zelmediainfo that tool runs the same commands in the same rounds.
"""
import os
import shutil
import statistics
import subprocess
import sys
import time

from timing import run

root, corpus = sys.argv[1], sys.argv[2]
rounds = int(sys.argv[3]) if len(sys.argv) > 3 else 30
build = os.path.join(root, "build")
fixtures = os.path.join(build, "fixtures")
mediainfo = shutil.which("mediainfo")

# label, path; plain files of at most 1 MB in each container a library holds most.
SMALL_FILES = [
    ("MKV, MPEG-4 + AAC + AC-3 + 2 subtitles (146 KB)", os.path.join(fixtures, "mixed.mkv")),
    ("MKV, H.264 (121 KB)", os.path.join(fixtures, "start_5s.mkv")),
    ("MP4, MPEG-4 + 3 AAC + 2 mov_text (165 KB)", os.path.join(fixtures, "tracks.mp4")),
    ("MP4, H.264 + AAC (382 KB)", os.path.join(fixtures, "bframes.mp4")),
    ("MPEG-TS, 2 x (H.264 + MP2) (794 KB)", os.path.join(fixtures, "bframes.ts")),
]
DISCS = [
    ("Blu-ray folder", os.path.join(corpus, "MyBD"), "Blu-ray image", os.path.join(corpus, "FILM.Iso")),
    ("DVD folder", os.path.join(corpus, "MyDVD"), "DVD image", os.path.join(corpus, "dvd.iso")),
]


def static_empty_program():
    source = os.path.join(build, "bench-empty.c")
    with open(source, "w") as out:
        out.write("int main(void) { return 0; }\n")
    target = os.path.join(build, "bench-empty-static")
    compiler = shutil.which("cc") or shutil.which("gcc")
    subprocess.run([compiler, "-O2", "-static", "-o", target, source], check=True)
    return target


# An image that holds no disc: the run mounts it, finds nothing to open and unmounts (status
# 6), so its cost over start-up is what any image pays before its disc is read: the server's
# start, the namespace, the mount and their end.
EMPTY_IMAGE = os.path.join(fixtures, "nodisc.iso")


def commands(tools):
    result = [("static empty C", [static_empty_program()])]
    for name, tool in tools:
        result.append((f"{name} -i x", [tool, "-i", "x"]))
        if os.path.exists(EMPTY_IMAGE):
            result.append((f"{name} image without a disc", [tool, "-i", EMPTY_IMAGE, "-tracks"]))
    inputs = [(label, path) for label, path in SMALL_FILES]
    for folder, folder_path, image, image_path in DISCS:
        inputs += [(folder, folder_path), (image, image_path)]
    for label, path in inputs:
        if not os.path.exists(path):
            print(f"(skipped {label}: {path} missing)")
            continue
        for name, tool in tools:
            result.append((f"{name} {label}", [tool, "-i", path, "-tracks"]))
        if mediainfo and "image" not in label:
            result.append((f"mediainfo {label}", [mediainfo, "--Output=JSON", path]))
    return result


def main():
    tools = [("zel", os.path.join(build, "zelmediainfo"))]
    if os.environ.get("BASELINE"):
        tools.append(("base", os.environ["BASELINE"]))
    runs = commands(tools)
    samples = {label: [] for label, _ in runs}
    for _, argv in runs:  # warm the page cache
        run(argv)
    for _ in range(rounds):
        for label, argv in runs:
            start = time.perf_counter()
            usage = run(argv)
            wall = (time.perf_counter() - start) * 1000
            samples[label].append((wall, (usage.ru_utime + usage.ru_stime) * 1000,
                                   usage.ru_minflt))
    load = os.getloadavg()
    print(f"{rounds} interleaved rounds; medians; wall and CPU in ms; "
          f"load average {load[0]:.2f} {load[1]:.2f} {load[2]:.2f}")
    median = {}
    for label, values in samples.items():
        median[label] = tuple(statistics.median(v[k] for v in values) for k in range(3))
        wall, cpu, faults = median[label]
        print(f"  {label:54} wall {wall:7.2f}  cpu {cpu:7.2f}  faults {faults:6.0f}")

    def paired(a, b):
        """Median of the round-by-round differences a - b, in wall ms."""
        return statistics.median(x[0] - y[0] for x, y in zip(samples[a], samples[b]))

    static = median["static empty C"][0]
    print("targets:")
    for name, _ in tools:
        startup = median[f"{name} -i x"][0]
        print(f"  {name}: start-up / static empty C {startup / static:.2f} (<= 1.5)")
        if f"{name} image without a disc" in median:
            print(f"  {name}: an image's mount and unmount, over start-up: "
                  f"{paired(f'{name} image without a disc', f'{name} -i x'):+.1f} ms, paired by round")
        for label, _ in SMALL_FILES:
            key = f"{name} {label}"
            if key in median:
                wall, _, faults = median[key]
                print(f"  {name}: {label} / start-up {wall / startup:.2f} (<= 2), "
                      f"{faults:.0f} page faults (<= 150)")
        for folder, _, image, _ in DISCS:
            key = f"{name} {folder}"
            if key not in median:
                continue
            line = f"  {name}: {folder} / start-up {median[key][0] / startup:.2f}"
            if f"mediainfo {folder}" in median:
                line += f", / mediainfo {median[key][0] / median[f'mediainfo {folder}'][0]:.2f}"
            print(line + (" (<= 3, <= 0.30)" if folder.startswith("Blu-ray") else ""))
            if f"{name} {image}" in median:
                print(f"  {name}: {image} - {folder} {paired(f'{name} {image}', key):+.1f} ms "
                      f"(<= +8), paired by round")


if __name__ == "__main__":
    main()
