#!/usr/bin/python3
"""A small scripted FTP server for the client's fault tests.

It speaks enough FTP to log on, list folders and move files from --root, and
misbehaves as its options say.  Like some real servers it reads ABOR on its
own and drops whatever else arrived with it in the same read.  Every command
line it receives is appended to --log.  Prints "PORT <n>" once it listens on
127.0.0.1.

The knobs, each on its own or together:

  --mode MODE          normal; silent (never answers); garbage, overlong or
                       endless greetings; mute-after-logon
  --late-logon SECS    the answer to PASS comes SECS seconds late
  --pwd REPLY, --size REPLY, --opening REPLY, --pasv REPLY
                       the reply to PWD, SIZE, the opening 150, PASV
  --refuse-port, --refuse-epsv, --port-425, --port-150-425, --intruder,
  --no-data            failing data connection commands and connections
  --abor KIND          how ABOR is answered
  --trickle            downloads send one byte a second
  --stall-upload N     uploads: read N bytes, then nothing more
  --cwd                CWD into folders under --root works
  --listing FILE       every LIST answers with the bytes of FILE
  --listing-fault F    reset (half the listing, then a reset and 426);
                       stall (half, then silence); trickle (the whole
                       listing, one byte every 50 ms, then 226); fail-after
                       (the whole listing, then 451 in place of 226)
  --mlsd               FEAT offers MLSD, and MLSD lists in the facts form
  --names FORM         the root lists the table of hostile names below, in
                       FORM: unix (LIST), dos (LIST in the DOS form) or
                       mlsd (MLSD, with LIST in the unix form beside it)
  --real-times         LIST shows each file's own modification time (UTC), to
                       the minute for the last half year and to the day
                       before, as real servers do; without it every entry
                       shows Jan 02 2024
  --fail-folder NAME   a folder NAME shows in the root's listing, CWD into it
                       works, and its listing is refused with 550 (also
                       for a real folder of that name, at any depth)
  --loop-folder NAME   a folder NAME in the root that holds itself, forever:
                       NAME/NAME/NAME/... each lists NAME (a folder) and
                       file.txt, as a symlink loop on the server would
  --tls-cert F --tls-key F
                       AUTH TLS turns the control connection to TLS, with
                       the certificate (and the intermediates after it in
                       F) whatever its key and signatures
  --auth-plain         AUTH is accepted, then the session stays plain
  --refuse-prot        PROT is refused
  --tls-data HOW       after PROT P data connections are TLS too (with
                       --tls-cert), resuming the control connection's
                       sessions; each logs "DATA TLS resumed" or "DATA TLS
                       full".  after-150: the server's side of the handshake
                       starts once it has sent 150 (as vsftpd does);
                       before-150: at once, the 150 after it; close: as
                       after-150; cut: as after-150, and downloads and
                       listings end with a bare TCP close without the TLS
                       close notification, as an attacker on the path could
                       make them end.  Without this knob data connections
                       stay plain whatever PROT said.
  --stateful-tickets   TLS sessions kept by the server, not in tickets
  --refuse-after-pass  a command that came in the same read as PASS (sent
                       before the logon was answered) is refused with 530
  --max-sessions K     at most K sessions at once: one more is refused, as
                       --too-many says: 421 (the default) with "421 Too many
                       connections" for its greeting, then closed; 530 with
                       "530 Too many users" for its PASS
  --drop-retr K[+]     the K-th RETR the server receives (counted over all
                       sessions; with "+", that one and every later one)
                       closes its session's control connection unanswered,
                       as a connection that breaks
  --drop-reply TEXT    with --drop-retr: the dropped RETR is answered TEXT
  --hang WHERE         transfers (RETR, STOR) hold still: "command", never
                       answered at all; "final", the data moved in full and
                       then no final reply.  Whatever the client sends next
                       (its ABOR) is answered in the command loop.
                       ("421 Service closing"), then the session closed
  --mute-session K:AT  the K-th session (counted over all, the first one
                       being 1) stops answering from AT on: greeting (no
                       greeting at all), pass (the password is never
                       answered) or cwd (the first CWD is never answered);
                       it reads and drops what comes until the client
                       goes, and logs "MUTED AT"
  --case-insensitive   names are matched against --root ignoring case, as
                       servers on Windows or macOS shares do: CWD, RETR,
                       STOR, SIZE, DELE, MKD and listings find "Report.TXT"
                       under "report.txt", and an upload into a file of
                       another case keeps the name it has
  --refuse-stor NAME   an upload into a file named NAME is refused (553)
  --writable           MKD and DELE act on --root (without it MKD is
                       refused and DELE unknown)
  --modify NAME=STAMP  a file named NAME lists with this time
                       (YYYYMMDDHHMMSS, any year 1601 to 30827): as
                       modify=STAMP in MLSD, and as "Mon DD  YYYY" in LIST
                       when the year has four digits; may be given again
  --drop-early-data    a passive data connection on which anything (a TLS
                       handshake) arrives before the transfer command has
                       been taken in is reset, the command answered 150 and
                       no transfer made, as pyftpdlib does
  --set-time FORMS     MDTM answers with a file's own time (UTC), and of the
                       commands that set it the FORMS are taken (mfmt, utime,
                       mdtm, comma-separated; "none" for none), each setting
                       the file's time on disk; FEAT lists MFMT where FORMS
                       has it.  A form not taken is answered 500, MDTM with a
                       time as an MDTM of a file of that whole name would be
  --mdtm REPLY         every MDTM is answered REPLY
  --mlst               FEAT lists MLST, and MLST gives a file's or a folder's
                       facts, its own time as "modify"
  --refuse-rest        REST is refused (502); without it REST n is taken
                       (350) and the next RETR sends from byte n on, the
                       next STOR writes from byte n on (the file cut there)
  --rest-stream        FEAT lists REST STREAM; without it the server takes
                       APPE but does not announce a STOR after REST
  --refuse-stor-restart
                       a STOR after a REST is refused (451), APPE taken, as
                       a server that lists REST STREAM and restarts only
                       downloads
  --grow-on-retr WHEN  the file a RETR names grows by 1000 bytes: before
                       (once the RETR has come, before any data goes: SIZE
                       told the old length) or after (once the RETR has
                       sent the file), as a file that another program
                       writes while a transfer continues it
  --final-first HOW    transfers (RETR, STOR, LIST, MLSD) send their 150 and
                       their final 2xx before the data has moved, as a
                       relay's far side can make them arrive.  connection:
                       the data connection comes a round trip (0.3 s) after
                       the replies; passive, the listener's queue is kept
                       full until then, so the client's connection request
                       is dropped and its retry (a second later) is the one
                       taken.  handshake: the connection is made first, the
                       replies follow, and the TLS handshake (--tls-data)
                       and the data come a round trip after them.  The data
                       moves in a thread of its own while the session goes
                       on; its log line is "LATE DATA <what>" or "LATE DATA
                       FAILED".

The hostile names of --names, each a file whose content is b"hostile " and
its name, unless marked as a folder:
  good.txt            a name with nothing wrong
  ../x  ..\\x  C:\\x  \\x  /etc/x
                      up the tree, a drive, the drive's root, absolute
  a<NUL>b  new<LF>line  cr<CR>name
                      NUL, a line break (two lines on the wire), a CR
  .  ..               folders: the folder itself and its parent
  <ESC>]0;owned<BEL>  <ESC>[2Jclear  <0x9b>31mred  <0xc2 0x9b>31mred
                      a window title, a screen clear, a one-byte CSI raw
                      and in its UTF-8 form
  ..\\up  C:\\up  \\up  folders with backslash names, each holding inner.txt
  sub                 a folder that holds the same table again (no sub)
"""
import argparse
import calendar
import io
import os
import posixpath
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
# Sessions open at once, for --max-sessions; sessions so far, for
# --mute-session; RETRs so far, for --drop-retr.
sessions_lock = threading.Lock()
live_sessions = 0
sessions_seen = 0
retrs = 0
MONTHS = ["Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"]

