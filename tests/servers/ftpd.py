#!/usr/bin/python3
"""Loopback FTP server for the tests (pyftpdlib).

Serves a fresh temporary folder (or --root) to one user with a password and
to anonymous users (read-only), on 127.0.0.1 (--v6: ::1) and a free port.
Prints "ROOT <dir>", "USER <name>", "PASS <password>" and then "PORT <n>".
With --tls-cert and --tls-key the logon and every data connection must be
protected by TLS (AUTH TLS, then PBSZ 0 and PROT P).
With --log FILE every command line received is appended to FILE (a
password as "PASS ******"), and a line for every data connection: "DATA",
or over TLS, once its handshake is done, "DATA TLS resumed" or
"DATA TLS full".  With --no-port, PORT and EPRT are refused: clients must go
passive.  --rate BYTES sends downloads at that many bytes a second;
--idle SECONDS closes a control connection that long without a command
(while it has no transfer going).
"""
import argparse
import logging
import os
import shutil
import signal
import sys
import tempfile

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler, ThrottledDTPHandler, TLS_FTPHandler
from pyftpdlib.servers import FTPServer, ThreadedFTPServer


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--root")
    ap.add_argument("--v6", action="store_true")
    ap.add_argument("--no-mlsd", action="store_true", help="announce MLST in FEAT but refuse MLSD")
    ap.add_argument("--tls-cert")
    ap.add_argument("--tls-key")
    ap.add_argument("--log")
    ap.add_argument("--no-port", action="store_true", help="refuse PORT and EPRT: passive only")
    ap.add_argument("--rate", type=int, help="bytes a second of a download")
    ap.add_argument("--idle", type=float, help="seconds a control connection may wait unused")
    args = ap.parse_args()
    logging.disable(logging.CRITICAL)
    # The harness ends the server with SIGTERM: leave through the finally.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))

    own = args.root is None
    root = args.root or tempfile.mkdtemp(prefix="tarvo-ftpd-")
    auth = DummyAuthorizer()
    auth.add_user("tester", "s3cret", root, perm="elradfmwMT")
    auth.add_anonymous(root, perm="elr")

    class Handler(TLS_FTPHandler if args.tls_cert else FTPHandler):
        pass

    if args.tls_cert:
        Handler.certfile = args.tls_cert
        Handler.keyfile = args.tls_key
        Handler.tls_control_required = True
        Handler.tls_data_required = True

    if args.log:
        def log(text):
            with open(args.log, "a", encoding="utf-8", errors="backslashreplace") as f:
                f.write(text + "\n")

        class Logged(Handler):
            def pre_process_command(self, line, cmd, arg):
                log("PASS ******" if cmd == "PASS" else line)
                super().pre_process_command(line, cmd, arg)

        class Data(Handler.dtp_handler):
            def __init__(self, sock, cmd_channel):
                super().__init__(sock, cmd_channel)
                if not (args.tls_cert and cmd_channel._prot):
                    log("DATA")

            def handle_ssl_established(self):
                from OpenSSL._util import lib
                reused = lib.SSL_session_reused(self.socket._ssl) == 1
                log("DATA TLS " + ("resumed" if reused else "full"))
                super().handle_ssl_established()

        Logged.dtp_handler = Data
        Handler = Logged

    if args.rate:
        class Throttled(ThrottledDTPHandler, Handler.dtp_handler):
            read_limit = 0
            write_limit = args.rate

        Handler.dtp_handler = Throttled
    if args.idle:
        class Idle(Handler):
            timeout = args.idle

            # A connection busy with a transfer is not idle.
            def handle_timeout(self):
                if self.data_channel is not None:
                    self._idler = self.ioloop.call_later(self.timeout, self.handle_timeout,
                                                         _errback=self.handle_error)
                    return
                super().handle_timeout()

        Handler = Idle

    Handler.authorizer = auth
    Handler.banner = "tarvo test server ready"
    # The tests fail logons on purpose; keep them quick.
    Handler.auth_failed_timeout = 0.1
    Handler.permit_foreign_addresses = False
    if args.no_mlsd:
        Handler.proto_cmds = {k: v for k, v in Handler.proto_cmds.items() if k != "MLSD"}
    if args.no_port:
        Handler.proto_cmds = {k: v for k, v in Handler.proto_cmds.items()
                              if k not in ("PORT", "EPRT")}

    # With a rate or an idle limit each connection runs on a thread of its
    # own: in the one loop of all connections, a connection closed for being
    # idle stalls the throttled transfers of the others.
    serve = ThreadedFTPServer if args.rate or args.idle else FTPServer
    server = serve(("::1" if args.v6 else "127.0.0.1", 0), Handler)
    port = server.socket.getsockname()[1]
    print("ROOT " + root)
    print("USER tester")
    print("PASS s3cret")
    print("PORT %d" % port, flush=True)
    try:
        server.serve_forever(handle_exit=True)
    finally:
        server.close_all()
        if own:
            shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    main()
