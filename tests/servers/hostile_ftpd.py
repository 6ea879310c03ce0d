#!/usr/bin/python3
"""A small scripted FTP server for the client's fault tests.

It speaks enough FTP to log on and move files from --root, and misbehaves as
its options say: silent, garbage or endless replies, refused or failing data
connection commands, odd PWD/SIZE replies, an intruder on the active data
port, a given listing, a listing that is reset or stalls, 150 then 425 in
active mode, a download that trickles one byte a second, an upload that
stalls (its data connection no longer read), and each way of answering ABOR.
With --tls-cert its control connection turns to TLS at AUTH TLS; its data
connections stay plain unless --tls-data says when their handshake runs:
"after-150" (the server's side starts once it has sent 150, as vsftpd does)
or "before-150" (at once, the 150 after it); each then logs "DATA TLS
resumed" or "DATA TLS full".  With --refuse-after-pass, a command that came
in the same read as PASS (sent before the logon was answered) is refused
with 530, as by a server that takes the password in only after its reply.
With --drop-early-data, a passive data connection on which anything (a TLS
handshake) arrives before the transfer command has been taken in is reset,
the command answered 150 and no transfer made, as pyftpdlib does.
Like some real servers it reads ABOR on its own and drops whatever else
arrived with it in the same read.  Every command line it
receives is appended to --log.
Prints "PORT <n>" once it listens on 127.0.0.1.
"""
import argparse
import os
import select
import signal
import socket
import socketserver
import ssl
import struct
import sys
import threading
import time

opts = None


def log(line):
    if opts.log:
        with open(opts.log, "ab") as f:
            f.write(line + b"\n")


