#!/usr/bin/python3
"""One measured client run for scripts/bench.sh: runs a command and watches a destination
directory, which must be empty at the start, until the files in it hold the expected number
of bytes. Prints one line:

    first_byte_s last_byte_s cpu_s peak_kib exit_status

first_byte_s and last_byte_s are monotonic times at which the destination first held a byte
and first held every byte (polled every millisecond), so their difference is the data phase
alone, without log-in, the 2-second steps of a script or the end of the session. cpu_s
(user plus system) and peak_kib (largest resident set) are the kernel's accounting of the
command's own process, taken by /usr/bin/time: a process forked from this one would count
this interpreter's memory as its own peak. The destination is the sum of the regular files in the directory, so
a client that writes to a temporary name and renames it is measured the same way.

    bench_measure.py DIRECTORY BYTES TIMEOUT_S COMMAND [ARG ...]
"""
import os
import subprocess
import sys
import tempfile
import time


def held_bytes(directory):
    total = 0
    with os.scandir(directory) as entries:
        for entry in entries:
            try:
                if entry.is_file(follow_symlinks=False):
                    total += entry.stat(follow_symlinks=False).st_size
            except FileNotFoundError:
                pass  # renamed or removed between the listing and the look
    return total


def main():
    if len(sys.argv) < 5:
        sys.exit(__doc__)
    directory, expected, timeout = sys.argv[1], int(sys.argv[2]), float(sys.argv[3])
    command = sys.argv[4:]
    first = last = None
    accounting = tempfile.NamedTemporaryFile(mode="r", prefix="bench-time-")
    timed = ["/usr/bin/time", "-f", "%x %U %S %M", "-o", accounting.name] + command
    with open(os.devnull, "r+b") as null:
        child = subprocess.Popen(timed, stdin=null, stdout=null, stderr=null)
    deadline = time.monotonic() + timeout
    while True:
        pid, raw, _ = os.wait4(child.pid, os.WNOHANG)
        now = time.monotonic()
        if last is None:
            held = held_bytes(directory)
            if first is None and held > 0:
                first = now
            if held >= expected:
                last = now
        if pid != 0:
            child.returncode = os.waitstatus_to_exitcode(raw)  # reaped here, not again by Popen
            break
        if now > deadline:
            child.kill()  # our own child, by its id
            continue
        time.sleep(0.001)
    fields = accounting.read().split()[-4:]
    if len(fields) != 4:
        fields = [str(child.returncode), "nan", "nan", "0"]
    status, user, system, peak = fields
    cpu = float(user) + float(system)
    if first is None or last is None:
        print("nan nan %.2f %s %s" % (cpu, peak, status))
        return
    print("%.6f %.6f %.2f %s %s" % (first, last, cpu, peak, status))


if __name__ == "__main__":
    main()
