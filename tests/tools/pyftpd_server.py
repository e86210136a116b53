#!/usr/bin/python3
# A real FTP server for interoperability tests and the demo: pyftpdlib on 127.0.0.1, on a
# port the system picks. Prints "PORT <n>" once it listens; stops on SIGTERM or SIGINT.
import argparse
import logging
import signal
import sys

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler
from pyftpdlib.servers import FTPServer


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--root", required=True, help="directory to serve")
    parser.add_argument("--user", default="kavro", help="named user, with write permission")
    parser.add_argument("--password", default="secret")
    parser.add_argument("--quiet", action="store_true")
    args = parser.parse_args()

    logging.basicConfig(level=logging.WARNING if args.quiet else logging.INFO, stream=sys.stderr)
    authorizer = DummyAuthorizer()
    authorizer.add_user(args.user, args.password, args.root, perm="elradfmwMT")
    authorizer.add_anonymous(args.root, perm="elr")

    handler = FTPHandler
    handler.authorizer = authorizer
    handler.banner = "KAVRO interop server ready."
    handler.passive_ports = None
    # A refused login is answered at once; the default pause would only slow the tests.
    handler.auth_failed_timeout = 0.1

    server = FTPServer(("127.0.0.1", 0), handler)
    server.max_cons = 16
    port = server.socket.getsockname()[1]

    def stop(*_):
        server.close_all()
        sys.exit(0)

    signal.signal(signal.SIGTERM, stop)
    signal.signal(signal.SIGINT, stop)
    print("PORT %d" % port, flush=True)
    server.serve_forever(timeout=0.2, handle_exit=True)


if __name__ == "__main__":
    main()
