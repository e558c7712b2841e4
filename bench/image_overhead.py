#!/usr/bin/env python3
"""What an image costs over the same disc as a folder: Blu-ray and DVD.

Each round runs `-tracks` on the folder and then on its image, back to back (and then the
same with BASELINE), so that all see the same load; the figure is the median over rounds of
image minus folder (wall), with the medians of each. Also prints, per image, the requests its
run sends to the image server (strace: what the server reads from /dev/fuse, by kind): each
is a round trip the reader waits on.

Usage: image_overhead.py ROOT CORPUS [ROUNDS]
With BASELINE=/path/to/another/zelmediainfo (for example the build before a change) that tool
runs in the same rounds.
"""
import collections
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

TARGET_MS = 8
PAIRS = [("Blu-ray", "MyBD", "FILM.Iso"), ("DVD", "MyDVD", "dvd.iso")]
DISCARD = [(os.POSIX_SPAWN_OPEN, fd, os.devnull, os.O_WRONLY, 0) for fd in (1, 2)]
# libfuse reads requests into a buffer of 1 MiB plus a page; nothing else in a run reads
# that much at once.
FUSE_READ = re.compile(r'^\d+\s+read\(\d+, "((?:\\x[0-9a-f]{2}){8})"\.*, 1052672\)')
OPCODES = {1: "lookup", 3: "getattr", 14: "open", 15: "read", 18: "release", 25: "flush",
           26: "init", 27: "opendir", 28: "readdir", 29: "releasedir", 44: "readdirplus"}


def wall_ms(argv):
    start = time.perf_counter()
    pid = os.posix_spawn(argv[0], argv, os.environ, file_actions=DISCARD)
    os.waitpid(pid, 0)
    return (time.perf_counter() - start) * 1000


def fuse_requests(argv):
    """The requests one run's image server reads, by kind, or None without strace."""
    strace = shutil.which("strace")
    if strace is None:
        return None
    with tempfile.NamedTemporaryFile(mode="r") as trace:
        subprocess.run([strace, "-f", "-qq", "-e", "trace=read", "-e", "status=successful",
                        "-s", "8", "-xx", "-o", trace.name] + argv,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        kinds = collections.Counter()
        for line in trace:
            match = FUSE_READ.match(line)
            if match:
                header = bytes(int(x, 16) for x in match.group(1).split("\\x")[1:])
                opcode = int.from_bytes(header[4:8], "little")
                kinds[OPCODES.get(opcode, str(opcode))] += 1
        return kinds


def main():
    root, corpus = sys.argv[1], sys.argv[2]
    rounds = int(sys.argv[3]) if len(sys.argv) > 3 else 30
    tools = [("zel", os.path.join(root, "build", "zelmediainfo"))]
    if os.environ.get("BASELINE"):
        tools.append(("baseline", os.environ["BASELINE"]))
    print(f"{rounds} rounds of folder then image, -tracks; medians, wall ms; "
          f"load {os.getloadavg()[0]:.1f}")
    for kind, folder, image in PAIRS:
        paths = [os.path.join(corpus, folder), os.path.join(corpus, image)]
        if not all(os.path.exists(p) for p in paths):
            print(f"(skipped {kind}: {' or '.join(paths)} missing)")
            continue
        argvs = {label: [[tool, "-i", p, "-tracks"] for p in paths] for label, tool in tools}
        for pair in argvs.values():  # warm the page cache
            for argv in pair:
                wall_ms(argv)
        folders, images, extra = ({label: [] for label in argvs} for _ in range(3))
        for _ in range(rounds):
            for label, (folder_argv, image_argv) in argvs.items():
                f = wall_ms(folder_argv)
                i = wall_ms(image_argv)
                folders[label].append(f)
                images[label].append(i)
                extra[label].append(i - f)
        for label, (_, image_argv) in argvs.items():
            requests = fuse_requests(image_argv)
            line = (f"{kind:8} {label:8} folder {statistics.median(folders[label]):6.1f}  "
                    f"image {statistics.median(images[label]):6.1f}  "
                    f"image-folder {statistics.median(extra[label]):+6.1f} "
                    f"(target <= +{TARGET_MS})")
            if requests is not None:
                detail = ", ".join(f"{k} {n}" for k, n in sorted(requests.items()))
                line += f"\n{'':17} {sum(requests.values())} FUSE requests ({detail})"
            print(line)

if __name__ == "__main__":
    main()
