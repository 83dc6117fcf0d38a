"""The FTP server of the engine's tests (Debian's pyftpdlib) on 127.0.0.1.

  ftp_server.py --root DIR --user U --password P [--tls-cert PEM] [--cut NAME]
                [--endless NAME]... [--list-size NAME=BYTES]...

Prints "PORT <n>" once it accepts connections. --tls-cert offers AUTH TLS
with that certificate and key and refuses a login without it. --cut NAME: a download of a file of that name
sends a part of the file slowly and then drops the connection.
--anonymous: the user "anonymous" logs in as well (any password).
--endless NAME: the listing of a folder of that name, or the download of a
file of that name, never ends. --list-size NAME=BYTES: listings show that
size for entries of that name, and SIZE of them is refused (502).
"""
import argparse
import logging
import os
import re
import sys

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.filesystems import AbstractedFS
from pyftpdlib.handlers import FTPHandler, ThrottledDTPHandler
from pyftpdlib.servers import FTPServer


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", required=True)
    parser.add_argument("--user", required=True)
    parser.add_argument("--password", required=True)
    parser.add_argument("--tls-cert")
    parser.add_argument("--cut")
    parser.add_argument("--anonymous", action="store_true")
    parser.add_argument("--endless", action="append", default=[])
    parser.add_argument("--list-size", action="append", default=[])
    args = parser.parse_args()
    sizes = dict(item.split("=", 1) for item in args.list_size)

    authorizer = DummyAuthorizer()
    authorizer.add_user(args.user, args.password, args.root, perm="elradfmwMT")
    if args.anonymous:
        authorizer.add_anonymous(args.root)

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

    if sizes:
        class ListedFS(AbstractedFS):
            def format_list(self, basedir, listing, ignore_err=True):
                for line in AbstractedFS.format_list(self, basedir, listing, ignore_err):
                    text = line.decode("utf-8", "surrogateescape")
                    name = text.rstrip("\r\n").split(" ")[-1]
                    if name in sizes:
                        text = re.sub(r"^(\S+\s+\S+\s+\S+\s+\S+\s+)\d+", lambda m: m.group(1) + sizes[name], text)
                    yield text.encode("utf-8", "surrogateescape")
        Handler.abstracted_fs = ListedFS

        def ftp_SIZE(self, path):
            if os.path.basename(path) in sizes:
                self.respond("502 SIZE not implemented.")
                return
            return base.ftp_SIZE(self, path)
        Handler.ftp_SIZE = ftp_SIZE

    if args.endless:
        endless = set(args.endless)

        class Endless:
            def __init__(self, chunk):
                self.chunk = chunk

            def more(self):
                return self.chunk

        line = "-rw-r--r--   1 owner group 5 Jan 01 12:00 x%s\r\n"
        block = "".join(line % i for i in range(1000)).encode()

        def ftp_LIST(self, path):
            if os.path.basename(path.rstrip("/")) in endless:
                self.push_dtp_data(Endless(block), isproducer=True, cmd="LIST")
                return path
            return base.ftp_LIST(self, path)
        Handler.ftp_LIST = ftp_LIST

        previous_retr = Handler.ftp_RETR

        def ftp_RETR(self, file):
            if os.path.basename(file) in endless:
                self.push_dtp_data(Endless(b"x" * 65536), isproducer=True, cmd="RETR")
                return file
            return previous_retr(self, file)
        Handler.ftp_RETR = ftp_RETR

    logging.basicConfig(level=logging.ERROR)
    server = FTPServer(("127.0.0.1", 0), Handler)
    print("PORT %d" % server.address[1], flush=True)
    server.serve_forever(handle_exit=True)


if __name__ == "__main__":
    sys.exit(main())
