#!/usr/bin/env python3
"""Seeded, time-bounded mutation run over the fixture corpus.

Damages copies of the fixtures (bit flips, truncations, swapped or repeated blocks, zeroed
headers, absurd counts and lengths) and, in images, their UDF structure itself: file entries
claiming huge sizes, extents that continue in themselves or lie past the image, folders that
list the root, a descriptor sequence that points back to its start, and random damage inside
one descriptor whose checksums are then made right again; in ISO 9660-only images (plain,
Joliet and Rock Ridge names), their volume descriptors, path tables and directory records:
sizes and extents past the image, folders listing the root, impossible record lengths,
extent chains without an end, Rock Ridge continuations into themselves. It runs the sanitizer build of the
tool on each with every sub-command and both formats; some runs with -debug, in a private
mount namespace whose /share is its own; some are signalled at a random moment.
Every run must end by itself within the tool's own bounds, exit with 0 to 6 (0 or 1 for -ss),
print exactly one well-formed document (or the -ss number), report no sanitizer error, and
leave nothing: no process (the harness adopts orphans and counts those still alive, with
the image mounts of their namespace), no mount, no temporary folder. Failing inputs are kept
in --findings.

Usage: mutate.py --tool BUILD/zelmediainfo_asan --fixtures BUILD/fixtures
                 [--seconds 60] [--seed 1] [--jobs 2] [--findings DIR]
                 [--debug-share 0.1] [--signals 0.1]
Exit status 0 when nothing was found.
"""
import argparse
import concurrent.futures
import ctypes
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
ISO9660_IMAGES = ["dvd_iso9660.iso", "bd_rockridge.iso", "bd_joliet.iso", "dvd_two_extents.iso"]
COMMANDS = [["-tracks"], ["-j", "-tracks"], ["-atracks"], ["-j", "-stracks"], ["-ss", "3"]]
SANITIZER = re.compile(r"ERROR: (Address|Leak)Sanitizer|runtime error:|SUMMARY: UndefinedBehavior")
SEEK_ANSWER = re.compile(r"^\d+\.\d{6}\n$")
HERE = os.path.dirname(os.path.abspath(__file__))
SUPPRESSIONS = os.path.join(HERE, "lsan.supp")
PRIVATE_SHARE = os.path.join(HERE, "..", "support", "private_share.sh")
sys.path.insert(0, os.path.join(HERE, "..", "fixtures"))
import iso9660_edit  # noqa: E402
import udf_edit  # noqa: E402

# The tool bounds a damaged image by itself (about 10 s for the mount, 10 s a request, 30 s
# for the container open); a run that has not ended well past that hangs.
RUN_SECONDS = 45
LOG_RECORD = re.compile(r"^\[\d+:\d+\] .*$")
UDF_EDITS = ["huge", "huge", "aed_loop", "extent_out", "dir_cycle", "vds_loop", "descriptor"]
ISO9660_EDITS = ["descriptor", "descriptor", "path_table", "extent", "size", "size", "cycle",
                 "record", "chain", "susp", "bytes"]
# Values a damaged number takes: none, one, the descriptors' own sectors, past the image,
# the largest of its width.
ISO9660_VALUES = [0, 1, 16, 17, 18, 0x7FFFFFFF, 0xFFFFFFFF, 1 << 20]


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


def mutate_udf(data, rng):
    """One structured edit of a UDF image, its descriptors' checksums made right again."""
    image = bytearray(data)
    volume = udf_edit.Volume(image)
    files = [p for p in volume.entries if p != "/"]
    edit = rng.choice(UDF_EDITS)
    path = rng.choice(files)
    if edit == "huge":
        udf_edit.huge(volume, path, rng.choice([1 << 31, (1 << 32) + 2048, 6 << 30, 1 << 40,
                                                (1 << 63) - 1]))
    elif edit == "aed_loop":
        udf_edit.aed_loop(volume, path)
    elif edit == "extent_out":
        udf_edit.extent_out(volume, path)
    elif edit == "dir_cycle":
        # Folders with an entry of their own (an empty one has nothing to point at the root).
        folders = [p for p in files if any(q.startswith(p + "/") for q in files)]
        udf_edit.dir_cycle(volume, rng.choice(folders))
    elif edit == "vds_loop":
        udf_edit.vds_loop(volume)
    else:
        at = volume.entries[path] * udf_edit.BLOCK
        for _ in range(rng.randint(1, 8)):
            image[at + rng.randrange(16, 176)] = rng.randrange(256)
        udf_edit.fix_tag(image, at)
    return bytes(image), edit


