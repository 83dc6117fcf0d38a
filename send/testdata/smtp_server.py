"""A mail server for the report sender's tests, on 127.0.0.1.

Prints "PORT <n>" once it listens. Every accepted message is written to the
mail folder as <n>.eml (the data as received), <n>.env (the envelope:
sender on the first line, then the recipients) and <n>.conn ("tls" or
"plain": how the connection was when the data came). Every AUTH the server
is given, right or wrong, is added to auth.log as "<user>:<password>
tls|plain", so a test sees any password that was sent at all.

  --maildir DIR        where messages go
  --refuse ADDR        answer 550 to this recipient (repeatable)
  --login USER:PASS    require AUTH with these credentials
  --bad-quit           answer QUIT with 500 and hang up
  --tls CERT KEY       offer STARTTLS with this certificate and require it
  --tls-optional       with --tls: offer STARTTLS without requiring it
"""
import argparse
import asyncio
import itertools
import os
import signal
import ssl
import sys

from aiosmtpd.smtp import SMTP, AuthResult, LoginPassword


class Handler:
    def __init__(self, maildir, refused):
        self.maildir = maildir
        self.refused = {a.lower() for a in refused}
        self.counter = itertools.count(1)

    async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
        if address.lower() in self.refused:
            return "550 5.1.1 Recipient refused"
        envelope.rcpt_tos.append(address)
        return "250 OK"

    def connection(self, session):
        return "tls" if session.ssl is not None else "plain"

    async def handle_DATA(self, server, session, envelope):
        n = next(self.counter)
        base = os.path.join(self.maildir, str(n))
        with open(base + ".env.tmp", "w") as f:
            f.write("\n".join([envelope.mail_from] + envelope.rcpt_tos) + "\n")
        with open(base + ".eml.tmp", "wb") as f:
            f.write(envelope.original_content)
        with open(base + ".conn", "w") as f:
            f.write(self.connection(session) + "\n")
        os.rename(base + ".env.tmp", base + ".env")
        os.rename(base + ".eml.tmp", base + ".eml")
        return "250 OK"


class BadQuitSMTP(SMTP):
    async def smtp_QUIT(self, arg):
        await self.push("500 5.5.1 QUIT not accepted")
        self.transport.close()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--maildir", required=True)
    parser.add_argument("--refuse", action="append", default=[])
    parser.add_argument("--login")
    parser.add_argument("--bad-quit", action="store_true")
    parser.add_argument("--tls", nargs=2, metavar=("CERT", "KEY"))
    parser.add_argument("--tls-optional", action="store_true")
    args = parser.parse_args()

    handler = Handler(args.maildir, args.refuse)
    options = {"auth_require_tls": False}
    if args.login:
        user, password = args.login.split(":", 1)

        def authenticator(server, session, envelope, mechanism, auth_data):
            if isinstance(auth_data, LoginPassword):
                with open(os.path.join(args.maildir, "auth.log"), "a") as f:
                    f.write("%s:%s %s\n" % (auth_data.login.decode(), auth_data.password.decode(),
                                            handler.connection(session)))
            ok = (isinstance(auth_data, LoginPassword)
                  and auth_data.login.decode() == user
                  and auth_data.password.decode() == password)
            return AuthResult(success=ok, handled=False)

        options.update(authenticator=authenticator, auth_required=True)
    if args.tls:
        context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
        context.load_cert_chain(*args.tls)
        options.update(tls_context=context, require_starttls=not args.tls_optional)
    server_class = BadQuitSMTP if args.bad_quit else SMTP

    loop = asyncio.new_event_loop()
    asyncio.set_event_loop(loop)
    server = loop.run_until_complete(
        loop.create_server(lambda: server_class(handler, **options), "127.0.0.1", 0))
    port = server.sockets[0].getsockname()[1]
    loop.add_signal_handler(signal.SIGTERM, loop.stop)
    print("PORT %d" % port, flush=True)
    loop.run_forever()
    server.close()


if __name__ == "__main__":
    sys.exit(main())
