#!/usr/bin/python3
"""One small job for scripts/bench.sh: runs a command once and prints one line

    wall_s cpu_s exit_status

wall_s is from just before the process is started to its end (so it includes the exec and
the whole FTP session, log-in and log-out), cpu_s its user plus system time, from the kernel's
accounting of that process alone (wait4). It is started by this process directly, with no
program in between: the CPUs this process may use (taskset) are the child's. (Its peak memory
is not told: until the exec the child is this interpreter, whose memory the kernel would count
as the child's own peak.)

    bench_small.py COMMAND [ARG ...]
"""
import os
import sys
import time


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    command = sys.argv[1:]
    null = os.open(os.devnull, os.O_RDWR)
    actions = [(os.POSIX_SPAWN_DUP2, null, 0), (os.POSIX_SPAWN_DUP2, null, 1), (os.POSIX_SPAWN_DUP2, null, 2)]
    start = time.monotonic()
    pid = os.posix_spawnp(command[0], command, os.environ, file_actions=actions)
    _, raw, usage = os.wait4(pid, 0)
    wall = time.monotonic() - start
    status = os.waitstatus_to_exitcode(raw)
    print("%.6f %.4f %d" % (wall, usage.ru_utime + usage.ru_stime, status))


if __name__ == "__main__":
    main()