class Session(socketserver.BaseRequestHandler):
    def send(self, text):
        if isinstance(text, str):
            text = text.encode("latin-1")
        self.request.sendall(text)

    def reply(self, text):
        self.send(text + "\r\n")

    def lines(self):
        buf = b""
        self.reads = 0
        while True:
            data = self.request.recv(4096)
            if not data:
                return
            self.reads += 1
            buf += data
            while b"\n" in buf:
                line, buf = buf.split(b"\n", 1)
                line = line.rstrip(b"\r")
                if line.upper().startswith(b"ABOR"):
                    dropped, buf = buf, b""
                    if dropped:
                        log(b"DROPPED " + dropped.replace(b"\r\n", b" | ").strip())
                yield line

    def handle(self):
        mode = opts.mode
        if mode == "silent":
            time.sleep(600)
            return
        if mode == "garbage":
            self.send("hello, this is not FTP\r\n")
            time.sleep(5)
            return
        if mode == "overlong":
            self.send("220 " + "x" * 200000)
            time.sleep(5)
            return
        if mode == "endless":
            try:
                self.send("220-welcome\r\n")
                while True:
                    self.send("220-and more\r\n" * 100)
            except OSError:
                return
        self.reply("220 hostile server ready")
        self.cwd = "/"
        self.active = None
        self.passive = None
        self.stalled = None
        self.tls = None
        self.early = None
        self.logon_read = -1
        for line in self.lines():
            log(line)
            verb, _, arg = line.decode("latin-1").partition(" ")
            verb = verb.upper()
            if mode == "mute-after-logon" and verb not in ("USER", "PASS", "FEAT", "TYPE"):
                time.sleep(600)
                return
            if verb == "PASS":
                self.logon_read = self.reads
            elif opts.refuse_after_pass and self.reads == self.logon_read:
                self.reply("530 Please login with USER and PASS")
                continue
            handler = getattr(self, "do_" + verb, None)
            if handler is None:
                self.reply("502 not here")
                continue
            if handler(arg) is False:
                return

    # AUTH is refused; or (--auth-plain) accepted and then the session goes
    # on in plain text, as a man in the middle would have it; or (with
    # --tls-cert) the control connection turns to TLS, while data
    # connections always stay plain, whatever PROT said.
    def do_AUTH(self, arg):
        if opts.auth_plain:
            self.send("234 go ahead\r\n220 and on in plain text\r\n")
        elif opts.tls_cert:
            self.reply("234 go ahead")
            context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
            context.load_cert_chain(opts.tls_cert, opts.tls_key)
            if opts.stateful_tickets:
                context.options |= ssl.OP_NO_TICKET
            self.tls = context  # data connections resume its sessions
            self.request = context.wrap_socket(self.request, server_side=True)
        else:
            self.reply("534 no TLS here")

    def do_PBSZ(self, arg):
        self.reply("200 PBSZ=0")

    def do_PROT(self, arg):
        self.reply("534 no protected data here" if opts.refuse_prot else "200 PROT " + arg)

    def do_USER(self, arg):
        self.reply("331 password please")

    def do_PASS(self, arg):
        self.reply("230 in")

    def do_FEAT(self, arg):
        self.reply("211-Features:\r\n SIZE\r\n211 End")

    def do_TYPE(self, arg):
        self.reply("200 type " + arg)

    def do_NOOP(self, arg):
        self.reply("200 ok")

    def do_ABOR(self, arg):
        if self.stalled:
            self.stalled.close()
            self.stalled = None
        answers = {
            "426-226": ["426 Transfer aborted", "226 ABOR successful"],
            "225": ["225 ABOR successful"],
            "226": ["226 ABOR successful"],
            "500": ["502 nothing to abort"],
            "none": [],
        }[opts.abor]
        for a in answers:
            self.reply(a)

    def do_QUIT(self, arg):
        self.reply("221 bye")
        return False

    def do_PWD(self, arg):
        self.reply(opts.pwd if opts.pwd else '257 "%s" is here' % self.cwd)

    def do_CWD(self, arg):
        path = os.path.normpath(os.path.join(opts.root, arg.lstrip("/")))
        if opts.cwd and os.path.isdir(path) and path.startswith(os.path.normpath(opts.root)):
            rel = os.path.relpath(path, opts.root)
            self.cwd = "/" if rel == "." else "/" + rel
            self.reply("250 ok")
        else:
            self.reply("550 no")

    def do_MKD(self, arg):
        self.reply("550 not allowed here")

    def do_SIZE(self, arg):
        if opts.size:
            self.reply(opts.size)
            return
        path = os.path.join(opts.root, arg.lstrip("/"))
        if os.path.isfile(path):
            self.reply("213 %d" % os.path.getsize(path))
        else:
            self.reply("550 no such file")

    def do_PORT(self, arg):
        if opts.refuse_port:
            self.reply("500 PORT refused")
            return
        n = arg.split(",")
        self.active = (".".join(n[:4]), int(n[4]) * 256 + int(n[5]))
        self.reply("200 PORT ok")

    def do_EPRT(self, arg):
        if opts.refuse_port:
            self.reply("500 EPRT refused")
            return
        parts = arg.split(arg[0])
        self.active = (parts[2], int(parts[3]))
        self.reply("200 EPRT ok")

    def listen(self):
        s = socket.socket()
        s.bind(("127.0.0.1", 0))
        s.listen(1)
        self.passive = s
        return s.getsockname()[1]

    def do_EPSV(self, arg):
        if opts.refuse_epsv:
            self.reply("500 EPSV refused")
            return
        self.reply("229 Entering Extended Passive Mode (|||%d|)" % self.listen())

    def do_PASV(self, arg):
        if opts.pasv:
            self.reply(opts.pasv)
            return
        port = self.listen()
        # A foreign address: a client must not go there.
        self.reply("227 Entering Passive Mode (10,0,0,1,%d,%d)" % (port >> 8, port & 255))

    def dropped_early(self):
        """--drop-early-data: the client's passive connection, when it came
        with data before the command was taken in, is reset; True then."""
        if not (opts.drop_early_data and self.passive):
            return False
        # The time a busy server takes to come to the command.
        ready, _, _ = select.select([self.passive], [], [], 0.3)
        if not ready:
            return False
        conn, _ = self.passive.accept()
        ready, _, _ = select.select([conn], [], [], 0.3)
        if not ready:
            self.early = conn  # a quiet connection serves the transfer
            return False
        conn.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        conn.close()
        self.passive.close()
        self.passive = None
        log(b"DROPPED EARLY DATA")
        self.reply("150 File status okay. About to open data connection.")
        return True

    def data(self):
        if opts.no_data:
            time.sleep(600)  # announced, never delivered
        if self.early:
            conn, self.early = self.early, None
            self.passive.close()
            self.passive = None
            return conn
        if self.passive:
            self.passive.settimeout(10)
            conn, _ = self.passive.accept()
            self.passive.close()
            self.passive = None
            return conn
        if opts.port_425 or opts.port_150_425:
            return None
        if opts.intruder:
            evil = socket.socket()
            evil.bind(("127.0.0.2", 0))
            evil.connect(self.active)
            evil.sendall(b"EVIL DATA")
            evil.close()
        conn = socket.create_connection(self.active)
        return conn

    def secure(self, conn):
        if not (opts.tls_data and self.tls):
            return conn
        conn = self.tls.wrap_socket(conn, server_side=True)
        log(b"DATA TLS " + (b"resumed" if conn.session_reused else b"full"))
        return conn

    def open_data(self, what, size=None):
        """The 150 and the data connection, in the order the options say."""
        if opts.tls_data == "before-150":
            conn = self.secure(self.data())
            self.opening(what, size)
            return conn
        self.opening(what, size)
        return self.secure(self.data())

    def opening(self, what, size=None):
        if opts.opening:
            self.reply(opts.opening)
        elif size is not None:
            self.reply("150 Opening BINARY connection for %s (%d bytes)" % (what, size))
        else:
            self.reply("150 Opening BINARY connection for " + what)

    def transfer_failed(self):
        self.reply("425 Can't open data connection")

    def active_150_425(self, what):
        # Announced, then given up at once: the server cannot reach the
        # client (behind NAT, say).
        if self.passive or not opts.port_150_425:
            return False
        self.opening(what)
        self.transfer_failed()
        return True

    def send_data(self, conn, f):
        """Sends the file f; False when the client closed the connection first."""
        try:
            if opts.trickle:
                while True:
                    b = f.read(1)
                    if not b:
                        break
                    conn.sendall(b)
                    time.sleep(1)
            else:
                # In blocks: a file past 4 GiB (sparse, say) is never held whole.
                while True:
                    b = f.read(1 << 20)
                    if not b:
                        break
                    conn.sendall(b)
            return True
        except OSError:
            return False
        finally:
            conn.close()

    def do_RETR(self, arg):
        path = os.path.join(opts.root, arg.lstrip("/"))
        if not os.path.isfile(path):
            self.reply("550 no such file")
            return
        if not self.passive and opts.port_425:
            self.transfer_failed()
            return
        if self.active_150_425(arg) or self.dropped_early():
            return
        conn = self.open_data(arg, os.path.getsize(path))
        # A transfer cut short by the client is answered when ABOR comes.
        with open(path, "rb") as f:
            if self.send_data(conn, f):
                self.reply("226 done")

    def do_STOR(self, arg):
        if not self.passive and opts.port_425:
            self.transfer_failed()
            return
        if self.active_150_425(arg) or self.dropped_early():
            return
        conn = self.open_data(arg)
        with open(os.path.join(opts.root, arg.lstrip("/")), "wb") as f:
            got = 0
            while opts.stall_upload is None or got < opts.stall_upload:
                want = 65536 if opts.stall_upload is None else min(65536, opts.stall_upload - got)
                b = conn.recv(want)
                if not b:
                    break
                f.write(b)
                got += len(b)
        if opts.stall_upload is not None and got == opts.stall_upload:
            # The data connection is held open and read no more; the control
            # connection is still watched, and the ABOR that comes is answered
            # (and the data connection closed) in the command loop.
            self.stalled = conn
            select.select([self.request], [], [], 600)
            return
        conn.close()
        self.reply("226 stored")

    def do_LIST(self, arg):
        if not self.passive and opts.port_425:
            self.transfer_failed()
            return
        if self.active_150_425("listing") or self.dropped_early():
            return
        conn = self.open_data("listing")
        if opts.listing:
            with open(opts.listing, "rb") as f:
                body = f.read()
        else:
            body = b""
            for name in sorted(os.listdir(opts.root)):
                size = os.path.getsize(os.path.join(opts.root, name))
                body += b"-rw-r--r--   1 u g %d Jan 02 2024 %s\r\n" % (size, name.encode())
        if opts.listing_fault == "reset":
            conn.sendall(body[:len(body) // 2])
            # An abortive close: the client's next read meets a reset.
            conn.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            conn.close()
            self.reply("426 Connection reset; transfer aborted")
            return
        if opts.listing_fault == "stall":
            conn.sendall(body[:len(body) // 2])
            time.sleep(600)
            return
        conn.sendall(body)
        conn.close()
        self.reply("226 listed")


def main():
    global opts
    ap = argparse.ArgumentParser()
    ap.add_argument("--mode", default="normal",
                    choices=["normal", "silent", "garbage", "overlong", "endless", "mute-after-logon"])
    ap.add_argument("--root", default=".")
    ap.add_argument("--log")
    ap.add_argument("--pwd")
    ap.add_argument("--size")
    ap.add_argument("--opening")
    ap.add_argument("--listing")
    ap.add_argument("--refuse-port", action="store_true")
    ap.add_argument("--refuse-epsv", action="store_true")
    ap.add_argument("--port-425", action="store_true")
    ap.add_argument("--intruder", action="store_true")
    ap.add_argument("--no-data", action="store_true")
    ap.add_argument("--pasv", help="the reply to PASV")
    ap.add_argument("--abor", default="225", choices=["426-226", "225", "226", "500", "none"],
                    help="the replies to ABOR")
    ap.add_argument("--cwd", action="store_true", help="CWD into folders under --root works")
    ap.add_argument("--port-150-425", action="store_true",
                    help="active transfers: 150, then 425 at once")
    ap.add_argument("--trickle", action="store_true", help="downloads send a byte a second")
    ap.add_argument("--listing-fault", choices=["reset", "stall"])
    ap.add_argument("--stall-upload", type=int, metavar="BYTES",
                    help="uploads: read this many bytes, then nothing more")
    ap.add_argument("--auth-plain", action="store_true", help="accept AUTH, then stay plain")
    ap.add_argument("--tls-cert", help="AUTH TLS with this certificate (and --tls-key)")
    ap.add_argument("--tls-key")
    ap.add_argument("--refuse-prot", action="store_true", help="refuse PROT")
    ap.add_argument("--tls-data", choices=["after-150", "before-150"],
                    help="TLS on data connections, the handshake after or before the 150")
    ap.add_argument("--drop-early-data", action="store_true",
                    help="reset a passive data connection with data before the command")
    ap.add_argument("--stateful-tickets", action="store_true",
                    help="TLS sessions kept by the server (OP_NO_TICKET), not in tickets")
    ap.add_argument("--refuse-after-pass", action="store_true",
                    help="530 for commands that came in the same read as PASS")
    opts = ap.parse_args()
    signal.signal(signal.SIGTERM, lambda *_: os._exit(0))

    class Server(socketserver.ThreadingTCPServer):
        daemon_threads = True
        allow_reuse_address = True

    server = Server(("127.0.0.1", 0), Session)
    print("PORT %d" % server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
