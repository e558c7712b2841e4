#!/usr/bin/env python3
"""Seeded, time-bounded mutation run over the fixture corpus.

Damages copies of the fixtures (bit flips, truncations, swapped or repeated blocks, zeroed
headers, absurd counts and lengths) and runs the sanitizer build of the tool on each with
every sub-command and both formats. Every run must end within 10 s, exit with 0 to 6 (0 or 1
for -ss), print exactly one well-formed document (or the -ss number), report no sanitizer
error, and leave no mount and no temporary folder. Failing inputs are kept in --findings.

Usage: mutate.py --tool BUILD/zelmediainfo_asan --fixtures BUILD/fixtures
                 [--seconds 60] [--seed 1] [--jobs 2] [--findings DIR]
Exit status 0 when nothing was found.
"""
import argparse
import concurrent.futures
import json
import os
import random
import re
import shutil
import subprocess
import sys
import tempfile
import time
import xml.etree.ElementTree as ElementTree

PLAIN = ["mixed.mkv", "tracks.mp4", "subs_unknown.mkv", "gop2s.ts", "audio_only.m4a",
         "capitals.mkv", "hostile_meta.nut"]
BLURAY = ["BDMV/index.bdmv", "BDMV/MovieObject.bdmv", "BDMV/PLAYLIST/00000.mpls",
          "BDMV/PLAYLIST/00001.mpls", "BDMV/CLIPINF/00002.clpi", "BDMV/CLIPINF/00001.clpi",
          "BDMV/STREAM/00002.m2ts"]
DVD = ["VIDEO_TS/VIDEO_TS.IFO", "VIDEO_TS/VTS_02_0.IFO", "VIDEO_TS/VTS_01_0.IFO",
       "VIDEO_TS/VTS_02_1.VOB"]
IMAGES = ["dvd.iso", "FILM.Iso"]
COMMANDS = [["-tracks"], ["-j", "-tracks"], ["-atracks"], ["-j", "-stracks"], ["-ss", "3"]]
SANITIZER = re.compile(r"ERROR: (Address|Leak)Sanitizer|runtime error:|SUMMARY: UndefinedBehavior")
SEEK_ANSWER = re.compile(r"^\d+\.\d{6}\n$")
SUPPRESSIONS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "lsan.supp")


