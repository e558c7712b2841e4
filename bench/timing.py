"""One measured run of a command, shared by the benchmark scripts."""

import os
import tempfile
import time

GNU_TIME = "/usr/bin/time"
DISCARD = [(os.POSIX_SPAWN_OPEN, fd, os.devnull, os.O_WRONLY, 0) for fd in (1, 2)]


def run(argv):
    pid = os.posix_spawn(argv[0], argv, os.environ, file_actions=DISCARD)
    return os.wait4(pid, 0)[2]


def peak_rss_mb(argv):
    """The command's own peak RSS. The kernel carries a process's peak over an exec, so a
    command spawned by the interpreter would report at least the interpreter's; GNU time, a
    small process, forks it and reports the command's own."""
    with tempfile.NamedTemporaryFile(mode="r") as peak:
        run([GNU_TIME, "-f", "%M", "-o", peak.name] + argv)
        return int(peak.read().split()[-1]) / 1024


def measure(argv):
    """Wall and CPU milliseconds and peak RSS in MB of the command, its output discarded.

    The timed run is started with posix_spawn, which shares the interpreter's memory until
    the exec instead of copying its page tables: a forked Python spends about 8 ms of the
    benchmark VM's time before the command even starts, which is the harness's, not the
    command's. The peak RSS comes from a second, untimed run.
    """
    start = time.perf_counter()
    usage = run(argv)
    wall = (time.perf_counter() - start) * 1000
    return wall, (usage.ru_utime + usage.ru_stime) * 1000, peak_rss_mb(argv)
