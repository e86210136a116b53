#!/usr/bin/python3
"""Runs the benchmark's server as this process's child, and waits for every process of the
server's that is left without its parent. vsftpd's session is a pair of processes; when the one
that would wait for the other ends first, the other's CPU time reaches no one's accounting,
and a session's cost would read as nothing. Left to this process instead, it is added to this
process's children's time (fields 16 and 17 of /proc/PID/stat), where bench.sh adds it to
the listener's own. Ends when the server does, with its exit status; a SIGTERM or SIGINT
sent to this process is passed on to the server, so that ending this one ends both.

    bench_reaper.py SERVER [ARG ...]
"""
import ctypes
import os
import signal
import sys

PR_SET_CHILD_SUBREAPER = 36


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    libc = ctypes.CDLL(None, use_errno=True)
    if libc.prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) != 0:
        sys.exit("bench_reaper: prctl: %s" % os.strerror(ctypes.get_errno()))
    server = os.fork()
    if server == 0:
        os.execv(sys.argv[1], sys.argv[1:])
    for number in (signal.SIGTERM, signal.SIGINT):
        signal.signal(number, lambda received, _frame: os.kill(server, received))
    while True:
        pid, status = os.wait()  # the server, or a process of its that was left behind
        if pid == server:
            code = os.waitstatus_to_exitcode(status)  # minus the signal that ended it
            sys.exit(code if code >= 0 else 128 - code)


if __name__ == "__main__":
    main()