def mutate_iso9660(data, rng):
    """One structured edit of an ISO 9660-only image."""
    image = bytearray(data)
    volume = iso9660_edit.Volume(image)
    paths = [p for p in volume.records if not p.endswith("/")]
    path = rng.choice(paths)
    edit = rng.choice(ISO9660_EDITS)
    value = rng.choice(ISO9660_VALUES)
    if edit == "descriptor":
        field = rng.choice(sorted(iso9660_edit.DESCRIPTOR_FIELDS))
        if field == "block":
            value = rng.choice([0, 1, 512, 2047, 4096, 0xFFFF])
        elif field == "type":
            value = rng.choice([0, 3, 255])
        iso9660_edit.descriptor(volume, field, value)
        edit += " " + field
    elif edit == "path_table":
        iso9660_edit.path_table(volume, value)
    elif edit == "extent":
        iso9660_edit.extent(volume, path, value)
    elif edit == "size":
        iso9660_edit.size(volume, path, value)
    elif edit == "cycle":
        # Folders with an entry of their own (an empty one has nothing to point at the root).
        folders = [f for f in volume.folders
                   if any(p.startswith(f.rstrip("/") + "/") for p in paths)]
        path = rng.choice(sorted(folders))
        iso9660_edit.cycle(volume, path)
    elif edit == "record":
        iso9660_edit.record(volume, path, rng.choice([1, 2, 33, 34, 255]))
    elif edit == "chain":
        iso9660_edit.chain(volume, path)
    elif edit == "susp" and iso9660_edit.susp(volume, path):
        pass
    else:
        edit = "bytes"
        # Random damage inside one directory record, its length kept.
        at = volume.records[path]
        for _ in range(rng.randint(1, 8)):
            image[at + rng.randrange(1, max(2, image[at]))] = rng.randrange(256)
    whole_volume = edit.split()[0] in ("descriptor", "path_table")
    return bytes(image), edit + ("" if whole_volume else " " + path)


def make_input(fixtures, work, rng, number):
    kind = rng.choice(["plain", "plain", "bluray", "dvd", "image", "udf", "udf", "iso9660"])
    folder = os.path.join(work, "input%06d" % number)
    os.makedirs(folder)
    if kind == "plain":
        name = rng.choice(PLAIN)
        target = os.path.join(folder, name)
        shutil.copy(os.path.join(fixtures, name), target)
        return target, target, name
    if kind in ("image", "udf", "iso9660"):
        # Raw damage falls on either kind of image; structured edits on their own kind.
        name = rng.choice(ISO9660_IMAGES if kind == "iso9660" else
                          IMAGES + ISO9660_IMAGES if kind == "image" else IMAGES)
        target = os.path.join(folder, name)
        shutil.copy(os.path.join(fixtures, name), target)
        return target, target, ("" if kind == "image" else kind + ":") + name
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


