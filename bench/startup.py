#!/usr/bin/env python3
"""Start-up: zelmediainfo -i x (a run that only parses its command line) against an empty C
program linked statically and one linked dynamically to the C library only.

The empty programs are compiled into the build folder. Commands run interleaved, round by
round, each started as the other benchmarks start them (posix_spawn); prints the median wall
and CPU time of each, the ratio to the static program, the shared objects the tool maps and
the load average.

Usage: startup.py ROOT [ROUNDS]
With BASELINE=/path/to/another/zelmediainfo that tool runs in the same rounds.
"""
import os
import shutil
import statistics
import subprocess
import sys
import time

from timing import run

root = sys.argv[1]
rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 200
build = os.path.join(root, "build")
tool = os.path.join(build, "zelmediainfo")


def empty_programs():
    source = os.path.join(build, "bench-empty.c")
    with open(source, "w") as out:
        out.write("int main(void) { return 0; }\n")
    compiler = shutil.which("cc") or shutil.which("gcc")
    programs = {}
    for label, flags in (("static empty C", ["-static"]), ("dynamic empty C", [])):
        target = os.path.join(build, "bench-empty-" + label.split()[0])
        subprocess.run([compiler, "-O2"] + flags + ["-o", target, source], check=True)
        programs[label] = [target]
    return programs


def mapped_objects(argv):
    """The shared objects the dynamic loader maps for the program, itself and the vDSO
    included; a static program (no program interpreter) maps none."""
    headers = subprocess.run(["readelf", "-lW", argv[0]], capture_output=True, text=True).stdout
    if "Requesting program interpreter" not in headers:
        return 0
    listing = subprocess.run(["ldd", argv[0]], capture_output=True, text=True).stdout
    return len([line for line in listing.splitlines() if line.strip()])


def main():
    commands = {"zelmediainfo -i x": [tool, "-i", "x"]}
    baseline = os.environ.get("BASELINE")
    if baseline:
        commands["baseline -i x"] = [baseline, "-i", "x"]
    commands.update(empty_programs())
    samples = {label: [] for label in commands}
    for argv in commands.values():
        run(argv)
    for _ in range(rounds):
        for label, argv in commands.items():
            start = time.perf_counter()
            usage = run(argv)
            wall = (time.perf_counter() - start) * 1000
            samples[label].append((wall, (usage.ru_utime + usage.ru_stime) * 1000))
    load = os.getloadavg()
    print(f"start-up, {rounds} interleaved rounds; medians in ms; "
          f"load average {load[0]:.2f} {load[1]:.2f} {load[2]:.2f}")
    medians = {}
    for label, values in samples.items():
        wall = statistics.median(v[0] for v in values)
        cpu = statistics.median(v[1] for v in values)
        medians[label] = wall
        print(f"  {label:20} wall {wall:6.2f}  cpu {cpu:6.2f}")
    static = medians["static empty C"]
    for label, argv in commands.items():
        if label.startswith(("zelmediainfo", "baseline")):
            print(f"  {label.split()[0]}/static empty C wall {medians[label] / static:.2f} "
                  f"(target <= 1.5); maps {mapped_objects(argv)} shared objects")


if __name__ == "__main__":
    main()
