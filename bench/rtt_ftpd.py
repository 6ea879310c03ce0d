#!/usr/bin/python3
"""The benchmark's FTP server (pyftpdlib) behind bench/rtt_relay.py.

   rtt_ftpd.py --root DIR --port S --passive p1,p2,... --gateway G [--log FILE]
               [--tls-cert PEM --tls-key KEY] [--rtt MS] [--no-port] [--log-replies]

Serves DIR to the user tester (password s3cret) on 127.0.0.2:S.  Passive
listeners open on the relay's ports (on 127.0.0.2) and PASV names the
relay's address; an active data connection is made through the relay's
gateway, so that every data connection crosses the relay and its delay.
With --rtt, the server learns that an active data connection is up one
round trip after it made it, as its connect would return on a real network
(the relay's kernel completes it at once): until then it sends nothing for
the transfer, neither on the data connection nor, as pyftpdlib answers a
PORT only once connected, on the control connection.
With --no-port, PORT and EPRT are refused: data connections are passive.
With --log, every command line received is appended to FILE (the password
as "PASS ******"), and a line "DATA" for every data connection ("DATA TLS
resumed" or "DATA TLS full" once its handshake is done), and with
--log-replies every reply too, as "REPLY <session> <reply>" (the session a
number of its own, so that a failure reads with its session's commands,
which are then logged as "<session> <line>").  Replies leave
without a coalescing delay (TCP_NODELAY): the delays are the relay's.  Prints
"PORT <S>" once it listens.
"""
import argparse
import logging
import signal
import socket
import struct
import sys

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler, TLS_FTPHandler
from pyftpdlib.servers import FTPServer


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--root", required=True)
    ap.add_argument("--port", type=int, required=True)
    ap.add_argument("--passive", required=True)
    ap.add_argument("--gateway", type=int, required=True)
    ap.add_argument("--log")
    ap.add_argument("--tls-cert")
    ap.add_argument("--tls-key")
    ap.add_argument("--rtt", type=float, default=0, help="milliseconds")
    ap.add_argument("--no-port", action="store_true")
    ap.add_argument("--log-replies", action="store_true")
    args = ap.parse_args()
    logging.disable(logging.CRITICAL)
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    tls = bool(args.tls_cert)

    def log(text):
        if args.log:
            with open(args.log, "a", encoding="utf-8", errors="backslashreplace") as f:
                f.write(text + "\n")

    base = TLS_FTPHandler if tls else FTPHandler

    class Data(base.dtp_handler):
        def __init__(self, sock, cmd_channel):
            super().__init__(sock, cmd_channel)
            if not (tls and cmd_channel._prot):
                log("DATA")

        def handle_ssl_established(self):
            from OpenSSL._util import lib
            reused = lib.SSL_session_reused(self.socket._ssl) == 1
            log("DATA TLS " + ("resumed" if reused else "full"))
            super().handle_ssl_established()

    class Active(base.active_dtp):
        def handle_connect(self):
            if args.rtt <= 0:
                return super().handle_connect()
            # Not watched meanwhile (it would be writable all along); the
            # real handler's own del_channel then has nothing left to do.
            self.del_channel()
            self.del_channel = lambda *a, **k: None
            self.ioloop.call_later(args.rtt / 1000.0, super().handle_connect,
                                   _errback=self.handle_error)

    class Handler(base):
        dtp_handler = Data
        active_dtp = Active

        def __init__(self, conn, server, ioloop=None):
            # Replies go out at once: no coalescing delay of the server's
            # own, so the delays seen are the relay's alone.
            conn.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            super().__init__(conn, server, ioloop)

        def ftp_PORT(self, line):
            if args.no_port:
                return self.respond("500 PORT not accepted here")
            return super().ftp_PORT(line)

        def ftp_EPRT(self, line):
            if args.no_port:
                return self.respond("500 EPRT not accepted here")
            return super().ftp_EPRT(line)

        sessions = 0

        def tag(self):
            if not hasattr(self, "_session"):
                Handler.sessions += 1
                self._session = Handler.sessions
            return "%d " % self._session if args.log_replies else ""

        def pre_process_command(self, line, cmd, arg):
            log(self.tag() + ("PASS ******" if cmd == "PASS" else line))
            super().pre_process_command(line, cmd, arg)

        def respond(self, resp, *a, **k):
            if args.log_replies:
                log("REPLY " + self.tag() + resp.splitlines()[0])
            super().respond(resp, *a, **k)

        def _make_eport(self, ip, port):
            # The relay's port that leads to the client's listener.
            with socket.create_connection(("127.0.0.1", args.gateway), timeout=5) as g:
                g.sendall(b"%s %d\n" % (ip.encode(), port))
                relay = int(g.makefile().readline())
                # No TIME_WAIT left behind for a request a transfer.
                g.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            super()._make_eport(ip, relay)

    if tls:
        Handler.certfile = args.tls_cert
        Handler.keyfile = args.tls_key
        Handler.tls_control_required = True
        Handler.tls_data_required = True
    auth = DummyAuthorizer()
    auth.add_user("tester", "s3cret", args.root, perm="elradfmwMT")
    Handler.authorizer = auth
    Handler.banner = "tarvo bench server ready"
    Handler.passive_ports = [int(p) for p in args.passive.split(",")]
    Handler.masquerade_address = "127.0.0.1"
    Handler.permit_foreign_addresses = False
    server = FTPServer(("127.0.0.2", args.port), Handler)
    print("PORT %d" % args.port, flush=True)
    try:
        server.serve_forever(handle_exit=True)
    finally:
        server.close_all()


if __name__ == "__main__":
    main()
