#!/usr/bin/python3
# A real FTP server for interoperability, screen and benchmark runs and the demo: pyftpdlib on 127.0.0.1 (or ::1), on a
# port the system picks, in clear text or with explicit TLS. Prints "PORT <n>" once it listens; stops on SIGTERM or SIGINT, when
# the process that started it is gone, or after --lifetime seconds, whichever comes first.
import argparse
import logging
import os
import signal
import sys
import time

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler, ThrottledDTPHandler
from pyftpdlib.servers import FTPServer


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--root", required=True, help="directory to serve")
    parser.add_argument("--user", default="kavro", help="named user, with write permission")
    parser.add_argument("--password", default="secret")
    parser.add_argument("--quiet", action="store_true")
    parser.add_argument("--lifetime", type=float, default=900.0, help="seconds before stopping by itself")
    parser.add_argument("--rate", type=int, default=0, help="data bytes a second, 0 for no limit")
    parser.add_argument("--banner", default="KAVRO interop server ready.", help="the greeting's text")
    parser.add_argument("--ipv6", action="store_true", help="listen on ::1 instead of 127.0.0.1")
    parser.add_argument("--tls-cert", default="", help="PEM certificate: explicit TLS, required for login and data")
    parser.add_argument("--tls-key", default="", help="PEM key of --tls-cert")
    args = parser.parse_args()

    logging.basicConfig(level=logging.WARNING if args.quiet else logging.INFO, stream=sys.stderr)
    authorizer = DummyAuthorizer()
    authorizer.add_user(args.user, args.password, args.root, perm="elradfmwMT")
    authorizer.add_anonymous(args.root, perm="elr")

    handler = FTPHandler
    if args.tls_cert:
        # pyftpdlib's TLS handler (python3-openssl): AUTH TLS, PBSZ and PROT, both required.
        from pyftpdlib.handlers import TLS_FTPHandler
        handler = TLS_FTPHandler
        handler.certfile = args.tls_cert
        handler.keyfile = args.tls_key
        handler.tls_control_required = True
        handler.tls_data_required = True
    handler.authorizer = authorizer
    handler.banner = args.banner
    handler.passive_ports = None
    # A refused login is answered at once; the default pause would only slow the tests.
    handler.auth_failed_timeout = 0.1
    if args.rate > 0:
        # A slow transfer, so a person (or a screen test) can watch the counts move.
        ThrottledDTPHandler.read_limit = args.rate
        ThrottledDTPHandler.write_limit = args.rate
        handler.dtp_handler = ThrottledDTPHandler

    server = FTPServer(("::1" if args.ipv6 else "127.0.0.1", 0), handler)
    server.max_cons = 16
    port = server.socket.getsockname()[1]

    stopping = []
    signal.signal(signal.SIGTERM, lambda *_: stopping.append(True))
    signal.signal(signal.SIGINT, lambda *_: stopping.append(True))
    parent = os.getppid()
    until = time.monotonic() + args.lifetime
    print("PORT %d" % port, flush=True)
    # One loop pass at a time, so that a test killed before it could stop us is noticed.
    while not stopping and os.getppid() == parent and time.monotonic() < until:
        server.serve_forever(timeout=0.2, blocking=False, handle_exit=False)
    server.close_all()


if __name__ == "__main__":
    main()