def run_one(tool, path, args, tmp, debug_share, signal_after):
    argv = [tool] + (["-j"] if args[0] == "-j" else []) + ["-i", path] + \
           [a for a in args if a != "-j"]
    if debug_share:
        argv = ["bash", PRIVATE_SHARE, debug_share] + argv[:1] + ["-debug"] + argv[1:]
    # Sanitizer reports go to files: the tool rightly keeps stderr quiet while an image is
    # mounted. A failed huge allocation returns null, as the real allocator's does. The full
    # unwind reaches into the libraries (built without frame pointers), whose leaks the
    # suppressions name by function.
    logs = tmp + ".logs"
    os.makedirs(logs, exist_ok=True)
    env = dict(os.environ, TMPDIR=tmp,
               ASAN_OPTIONS="detect_leaks=1:allocator_may_return_null=1:fast_unwind_on_malloc=0:"
                            "log_path=%s/asan" % logs,
               LSAN_OPTIONS="suppressions=%s" % SUPPRESSIONS,
               UBSAN_OPTIONS="print_stacktrace=1:log_path=%s/ubsan" % logs)
    process = subprocess.Popen(argv, stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env)
    signalled = None
    try:
        if signal_after is not None:
            try:
                process.wait(timeout=signal_after[0])
            except subprocess.TimeoutExpired:
                signalled = signal_after[1]
                process.send_signal(signalled)
        out, err = process.communicate(timeout=RUN_SECONDS)
    except subprocess.TimeoutExpired:
        process.kill()
        process.communicate()
        return "hang", ""
    out = out.decode("utf-8", "surrogateescape")
    err = err.decode("utf-8", "replace")
    reports = ""
    for name in sorted(os.listdir(logs)):
        with open(os.path.join(logs, name), errors="replace") as report:
            reports += report.read()
    shutil.rmtree(logs, ignore_errors=True)
    if SANITIZER.search(reports):
        return ("leak" if "LeakSanitizer" in reports else "crash"), reports[-4000:]
    if signalled is not None and process.returncode in (-signalled, 128 + signalled):
        return "ok", ""
    if process.returncode < 0:
        return "crash", err[-2000:]
    if SANITIZER.search(err):
        return ("leak" if "LeakSanitizer" in err else "crash"), err[-4000:]
    seek = args[0] == "-ss"
    if process.returncode not in ((0, 1) if seek else range(0, 7)):
        return "bad_status", "exit %d" % process.returncode
    try:
        if not check_document(args, out):
            return "ill_formed", out[:2000]
    except (ValueError, ElementTree.ParseError) as error:
        return "ill_formed", "%s: %s" % (error, out[:2000])
    if debug_share:
        return check_log(debug_share)
    expected_err = "get %s media info errot\n" % path if seek and process.returncode == 1 and not out else ""
    if err != expected_err:
        return "stderr_noise", err[-2000:]
    return "ok", ""


def check_log(log):
    """A -debug run leaves only whole records in its log (copied out of its namespace)."""
    try:
        with open(log, errors="replace") as records:
            lines = records.read().split("\n")
    except OSError as error:
        return "bad_log", str(error)
    if lines[-1] != "" or not all(LOG_RECORD.match(line) for line in lines[:-1]):
        return "bad_log", "\n".join(lines[-5:])
    return "ok", ""


def adopt_orphans():
    """Orphaned descendants of the runs (a server or a title query whose run was killed)
    become this process's children, so they can be waited for and counted."""
    libc = ctypes.CDLL(None, use_errno=True)
    libc.prctl(36, 1, 0, 0, 0)  # PR_SET_CHILD_SUBREAPER


def own_children():
    children = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/status" % entry) as status:
                for line in status:
                    if line.startswith("PPid:"):
                        if int(line.split()[1]) == os.getpid():
                            children.append(int(entry))
                        break
        except OSError:
            pass
    return children


