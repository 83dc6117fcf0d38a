"""The FTP server of the engine's tests (Debian's pyftpdlib) on 127.0.0.1.

  ftp_server.py --root DIR --user U --password P [--tls-cert PEM] [--cut NAME]

Prints "PORT <n>" once it accepts connections. --tls-cert offers AUTH TLS
with that certificate and key and refuses a login without it. --cut NAME: a download of a file of that name
sends a part of the file slowly and then drops the connection.
"""
import argparse
import logging
import os
import sys

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler, ThrottledDTPHandler
from pyftpdlib.servers import FTPServer


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", required=True)
    parser.add_argument("--user", required=True)
    parser.add_argument("--password", required=True)
    parser.add_argument("--tls-cert")
    parser.add_argument("--cut")
    args = parser.parse_args()

    authorizer = DummyAuthorizer()
    authorizer.add_user(args.user, args.password, args.root, perm="elradfmwMT")

    base = FTPHandler
    if args.tls_cert:
        from pyftpdlib.handlers import TLS_FTPHandler
        base = TLS_FTPHandler

    class Handler(base):
        pass

    Handler.authorizer = authorizer
    Handler.banner = "test server ready"
    if args.tls_cert:
        Handler.certfile = args.tls_cert
        # A login without TLS is refused.
        Handler.tls_control_required = True
    if args.cut:
        class SlowData(ThrottledDTPHandler):
            read_limit = 64 * 1024
            write_limit = 64 * 1024
        Handler.dtp_handler = SlowData
        cut = args.cut

        def ftp_RETR(self, file):
            result = base.ftp_RETR(self, file)
            if os.path.basename(file) == cut:
                # Gone while the data still flows.
                self.ioloop.call_later(0.3, self.close)
            return result
        Handler.ftp_RETR = ftp_RETR

    logging.basicConfig(level=logging.ERROR)
    server = FTPServer(("127.0.0.1", 0), Handler)
    print("PORT %d" % server.address[1], flush=True)
    server.serve_forever(handle_exit=True)


if __name__ == "__main__":
    sys.exit(main())
