#!/usr/bin/python3
"""Many small jobs at once for scripts/bench.sh: N copies of a command, all started at the same
moment, and what they cost together. Prints one line

    wall_s cpu_s private_peak_kib private_per_run_kib succeeded

wall_s runs from the moment all N are let go to the end of the last one. cpu_s is the sum of
their user and system time (wait4 of each). Their private memory (Private_Clean plus
Private_Dirty of /proc/PID/smaps_rollup: what each process holds that no other shares) is
looked at every few milliseconds while they run: private_peak_kib is the largest sum over the
copies alive at one look, private_per_run_kib the mean over every copy seen at every look.
succeeded counts the copies that exited with status 0.

Each copy is forked from this process and waits, before it becomes the command, for a pipe to
be closed; closing it lets all of them go at once, so none is started late. Only processes
that have become the command (their name is the command's) are looked at.

    bench_many.py N COMMAND [ARG ...]      {i} in an argument becomes the copy's number
"""
import os
import sys
import threading
import time


def private_kib(pid):
    total = 0
    try:
        with open("/proc/%d/smaps_rollup" % pid) as rollup:
            for line in rollup:
                if line.startswith("Private_Clean:") or line.startswith("Private_Dirty:"):
                    total += int(line.split()[1])
    except (FileNotFoundError, ProcessLookupError, PermissionError):
        return None
    return total


def name_of(pid):
    try:
        with open("/proc/%d/comm" % pid) as comm:
            return comm.read().strip()
    except (FileNotFoundError, ProcessLookupError):
        return None


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    count = int(sys.argv[1])
    template = sys.argv[2:]
    name = os.path.basename(template[0])[:15]
    gate_read, gate_write = os.pipe()
    null = os.open(os.devnull, os.O_RDWR)
    pids = []
    for i in range(count):
        argv = [a.replace("{i}", "%04d" % i) for a in template]
        pid = os.fork()
        if pid == 0:
            os.close(gate_write)
            os.dup2(null, 0)
            os.dup2(null, 1)
            os.dup2(null, 2)
            os.read(gate_read, 1)  # the end of the pipe: all go
            try:
                os.execvp(argv[0], argv)
            finally:
                os._exit(127)
        pids.append(pid)
    os.close(gate_read)

    alive = set(pids)
    lock = threading.Lock()
    looks = {"peak": 0, "sum": 0, "seen": 0}
    stop = threading.Event()

    def look():
        while not stop.is_set():
            with lock:
                current = list(alive)
            total = 0
            for pid in current:
                if name_of(pid) != name:
                    continue  # not yet the command, or gone
                kib = private_kib(pid)
                if kib is None:
                    continue
                total += kib
                looks["sum"] += kib
                looks["seen"] += 1
            looks["peak"] = max(looks["peak"], total)
            time.sleep(0.005)

    watcher = threading.Thread(target=look, daemon=True)
    watcher.start()
    start = time.monotonic()
    os.close(gate_write)
    cpu = 0.0
    succeeded = 0
    for _ in range(count):
        pid, raw, usage = os.wait4(-1, 0)
        with lock:
            alive.discard(pid)
        cpu += usage.ru_utime + usage.ru_stime
        if os.waitstatus_to_exitcode(raw) == 0:
            succeeded += 1
    wall = time.monotonic() - start
    stop.set()
    watcher.join()
    per_run = looks["sum"] / looks["seen"] if looks["seen"] else float("nan")
    print("%.4f %.3f %d %.0f %d" % (wall, cpu, looks["peak"], per_run, succeeded))


if __name__ == "__main__":
    main()