# (name, is a folder): see the table in the docstring.
HOSTILE_NAMES = [
    ("good.txt", False),
    ("../x", False),
    ("..\\x", False),
    ("C:\\x", False),
    ("\\x", False),
    ("/etc/x", False),
    ("a\x00b", False),
    ("new\nline", False),
    ("cr\rname", False),
    (".", True),
    ("..", True),
    ("\x1b]0;owned\x07", False),
    ("\x1b[2Jclear", False),
    ("\x9b31mred", False),
    ("\xc2\x9b31mred", False),
    ("..\\up", True),
    ("C:\\up", True),
    ("\\up", True),
    ("sub", True),
]
# --final-first: how much later than the replies the data comes.
LATE_DATA_S = 0.3
HOSTILE_FOLDERS = [n for n, d in HOSTILE_NAMES if d and n not in (".", "..")]
HOSTILE_FILES = [n for n, d in HOSTILE_NAMES if not d]
LOOP_FILE = b"a file inside the loop\n"


def stamps():
    """--modify: listed times by file name."""
    return dict(m.split("=", 1) for m in opts.modify)


def set_forms():
    if opts.set_time is None or opts.set_time == "none":
        return []
    return opts.set_time.split(",")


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
                # Whether the client sent more commands behind this one.
                self.more = b"\n" in buf
                if line.upper().startswith(b"ABOR"):
                    dropped, buf = buf, b""
                    if dropped:
                        log(b"DROPPED " + dropped.replace(b"\r\n", b" | ").strip())
                yield line

    def handle(self):
        if opts.log_connections:
            log(b"CONNECTION")
        global live_sessions, sessions_seen
        with sessions_lock:
            live_sessions += 1
            sessions_seen += 1
            self.number = sessions_seen
            self.over = opts.max_sessions is not None and live_sessions > opts.max_sessions
        try:
            if self.over and opts.too_many == "421":
                log(b"REFUSED 421")
                self.reply("421 Too many connections")
                return
            self.serve()
        finally:
            with sessions_lock:
                live_sessions -= 1

    def muted(self, at):
        """--mute-session: whether this session stops answering at this
        point; if so it reads and drops what comes until the client goes."""
        if not opts.mute_session:
            return False
        k, _, where = opts.mute_session.partition(":")
        if self.number != int(k) or where != at:
            return False
        log(b"MUTED " + at.encode())
        self.request.settimeout(600)
        try:
            while self.request.recv(4096):
                pass
        except OSError:
            pass
        return True

    def serve(self):
        mode = opts.mode
        if self.muted("greeting"):
            return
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
        self.prot = None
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
            if verb in ("PASS", "CWD") and self.muted(verb.lower()):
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
            # Security level 0: the server shows whatever certificate it is
            # given, weak keys and SHA-1 or MD5 signatures included; what to
            # make of it is the client's business.
            context.set_ciphers("DEFAULT:@SECLEVEL=0")
            context.load_cert_chain(opts.tls_cert, opts.tls_key)
            if opts.stateful_tickets:
                context.options |= ssl.OP_NO_TICKET
            self.tls = context  # data connections resume its sessions
            try:
                self.request = context.wrap_socket(self.request, server_side=True)
            except (ssl.SSLError, OSError):
                return False  # the client ended the handshake (it refused the certificate)
        else:
            self.reply("534 no TLS here")

    def do_PBSZ(self, arg):
        self.reply("200 PBSZ=0")

    def do_PROT(self, arg):
        if opts.refuse_prot:
            self.reply("534 no protected data here")
            return
        self.prot = arg.strip().upper()
        self.reply("200 PROT " + arg)

    def do_USER(self, arg):
        self.reply("331 password please")

    def do_PASS(self, arg):
        if self.over:
            log(b"REFUSED 530")
            self.reply("530 Too many users")
            return
        if opts.late_logon:
            time.sleep(opts.late_logon)
        self.reply("230 in")

    def do_FEAT(self, arg):
        extra = (" MLSD\r\n" if opts.mlsd else "") + (" MFMT\r\n" if "mfmt" in set_forms() else "") \
            + (" MLST modify*;size*;type*;\r\n" if opts.mlst else "") \
            + (" REST STREAM\r\n" if opts.rest_stream else "")
        self.reply("211-Features:\r\n SIZE\r\n%s211 End" % extra)

    # File times: asked for with MDTM or MLST, set with the forms of
    # --set-time.
    def disk_path(self, arg):
        return os.path.join(opts.root, *self.parts(arg))

    def do_MDTM(self, arg):
        if opts.mdtm:
            self.reply(opts.mdtm)
            return
        if opts.set_time is None:
            self.reply("502 not here")
            return
        when, _, name = arg.partition(" ")
        if "mdtm" in set_forms() and len(when) == 14 and when.isdigit() and name:
            self.set_time(when, name, "213 File modification time set.")
            return
        path = self.disk_path(arg)
        if not os.path.isfile(path):
            self.reply("550 Could not get file modification time.")
            return
        self.reply("213 " + time.strftime("%Y%m%d%H%M%S", time.gmtime(os.path.getmtime(path))))

    def do_MFMT(self, arg):
        if "mfmt" not in set_forms():
            self.reply("500 Unknown command.")
            return
        when, _, name = arg.partition(" ")
        self.set_time(when, name, None)

    def do_SITE(self, arg):
        sub, _, rest = arg.partition(" ")
        if sub.upper() != "UTIME" or "utime" not in set_forms():
            self.reply("500 Unknown SITE command.")
            return
        when, _, name = rest.partition(" ")
        self.set_time(when, name, "200 UTIME ok")

    def set_time(self, when, name, answer):
        path = self.disk_path(name)
        try:
            t = calendar.timegm(time.strptime(when, "%Y%m%d%H%M%S"))
        except ValueError:
            self.reply("501 Bad time")
            return
        if not os.path.exists(path):
            self.reply("550 No such file")
            return
        os.utime(path, (t, t))
        kept = time.strftime("%Y%m%d%H%M%S", time.gmtime(os.path.getmtime(path)))
        self.reply(answer or "213 Modify=%s; %s" % (kept, name))

    def do_MLST(self, arg):
        if not opts.mlst:
            self.reply("500 Unknown command.")
            return
        path = self.disk_path(arg)
        if not os.path.exists(path):
            self.reply("550 No such entry")
            return
        kind = "dir" if os.path.isdir(path) else "file"
        modify = time.strftime("%Y%m%d%H%M%S", time.gmtime(os.path.getmtime(path)))
        self.reply("250-Listing %s\r\n modify=%s;size=%d;type=%s; %s\r\n250 End"
                   % (arg, modify, os.path.getsize(path), kind, arg))

    def do_REST(self, arg):
        if opts.refuse_rest:
            self.reply("502 REST not here")
            return
        try:
            self.restart = int(arg)
        except ValueError:
            self.reply("501 bad offset")
            return
        self.reply("350 Restarting at %d" % self.restart)

    def take_restart(self):
        """The offset of a REST before this transfer (0 without one)."""
        offset, self.restart = getattr(self, "restart", 0), 0
        return offset

    def grow(self, path):
        with open(path, "ab") as f:
            f.write(b"+" * 1000)
        log(b"GREW " + os.path.basename(path).encode("latin-1"))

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
        parts = self.parts(arg)
        virtual = self.virtual(parts) is not None or self.refused(parts)
        path = self.on_disk(parts)
        if virtual or (opts.cwd and os.path.isdir(path)):
            self.cwd = "/" + "/".join(parts)
            self.reply("250 ok")
        else:
            self.reply("550 no")

    # The folders and files that the knobs make up, beside those on disk.
    # A folder's path is the list of its names under the root.

    def on_disk(self, parts):
        """The path under --root that the names parts lead to: as they are,
        or with --case-insensitive each matched to an entry that differs
        only in case (a name with no such entry stays as given)."""
        path = opts.root
        for p in parts:
            if opts.case_insensitive and not os.path.exists(os.path.join(path, p)):
                try:
                    same = [n for n in sorted(os.listdir(path)) if n.casefold() == p.casefold()]
                except OSError:
                    same = []
                if same:
                    p = same[0]
            path = os.path.join(path, p)
        return path

    def file_path(self, arg):
        """The file a transfer names: from --root whatever the current
        folder (the tests give paths from the root)."""
        return self.on_disk([p for p in arg.split("/") if p])

    def parts(self, arg):
        """The folder or file arg names, relative to the current folder."""
        path = posixpath.normpath(posixpath.join(self.cwd, arg)) if arg else self.cwd
        return [p for p in path.split("/") if p]

    def refused(self, parts):
        return bool(opts.fail_folder and parts and parts[-1] == opts.fail_folder)

    def virtual(self, parts):
        """The entries of a made-up folder as (name, is a folder, size);
        None when parts is no such folder."""
        def sized(name):
            return len(b"hostile " + name.encode("latin-1"))
        if opts.names and (not parts or parts == ["sub"]):
            return [(n, d, 0 if d else sized(n)) for n, d in HOSTILE_NAMES
                    if not (parts and n == "sub")]
        if opts.names and len(parts) == 1 and parts[0] in HOSTILE_FOLDERS:
            return [("inner.txt", False, sized("inner.txt"))]
        if opts.loop_folder and parts and all(p == opts.loop_folder for p in parts):
            return [(opts.loop_folder, True, 0), ("file.txt", False, len(LOOP_FILE))]
        return None

    def content(self, arg):
        """The bytes of a file the knobs make up; None for any other."""
        name = posixpath.basename(arg)
        folder = self.parts(posixpath.dirname(arg))
        loop = opts.loop_folder
        if loop and folder and all(p == loop for p in folder):
            return LOOP_FILE if name == "file.txt" else None
        if opts.names:
            if arg in HOSTILE_FILES:  # a name that itself holds a "/"
                return b"hostile " + arg.encode("latin-1")
            inside = self.virtual(folder)
            if inside is not None and (name, False) in [(n, d) for n, d, _ in inside]:
                return b"hostile " + name.encode("latin-1")
        return None

    def entries(self, parts):
        """The entries of the folder parts as (name, is a folder, size);
        None when there is no such folder."""
        found = self.virtual(parts)
        if found is None:
            path = self.on_disk(parts)
            if not os.path.isdir(path):
                return None
            found = []
            for name in sorted(os.listdir(path)):
                full = os.path.join(path, name)
                folder = os.path.isdir(full)
                found.append((name, folder, 0 if folder else os.path.getsize(full)))
        if not parts:
            for extra in (opts.fail_folder, opts.loop_folder):
                if extra and extra not in [n for n, _, _ in found]:
                    found.append((extra, True, 0))
        return found

    def do_MKD(self, arg):
        path = self.file_path(arg)
        if not opts.writable:
            self.reply("550 not allowed here")
        elif os.path.exists(path):
            self.reply("550 already there")
        else:
            os.mkdir(path)
            self.reply('257 "%s" created' % arg)

    def do_DELE(self, arg):
        path = self.file_path(arg)
        if not opts.writable:
            self.reply("502 not here")
        elif os.path.isfile(path):
            os.remove(path)
            self.reply("250 deleted")
        else:
            self.reply("550 no such file")

    def do_SIZE(self, arg):
        if opts.size:
            self.reply(opts.size)
            return
        made = self.content(arg)
        if made is not None:
            self.reply("213 %d" % len(made))
            return
        path = self.file_path(arg)
        if os.path.isfile(path):
            self.reply("213 %d" % os.path.getsize(path))
        else:
            self.reply("550 no such file")

    def port_refused(self):
        """--refuse-port, or --refuse-port-after N once N were taken."""
        if opts.refuse_port:
            return True
        if opts.refuse_port_after is None:
            return False
        self.ports_taken = getattr(self, "ports_taken", 0) + 1
        return self.ports_taken > opts.refuse_port_after

    def port_taken(self, what):
        # --port-reply-late: with the transfer's command sent behind the
        # PORT, its 150 goes out first and the 200 after it, as a server
        # does that confirms a PORT only once it has connected.
        if opts.port_reply_late and self.more:
            self.late_port_reply = "200 %s ok" % what
        else:
            self.reply("200 %s ok" % what)

    def do_PORT(self, arg):
        if self.port_refused():
            self.active = None
            self.reply("500 PORT refused")
            return
        n = arg.split(",")
        self.active = (".".join(n[:4]), int(n[4]) * 256 + int(n[5]))
        self.port_taken("PORT")

    def do_EPRT(self, arg):
        if self.port_refused():
            self.active = None
            self.reply("500 EPRT refused")
            return
        parts = arg.split(arg[0])
        self.active = (parts[2], int(parts[3]))
        self.port_taken("EPRT")

    def listen(self):
        s = socket.socket()
        s.bind(("127.0.0.1", 0))
        self.free_queue = None
        if opts.final_first == "connection":
            # A queue of no room, filled by a connection of our own: the
            # kernel drops the client's connection request until the filler
            # is taken, and the client's connection completes with its
            # retry, as one through a slow relay completes late.
            s.listen(0)
            filler = socket.create_connection(s.getsockname())
            select.select([s], [], [], 2)
            self.free_queue = self.queue_freer(s, filler)
        else:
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

    def queue_freer(self, listener, filler):
        """Takes the filler out of listener's queue, once: when the late
        data is due, or two seconds on for a client that waits for its
        connection before it sends the transfer's command."""
        lock = threading.Lock()
        done = []

        def free():
            with lock:
                if done:
                    return
                done.append(True)
                try:
                    taken, _ = listener.accept()
                    taken.close()
                except OSError:
                    pass
                filler.close()

        timer = threading.Timer(2.0, free)
        timer.daemon = True
        timer.start()
        return free

    def final_first(self, what, size, verdict, serve):
        """--final-first: the 150 and the verdict now, the data later (see
        the option); serve(conn) moves the data, in a thread of its own."""
        listener, self.passive = self.passive, None
        free_queue, self.free_queue = getattr(self, "free_queue", None), None
        active = self.active

        def connect():
            if listener:
                if free_queue:
                    free_queue()  # room in the queue for the client's retry
                listener.settimeout(10)
                conn, _ = listener.accept()
            else:
                conn = socket.create_connection(active, timeout=10)
            conn.settimeout(None)
            return conn

        first = connect() if opts.final_first == "handshake" else None
        # In one write: the two arrive together.
        self.send(self.opening_line(what, size) + "\r\n" + verdict + "\r\n")

        def deliver(conn):
            try:
                time.sleep(LATE_DATA_S)
                if conn is None:
                    conn = connect()
                serve(self.secure(conn))
            except (OSError, ValueError):
                log(b"LATE DATA FAILED")
            finally:
                if listener:
                    listener.close()

        threading.Thread(target=deliver, args=(first,), daemon=True).start()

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

    def end_sending(self, conn):
        """Ends a download's or listing's data connection: over TLS with the
        close notification, or (--tls-data cut) with a bare TCP close that
        leaves it out."""
        if isinstance(conn, ssl.SSLSocket):
            if opts.tls_data == "cut":
                # shutdown() on an SSL socket drops the TLS layer first: the
                # peer sees the end of the TCP stream and nothing else.
                conn.shutdown(socket.SHUT_RDWR)
            else:
                try:
                    conn.unwrap()
                except (OSError, ValueError):
                    pass
        conn.close()
    def secure(self, conn):
        if not (opts.tls_data and self.tls and self.prot == "P"):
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
        self.send_opening(what, size)
        late = getattr(self, "late_port_reply", None)
        if late:
            self.late_port_reply = None
            self.reply(late)

    def send_opening(self, what, size=None):
        self.reply(self.opening_line(what, size))

    def opening_line(self, what, size=None):
        if opts.opening:
            return opts.opening
        if size is not None:
            return "150 Opening BINARY connection for %s (%d bytes)" % (what, size)
        return "150 Opening BINARY connection for " + what

    def no_data_address(self):
        # After a refused PORT the client has named no address: as servers
        # do, the transfer is refused rather than sent anywhere.
        if self.passive or self.early or self.active:
            return False
        self.reply("425 Use PORT or PASV first")
        return True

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
        except OSError:
            conn.close()
            return False
        self.end_sending(conn)
        return True

    def late_send(self, conn, f, what):
        with f:
            if self.send_data(conn, f):
                log(b"LATE DATA " + what.encode("latin-1"))
            else:
                log(b"LATE DATA FAILED")

    def late_store(self, conn, what):
        """Whatever still comes after the verdict is kept, as a server that
        confirmed too soon would keep it."""
        with open(os.path.join(opts.root, what.lstrip("/")), "wb") as f:
            while True:
                b = conn.recv(65536)
                if not b:
                    break
                f.write(b)
        conn.close()
        log(b"LATE DATA " + what.encode("latin-1"))

    def do_RETR(self, arg):
        global retrs
        if opts.drop_retr:
            with sessions_lock:
                retrs += 1
                n = retrs
            k = int(opts.drop_retr.rstrip("+"))
            if n == k or (opts.drop_retr.endswith("+") and n > k):
                log(b"DROPPED SESSION")
                if opts.drop_reply:
                    self.reply(opts.drop_reply)
                self.request.close()
                return False
        if self.hung("command"):
            return
        made = self.content(arg)
        if made is not None and opts.final_first:
            self.final_first(arg, len(made), "226 done",
                             lambda conn: self.late_send(conn, io.BytesIO(made), arg))
            return
        if made is not None:
            conn = self.open_data(arg, len(made))
            if self.send_data(conn, io.BytesIO(made)) and not self.hung("final"):
                self.reply("226 done")
            return
        path = self.file_path(arg)
        if not os.path.isfile(path):
            self.reply("550 no such file")
            return
        if not self.passive and opts.port_425:
            self.transfer_failed()
            return
        if self.no_data_address() or self.active_150_425(arg) or self.dropped_early():
            return
        offset = self.take_restart()
        if opts.grow_on_retr == "before":
            self.grow(path)
        if opts.final_first:
            def opened():
                f = open(path, "rb")
                f.seek(offset)
                return f
            self.final_first(arg, os.path.getsize(path) - offset, "226 done",
                             lambda conn: self.late_send(conn, opened(), arg))
            return
        conn = self.open_data(arg, os.path.getsize(path) - offset)
        # A transfer cut short by the client is answered when ABOR comes.
        with open(path, "rb") as f:
            f.seek(offset)
            if self.send_data(conn, f) and not self.hung("final"):
                self.reply("226 done")
                if opts.grow_on_retr == "after":
                    self.grow(path)

    def do_APPE(self, arg):
        self.do_STOR(arg, append=True)

    def hung(self, where):
        """With --hang WHERE: holds the transfer's reply back until the
        client sends something or leaves."""
        if opts.hang != where:
            return False
        log(b"HUNG " + where.encode())
        select.select([self.request], [], [], 600)
        return True

    def do_STOR(self, arg, append=False):
        if self.hung("command"):
            return
        offset = self.take_restart()
        if opts.refuse_stor and posixpath.basename(arg) == opts.refuse_stor:
            self.reply("553 not allowed")
            return
        if offset and opts.refuse_stor_restart:
            self.reply("451 Restart not permitted, try APPE")
            return
        if not self.passive and opts.port_425:
            self.transfer_failed()
            return
        if self.no_data_address() or self.active_150_425(arg) or self.dropped_early():
            return
        if opts.final_first:
            self.final_first(arg, None, "226 stored", lambda conn: self.late_store(conn, arg))
            return
        conn = self.open_data(arg)
        path = self.file_path(arg)
        if append or offset:
            f = open(path, "ab" if append else "r+b")
            if not append:
                f.seek(offset)
                f.truncate()
        else:
            f = open(path, "wb")
        with f:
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
        if isinstance(conn, ssl.SSLSocket):
            try:
                conn.unwrap()  # the client's close came; ours answers it
            except (OSError, ValueError):
                pass
        conn.close()
        if not self.hung("final"):
            self.reply("226 stored")

    def listing_line(self, name, folder, size, form, mtime=None):
        n = name.encode("latin-1")
        if mtime is not None and form == "unix":
            t = time.gmtime(mtime)
            recent = abs(time.time() - mtime) < 180 * 86400
            when = time.strftime("%b %d %H:%M" if recent else "%b %d  %Y", t).encode()
            kind = b"d" if folder else b"-"
            return b"%srw-r--r--   1 u g %d %s %s\r\n" % (kind, size, when, n)
        stamp = None if folder else stamps().get(name)
        if form == "mlsd":
            return b"type=%s;size=%d;modify=%s; %s\r\n" % (
                b"dir" if folder else b"file", size, (stamp or "20240102100000").encode(), n)
        if stamp and len(stamp) == 14 and form == "unix":
            when = "%s %s  %s" % (MONTHS[int(stamp[4:6]) - 1], stamp[6:8], stamp[:4])
            return b"-rw-r--r--   1 u g %d %s %s\r\n" % (size, when.encode(), n)
        if form == "dos":
            if folder:
                return b"01-02-24  10:00AM       <DIR>          %s\r\n" % n
            return b"01-02-24  10:00AM       %14d %s\r\n" % (size, n)
        if folder:
            return b"drwxr-xr-x   2 u g 4096 Jan 02 2024 %s\r\n" % n
        return b"-rw-r--r--   1 u g %d Jan 02 2024 %s\r\n" % (size, n)

    def do_LIST(self, arg):
        self.list_folder(arg, "dos" if opts.names == "dos" else "unix")

    def do_MLSD(self, arg):
        if not opts.mlsd:
            self.reply("502 not here")
            return
        self.list_folder(arg, "mlsd")

    def list_folder(self, arg, form):
        if not self.passive and opts.port_425:
            self.transfer_failed()
            return
        # Options ("-la") and a name pattern are not folders: the folder
        # listed is the one the rest names, or the current one.
        arg = "" if arg.startswith("-") else arg
        if "*" in arg or "?" in arg:
            arg = posixpath.dirname(arg)
        parts = self.parts(arg)
        if self.refused(parts):
            self.reply("550 Permission denied")
            return
        if self.no_data_address() or self.active_150_425("listing") or self.dropped_early():
            return
        if opts.listing:
            with open(opts.listing, "rb") as f:
                body = f.read()
        else:
            found = self.entries(parts)
            if found is None:
                self.reply("550 No such folder")
                return
            def mtime(name):
                path = os.path.join(self.on_disk(parts), name)
                if opts.real_times and self.virtual(parts) is None and os.path.exists(path):
                    return os.path.getmtime(path)
                return None
            body = b"".join(self.listing_line(n, d, size, form, mtime(n)) for n, d, size in found)
        if opts.final_first:
            def send(conn):
                conn.sendall(body)
                self.end_sending(conn)
                log(b"LATE DATA listing")
            self.final_first("listing", None, "226 listed", send)
            return
        conn = self.open_data("listing")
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
        try:
            if opts.listing_fault == "trickle":
                for i in range(len(body)):
                    conn.sendall(body[i:i + 1])
                    time.sleep(0.05)
            else:
                conn.sendall(body)
        except OSError:
            conn.close()  # the client gave up; its ABOR is answered in the command loop
            return
        self.end_sending(conn)
        if opts.listing_fault == "fail-after":
            self.reply("451 Local error in processing the listing")
        else:
            self.reply("226 listed")