def reap_orphans(seconds):
    """Waits for adopted orphans; returns how many were still alive after `seconds` and the
    image mounts their namespace held, and ends them. Called only when no run is going."""
    deadline = time.monotonic() + seconds
    while True:
        try:
            pid, _ = os.waitpid(-1, os.WNOHANG)
        except ChildProcessError:
            return 0, 0
        if pid == 0:
            if time.monotonic() >= deadline:
                break
            time.sleep(0.01)
    alive, mounts = 0, 0
    for child in own_children():
        alive += 1
        try:
            with open("/proc/%d/mountinfo" % child) as mountinfo:
                mounts += sum(1 for line in mountinfo if "zelmediainfo" in line)
        except OSError:
            pass
        os.kill(child, 9)
    while True:
        try:
            os.waitpid(-1, 0)
        except ChildProcessError:
            break
    return alive, mounts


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
    parser.add_argument("--debug-share", type=float, default=0.1,
                        help="part of the runs made with -debug in a private namespace")
    parser.add_argument("--signals", type=float, default=0.1,
                        help="part of the runs signalled at a random moment")
    options = parser.parse_args()
    adopt_orphans()

    rng = random.Random(options.seed)
    work = tempfile.mkdtemp(prefix="zel-mutate-")
    findings = options.findings or tempfile.mkdtemp(prefix="zel-findings-")
    counts = {}
    inputs = runs = orphans = orphan_mounts = 0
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
                    if label.startswith("udf:"):
                        damaged, edit = mutate_udf(data, rng)
                        label += " " + edit
                    elif label.startswith("iso9660:"):
                        damaged, edit = mutate_iso9660(data, rng)
                        label += " " + edit
                    else:
                        damaged = mutate(data, rng)
                    with open(member, "wb") as out:
                        out.write(damaged)
                    inputs += 1
                    batch.append((root, label))
                futures = []
                for root, label in batch:
                    for args in COMMANDS:
                        tmp = tempfile.mkdtemp(dir=work, prefix="tmp")
                        share = None
                        if rng.random() < options.debug_share:
                            share = tmp + ".debug.log"
                        signal_after = None
                        if rng.random() < options.signals and share is None:
                            signal_after = (rng.uniform(0, 1.5), rng.choice([9, 15, 2, 1]))
                        futures.append((root, label, args, tmp, share, signal_after,
                                        pool.submit(run_one, options.tool, root, args, tmp,
                                                    share, signal_after)))
                results = [(root, label, args, tmp, share, signal_after, future.result())
                           for root, label, args, tmp, share, signal_after, future in futures]
                # Helpers of killed or finished runs end on their own; none may stay.
                alive, mounts = reap_orphans(10)
                orphans += alive
                orphan_mounts += mounts
                for root, label, args, tmp, share, signal_after, (verdict, detail) in results:
                    runs += 1
                    if verdict == "ok" and os.listdir(tmp):
                        verdict, detail = "leftover", str(os.listdir(tmp))
                    if verdict == "ok" and alive:
                        verdict, detail = "leftover_process", "%d alive, %d mounts" % (alive, mounts)
                    counts[verdict] = counts.get(verdict, 0) + 1
                    if verdict != "ok":
                        keep = os.path.join(findings, "%s-%06d" % (verdict, runs))
                        os.makedirs(keep, exist_ok=True)
                        target = os.path.join(keep, os.path.basename(root))
                        if not os.path.exists(target):
                            (shutil.copytree if os.path.isdir(root) else shutil.copy)(root, target)
                        with open(os.path.join(keep, "what.txt"), "w") as note:
                            note.write("%s\n%s %s%s%s\n%s\n" % (
                                label, verdict, " ".join(args), " -debug" if share else "",
                                " signal %d after %.3f s" % (signal_after[1], signal_after[0])
                                if signal_after else "", detail))
                    shutil.rmtree(tmp, ignore_errors=True)
                    if share and os.path.exists(share):
                        os.unlink(share)
                for root, _ in batch:
                    shutil.rmtree(os.path.dirname(root), ignore_errors=True)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    left = mounts_left() - mounts_before
    problems = {k: v for k, v in counts.items() if k != "ok"}
    summary = {"seed": options.seed, "seconds": options.seconds, "inputs": inputs, "runs": runs,
               "crashes": counts.get("crash", 0), "hangs": counts.get("hang", 0),
               "leaks": counts.get("leak", 0), "ill_formed": counts.get("ill_formed", 0),
               "bad_status": counts.get("bad_status", 0), "leftovers": counts.get("leftover", 0),
               "stderr_noise": counts.get("stderr_noise", 0), "bad_log": counts.get("bad_log", 0),
               "leftover_processes": orphans, "orphan_mounts": orphan_mounts,
               "mounts_left": left}
    print(json.dumps(summary))
    if problems or left:
        print("findings kept in " + findings, file=sys.stderr)
    elif not options.findings:
        shutil.rmtree(findings, ignore_errors=True)
    # Closing line in the plain form test runners read.
    print("mutation: %d passed, %d failed" % (counts.get("ok", 0), sum(problems.values())))
    return 1 if problems or left else 0


if __name__ == "__main__":
    sys.exit(main())
