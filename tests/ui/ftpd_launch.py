#!/usr/bin/python3
# A local FTP server for the screen tests: serves one directory on 127.0.0.1 to one user,
# prints "PORT <n>" when it listens, and stops by itself after --seconds; --rate slows its
# data connections down.
import argparse
import logging
import sys
import time

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler, ThrottledDTPHandler
from pyftpdlib.servers import FTPServer


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", required=True)
    parser.add_argument("--user", required=True)
    parser.add_argument("--password", required=True)
    parser.add_argument("--seconds", type=float, default=120.0)
    parser.add_argument("--rate", type=int, default=0, help="data bytes a second, 0 for no limit")
    args = parser.parse_args()

    logging.basicConfig(level=logging.WARNING)
    authorizer = DummyAuthorizer()
    authorizer.add_user(args.user, args.password, args.root, perm="elradfmw")
    FTPHandler.authorizer = authorizer
    if args.rate > 0:
        # A slow transfer, so a person (or a test) can watch the counts move.
        ThrottledDTPHandler.read_limit = args.rate
        ThrottledDTPHandler.write_limit = args.rate
        FTPHandler.dtp_handler = ThrottledDTPHandler
    server = FTPServer(("127.0.0.1", 0), FTPHandler)
    print("PORT %d" % server.address[1], flush=True)
    deadline = time.monotonic() + args.seconds
    while time.monotonic() < deadline:
        server.serve_forever(timeout=0.2, blocking=False, handle_exit=False)
    server.close_all()
    return 0


if __name__ == "__main__":
    sys.exit(main())