def main():
    global opts
    ap = argparse.ArgumentParser()
    ap.add_argument("--mode", default="normal",
                    choices=["normal", "silent", "garbage", "overlong", "endless", "mute-after-logon"])
    ap.add_argument("--root", default=".")
    ap.add_argument("--log")
    ap.add_argument("--log-connections", action="store_true",
                    help="a line CONNECTION in the log for every control connection")
    ap.add_argument("--pwd")
    ap.add_argument("--size")
    ap.add_argument("--opening")
    ap.add_argument("--listing")
    ap.add_argument("--refuse-port", action="store_true")
    ap.add_argument("--refuse-epsv", action="store_true")
    ap.add_argument("--refuse-port-after", type=int, metavar="N",
                    help="take N PORT or EPRT commands, refuse every later one")
    ap.add_argument("--port-reply-late", action="store_true",
                    help="a PORT with the transfer's command behind it is confirmed after that "
                         "command's 150")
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
    ap.add_argument("--listing-fault", choices=["reset", "stall", "trickle", "fail-after"])
    ap.add_argument("--late-logon", type=float, metavar="SECONDS",
                    help="answer PASS this many seconds late")
    ap.add_argument("--mlsd", action="store_true", help="offer and serve MLSD")
    ap.add_argument("--names", choices=["unix", "dos", "mlsd"],
                    help="the root lists the hostile names in this form")
    ap.add_argument("--real-times", action="store_true",
                    help="LIST shows the files' own times, as real servers do")
    ap.add_argument("--fail-folder", metavar="NAME", help="listing a folder NAME is refused")
    ap.add_argument("--loop-folder", metavar="NAME", help="a folder NAME that holds itself")
    ap.add_argument("--stall-upload", type=int, metavar="BYTES",
                    help="uploads: read this many bytes, then nothing more")
    ap.add_argument("--auth-plain", action="store_true", help="accept AUTH, then stay plain")
    ap.add_argument("--tls-cert", help="AUTH TLS with this certificate (and --tls-key)")
    ap.add_argument("--tls-key")
    ap.add_argument("--refuse-prot", action="store_true", help="refuse PROT")
    ap.add_argument("--tls-data", choices=["after-150", "before-150", "close", "cut"],
                    help="TLS on data connections: when its handshake runs, how downloads end")
    ap.add_argument("--final-first", choices=["connection", "handshake"],
                    help="150 and the final 2xx before the data connection or its handshake")
    ap.add_argument("--drop-early-data", action="store_true",
                    help="reset a passive data connection with data before the command")
    ap.add_argument("--stateful-tickets", action="store_true",
                    help="TLS sessions kept by the server (OP_NO_TICKET), not in tickets")
    ap.add_argument("--refuse-after-pass", action="store_true",
                    help="530 for commands that came in the same read as PASS")
    ap.add_argument("--max-sessions", type=int, metavar="K",
                    help="at most K sessions at once; one more is refused")
    ap.add_argument("--too-many", choices=["421", "530"], default="421",
                    help="how a session over --max-sessions is refused: at its greeting or PASS")
    ap.add_argument("--refuse-rest", action="store_true", help="REST is refused")
    ap.add_argument("--rest-stream", action="store_true", help="FEAT lists REST STREAM")
    ap.add_argument("--refuse-stor-restart", action="store_true",
                    help="a STOR after REST is refused")
    ap.add_argument("--grow-on-retr", choices=["before", "after"],
                    help="the file a RETR names grows before its data or after it")
    ap.add_argument("--drop-retr", metavar="K[+]",
                    help="the K-th RETR (K+: and every later one) closes its session")
    ap.add_argument("--drop-reply", metavar="TEXT",
                    help="with --drop-retr: the reply sent before the session is closed")
    ap.add_argument("--hang", choices=["command", "final"],
                    help="transfers are never answered, or get no final reply")
    ap.add_argument("--mute-session", metavar="K:AT",
                    help="the K-th session answers nothing from AT on (greeting, pass, cwd)")
    ap.add_argument("--case-insensitive", action="store_true",
                    help="names match the files under --root ignoring case")
    ap.add_argument("--writable", action="store_true", help="MKD and DELE act on --root")
    ap.add_argument("--refuse-stor", metavar="NAME", help="refuse uploads into a file NAME")
    ap.add_argument("--modify", action="append", default=[], metavar="NAME=STAMP",
                    help="the listed time of the file NAME (YYYYMMDDHHMMSS)")
    ap.add_argument("--set-time", metavar="FORMS",
                    help="MDTM tells files' times; the forms (mfmt,utime,mdtm or none) set them")
    ap.add_argument("--mdtm", metavar="REPLY", help="the reply to every MDTM")
    ap.add_argument("--mlst", action="store_true", help="offer and answer MLST")
    opts = ap.parse_args()
    if opts.names == "mlsd":
        opts.mlsd = True
    signal.signal(signal.SIGTERM, lambda *_: os._exit(0))

    class Server(socketserver.ThreadingTCPServer):
        daemon_threads = True
        allow_reuse_address = True

    server = Server(("127.0.0.1", 0), Session)
    print("PORT %d" % server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