def mutate(data, rng):
    data = bytearray(data)
    if not data:
        return bytes(rng.randbytes(rng.randint(1, 64)))
    for _ in range(rng.randint(1, 3)):
        kind = rng.choice(["flip", "truncate", "swap", "repeat", "zero_header", "absurd", "bytes"])
        n = len(data)
        if kind == "flip":
            for _ in range(rng.randint(1, 16)):
                data[rng.randrange(n)] ^= 1 << rng.randrange(8)
        elif kind == "truncate" and n > 1:
            del data[rng.randrange(1, n):]
        elif kind == "swap" and n > 64:
            size = rng.randint(1, min(4096, n // 2))
            a, b = rng.randrange(n - size), rng.randrange(n - size)
            data[a:a + size], data[b:b + size] = data[b:b + size], data[a:a + size]
        elif kind == "repeat" and n > 16:
            size = rng.randint(1, min(4096, n))
            start = rng.randrange(n - size + 1)
            at = rng.randrange(n)
            data[at:at] = data[start:start + size] * rng.randint(1, 4)
        elif kind == "zero_header":
            size = min(n, rng.choice([4, 16, 64, 512, 2048]))
            data[:size] = bytes(size)
        elif kind == "absurd":
            at = rng.randrange(n)
            value = rng.choice([b"\xff\xff\xff\xff", b"\x7f\xff\xff\xff", b"\x80\x00\x00\x00",
                                b"\xff\xff", b"\x00\x00\x00\x00", b"\xff"])
            data[at:at + len(value)] = value
        else:
            at = rng.randrange(n)
            data[at:at + 8] = rng.randbytes(8)
    return bytes(data)


def make_input(fixtures, work, rng, number):
    kind = rng.choice(["plain", "plain", "bluray", "dvd", "image"])
    folder = os.path.join(work, "input%06d" % number)
    os.makedirs(folder)
    if kind == "plain":
        name = rng.choice(PLAIN)
        target = os.path.join(folder, name)
        shutil.copy(os.path.join(fixtures, name), target)
        return target, target, name
    if kind == "image":
        name = rng.choice(IMAGES)
        target = os.path.join(folder, name)
        shutil.copy(os.path.join(fixtures, name), target)
        return target, target, name
    disc = "MyBD" if kind == "bluray" else "MyDVD"
    root = os.path.join(folder, disc)
    shutil.copytree(os.path.join(fixtures, disc), root)
    member = rng.choice(BLURAY if kind == "bluray" else DVD)
    return root, os.path.join(root, member), disc + "/" + member


def check_document(args, out):
    if args[-1] == "3" and args[-2] == "-ss":
        return out == "" or SEEK_ANSWER.match(out) is not None
    if "-j" in args:
        if out.count("\n") != 1 or not out.endswith("\n"):
            return False
        document = json.loads(out)
        return isinstance(document, dict) and "Status" in document.get("root", {})
    root = ElementTree.fromstring(out.encode("utf-8", "surrogateescape"))
    return root.tag == "root" and root.find("Status") is not None


def run_one(tool, path, args, tmp):
    argv = [tool] + (["-j"] if args[0] == "-j" else []) + ["-i", path] + \
           [a for a in args if a != "-j"]
    # Sanitizer reports go to files: the tool rightly keeps stderr quiet while an image is
    # mounted. A failed huge allocation returns null, as the real allocator's does.
    logs = tmp + ".logs"
    os.makedirs(logs, exist_ok=True)
    env = dict(os.environ, TMPDIR=tmp,
               ASAN_OPTIONS="detect_leaks=1:allocator_may_return_null=1:log_path=%s/asan" % logs,
               LSAN_OPTIONS="suppressions=%s" % SUPPRESSIONS,
               UBSAN_OPTIONS="print_stacktrace=1:log_path=%s/ubsan" % logs)
    try:
        done = subprocess.run(argv, capture_output=True, timeout=10, env=env)
    except subprocess.TimeoutExpired:
        return "hang", ""
    out = done.stdout.decode("utf-8", "surrogateescape")
    err = done.stderr.decode("utf-8", "replace")
    reports = ""
    for name in sorted(os.listdir(logs)):
        with open(os.path.join(logs, name), errors="replace") as report:
            reports += report.read()
    shutil.rmtree(logs, ignore_errors=True)
    if SANITIZER.search(reports):
        return ("leak" if "LeakSanitizer" in reports else "crash"), reports[-4000:]
    if done.returncode < 0:
        return "crash", err[-2000:]
    if SANITIZER.search(err):
        return ("leak" if "LeakSanitizer" in err else "crash"), err[-4000:]
    seek = args[0] == "-ss"
    if done.returncode not in ((0, 1) if seek else range(0, 7)):
        return "bad_status", "exit %d" % done.returncode
    try:
        if not check_document(args, out):
            return "ill_formed", out[:2000]
    except (ValueError, ElementTree.ParseError) as error:
        return "ill_formed", "%s: %s" % (error, out[:2000])
    if os.listdir(tmp):
        return "leftover", str(os.listdir(tmp))
    expected_err = "get %s media info errot\n" % path if seek and done.returncode == 1 and not out else ""
    if err != expected_err:
        return "stderr_noise", err[-2000:]
    return "ok", ""


def mounts_left():
    with open("/proc/self/mountinfo") as mountinfo:
        return sum(1 for line in mountinfo if "zelmediainfo" in line)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--tool", required=True)
    parser.add_argument("--fixtures", required=True)
    parser.add_argument("--seconds", type=float, default=60)
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--jobs", type=int, default=os.cpu_count() or 2)
    parser.add_argument("--findings", default=None)
    options = parser.parse_args()

    rng = random.Random(options.seed)
    work = tempfile.mkdtemp(prefix="zel-mutate-")
    findings = options.findings or os.path.join(work, "findings")
    counts = {}
    inputs = runs = 0
    deadline = time.monotonic() + options.seconds
    mounts_before = mounts_left()
    try:
        with concurrent.futures.ThreadPoolExecutor(options.jobs) as pool:
            while time.monotonic() < deadline:
                batch = []
                for _ in range(options.jobs):
                    root, member, label = make_input(options.fixtures, work, rng, inputs)
                    with open(member, "rb") as original:
                        data = original.read()
                    with open(member, "wb") as damaged:
                        damaged.write(mutate(data, rng))
                    inputs += 1
                    batch.append((root, label))
                futures = []
                for root, label in batch:
                    for args in COMMANDS:
                        tmp = tempfile.mkdtemp(dir=work, prefix="tmp")
                        futures.append((root, label, args, tmp,
                                        pool.submit(run_one, options.tool, root, args, tmp)))
                for root, label, args, tmp, future in futures:
                    verdict, detail = future.result()
                    runs += 1
                    counts[verdict] = counts.get(verdict, 0) + 1
                    if verdict != "ok":
                        keep = os.path.join(findings, "%s-%06d" % (verdict, runs))
                        os.makedirs(keep, exist_ok=True)
                        target = os.path.join(keep, os.path.basename(root))
                        if not os.path.exists(target):
                            (shutil.copytree if os.path.isdir(root) else shutil.copy)(root, target)
                        with open(os.path.join(keep, "what.txt"), "w") as note:
                            note.write("%s\n%s %s\n%s\n" % (label, verdict, " ".join(args), detail))
                    shutil.rmtree(tmp, ignore_errors=True)
                for root, _ in batch:
                    shutil.rmtree(os.path.dirname(root), ignore_errors=True)
    finally:
        # The scratch folder stays only when it holds the findings.
        if options.findings or not any(v for k, v in counts.items() if k != "ok"):
            shutil.rmtree(work, ignore_errors=True)
    left = mounts_left() - mounts_before
    problems = {k: v for k, v in counts.items() if k != "ok"}
    summary = {"seed": options.seed, "seconds": options.seconds, "inputs": inputs, "runs": runs,
               "crashes": counts.get("crash", 0), "hangs": counts.get("hang", 0),
               "leaks": counts.get("leak", 0), "ill_formed": counts.get("ill_formed", 0),
               "bad_status": counts.get("bad_status", 0), "leftovers": counts.get("leftover", 0),
               "stderr_noise": counts.get("stderr_noise", 0), "mounts_left": left}
    print(json.dumps(summary))
    if problems or left:
        print("findings kept in " + findings, file=sys.stderr)
    # Closing line in the plain form test runners read.
    print("mutation: %d passed, %d failed" % (counts.get("ok", 0), sum(problems.values())))
    return 1 if problems or left else 0


if __name__ == "__main__":
    sys.exit(main())
