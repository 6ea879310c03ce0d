#!/usr/bin/python3
"""The tarvo host driven in a pseudo-terminal, as a person uses it: line
editing and history, Tab completion of remote names, Ctrl-C in the middle of
a download and at the prompt, Ctrl-D; and against the project's hostile
server: names that would lead out of the target folder, names and folders
that would act on the terminal, waits that only Ctrl-C ends, folders that
cannot be listed or loop.

Usage: host_pty_test.py [--wine] TARVO_BINARY [unittest arguments...]
With --wine the Windows build of the host runs under Wine, in the same
terminal: its console's Ctrl-C handler, reconnect and temporary names.
Each test starts its own loopback servers (pyftpdlib in a thread of this
process, or a server of tests/servers/ in a process of its own, on a free
port) and its own temporary folders.
"""
import errno
import fcntl
import hashlib
import os
import pty
import re
import resource
import select
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import termios
import threading
import time
import unittest

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler, ThrottledDTPHandler
from pyftpdlib.servers import FTPServer
import logging

TARVO = None  # the command that runs the host
RAW_RETURN = False
WINE = False
SERVERS = os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, "servers")
PROMPT = rb"tarvo> "
# How long the terminal is watched for what a step must show: a step that
# shows it sooner goes on at once, so this only has to outlast a busy machine.
WAIT = 60
# The bound for "soon after Ctrl-C", far below what the faults it catches take.
PROMPTLY = 20
ESCAPES = re.compile(rb"\x1b(\[[0-9;?]*[ -/]*[@-~]|[()][0-9A-Za-z]|[=>])")
# Settings that a host run through Wine needs.
PASS_ENV = ("WINEPREFIX", "WINEDEBUG", "WINEARCH", "WINEDLLOVERRIDES", "DISPLAY")


class Server:
    """A loopback FTP server over root; downloads from it are throttled to
    rate bytes a second when rate is given."""

    def __init__(self, root, rate=None, passive_only=False):
        auth = DummyAuthorizer()
        auth.add_user("tester", "s3cret", root, perm="elradfmwMT")

        class Handler(FTPHandler):
            pass

        if passive_only:
            # pyftpdlib's own active connections stall now and then when
            # several sessions open them at once.
            Handler.proto_cmds = {k: v for k, v in FTPHandler.proto_cmds.items()
                                  if k not in ("PORT", "EPRT")}

        Handler.authorizer = auth
        Handler.auth_failed_timeout = 0.1
        if rate:
            class Slow(ThrottledDTPHandler):
                pass
            Slow.write_limit = rate
            Handler.dtp_handler = Slow
        self.server = FTPServer(("127.0.0.1", 0), Handler)
        self.port = self.server.socket.getsockname()[1]
        self.thread = threading.Thread(target=self.server.serve_forever,
                                       kwargs={"timeout": 0.1}, daemon=True)
        self.thread.start()

    def url(self):
        return "ftp://tester@127.0.0.1:%d/" % self.port

    def stop(self):
        self.server.close_all()
        self.thread.join(5)


class Program:
    """A server of tests/servers/ in a process of its own, on the port it
    prints."""

    def __init__(self, script, *args):
        self.proc = subprocess.Popen(["/usr/bin/python3", os.path.join(SERVERS, script)] + list(args),
                                     stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                     start_new_session=True)
        r, _, _ = select.select([self.proc.stdout], [], [], WAIT)
        line = self.proc.stdout.readline() if r else b""
        m = re.match(rb"PORT (\d+)", line)
        if not m:
            self.stop()
            raise AssertionError("%s did not start" % script)
        self.port = int(m.group(1))

    def url(self, user="tester@"):
        return "ftp://%s127.0.0.1:%d/" % (user, self.port)

    def stop(self):
        if self.proc.poll() is None:
            os.killpg(self.proc.pid, signal.SIGTERM)
            try:
                self.proc.wait(5)
            except subprocess.TimeoutExpired:
                os.killpg(self.proc.pid, signal.SIGKILL)
                self.proc.wait()
        self.proc.stdout.close()


class Host:
    """The host in a pseudo-terminal of its own; with args it runs them
    (tarvo -c ..., tarvo pack ...) instead of the interactive shell."""

    def __init__(self, cwd, home, extra_env=None, args=(), core_limit=None):
        env = {
            "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
            "HOME": home,
            "XDG_STATE_HOME": os.path.join(home, "state"),
            "TERM": "xterm",
            "TARVO_PASSWORD": "s3cret",
        }
        env.update(extra_env or {})
        env = {k: v for k, v in env.items() if v is not None}
        for name in PASS_ENV:
            if name in os.environ:
                env[name] = os.environ[name]
        self.pid, self.fd = pty.fork()
        if self.pid == 0:
            # Wide enough that no line of a test wraps (Wine's console
            # breaks lines at the terminal's width).
            fcntl.ioctl(0, termios.TIOCSWINSZ, struct.pack("HHHH", 40, 1000, 0, 0))
            if core_limit is not None:
                hard = resource.getrlimit(resource.RLIMIT_CORE)[1]
                resource.setrlimit(resource.RLIMIT_CORE, (min(core_limit, hard), hard))
            if RAW_RETURN:
                # Wine's console reads the terminal byte by byte and takes
                # Return as the carriage return the key sends.
                attrs = termios.tcgetattr(0)
                attrs[0] &= ~termios.ICRNL
                termios.tcsetattr(0, termios.TCSANOW, attrs)
            os.chdir(cwd)
            os.execve(TARVO[0], TARVO + list(args), env)
        self.seen = b""  # everything read so far
        self.mark = 0  # where the next expect starts looking

    def send(self, data):
        os.write(self.fd, data if isinstance(data, bytes) else data.encode())

    def _read(self, timeout):
        r, _, _ = select.select([self.fd], [], [], timeout)
        if not r:
            return False
        try:
            chunk = os.read(self.fd, 65536)
        except OSError as e:
            if e.errno == errno.EIO:
                return None
            raise
        if not chunk:
            return None
        self.seen += chunk
        return True

    def expect(self, pattern, timeout=WAIT):
        """Waits for pattern (bytes regex) after the mark; moves the mark
        past it and returns the match."""
        rx = re.compile(pattern)
        end = time.monotonic() + timeout
        while True:
            m = rx.search(self.text(), self.mark)
            if m:
                self.mark = m.end()
                return m
            left = end - time.monotonic()
            if left <= 0 or self._read(left) is None:
                raise AssertionError("%r not seen; the terminal showed:\n%s" % (
                    pattern, self.text()[self.mark:].decode(errors="replace")))

    def text(self):
        """What was shown, without the terminal's control sequences (cursor
        moves, colours), which differ between line editors and consoles."""
        forward = re.sub(rb"\x1b\[(\d*)C", lambda m: b" " * int(m.group(1) or 1), self.seen)
        # Wine's console ends its lines with CR CR LF.
        return ESCAPES.sub(b"", forward).replace(b"\r\r\n", b"\r\n")

    def command(self, line, timeout=WAIT):
        """Runs a line at the prompt; back at the prompt, ready for keys."""
        self.editing()
        self.send(line + "\r")
        m = self.expect(PROMPT, timeout)
        self.editing()
        return m

    def editing(self, timeout=WAIT):
        """Waits until the line editor has taken the terminal over from its
        line discipline: a key that comes while the two change places (the
        prompt already shown) can be lost.  The master side of a pty shows
        the settings of its terminal.  Wine's console keeps its terminal
        raw throughout."""
        end = time.monotonic() + timeout
        while not WINE and termios.tcgetattr(self.fd)[3] & termios.ICANON:
            if time.monotonic() > end:
                raise AssertionError("the line editor did not take the terminal")
            self._read(0.01)

    def wait(self, timeout=WAIT):
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            pid, status = os.waitpid(self.pid, os.WNOHANG)
            if pid:
                self.pid = 0
                return os.waitstatus_to_exitcode(status)
            self._read(0.05)
        raise AssertionError("the host did not end")

    def kill(self):
        if self.pid:
            os.kill(self.pid, signal.SIGKILL)
            os.waitpid(self.pid, 0)
            self.pid = 0
        os.close(self.fd)


def digest(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def memory_holds(pid, needle):
    """How often needle is in the memory of process pid (every region that
    can be read)."""
    count = 0
    with open("/proc/%d/maps" % pid) as maps, open("/proc/%d/mem" % pid, "rb", 0) as mem:
        for line in maps:
            fields = line.split()
            if "r" not in fields[1] or line.rstrip().endswith(("[vvar]", "[vsyscall]")):
                continue
            start, end = (int(x, 16) for x in fields[0].split("-"))
            try:
                mem.seek(start)
                count += mem.read(end - start).count(needle)
            except (OSError, ValueError, OverflowError):
                pass
    return count


def core_limit(pid):
    """The soft limit of core dumps of process pid, as /proc shows it."""
    with open("/proc/%d/limits" % pid) as f:
        for line in f:
            if line.startswith("Max core file size"):
                return line.split()[4]
    raise AssertionError("no core limit")


class HostInTerminal(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="tarvo-pty-")
        self.root = os.path.join(self.tmp, "server")
        self.work = os.path.join(self.tmp, "work")
        self.home = os.path.join(self.tmp, "home")
        for d in (self.root, self.work, self.home):
            os.mkdir(d)
        self.server = None
        self.host = None

    def tearDown(self):
        if self.host:
            self.host.kill()
        if self.server:
            self.server.stop()
        shutil.rmtree(self.tmp, ignore_errors=True)

    def start(self, rate=None, passive_only=False, **kw):
        self.server = Server(self.root, rate, passive_only)
        self.host = Host(self.work, self.home, **kw)
        self.host.expect(PROMPT)
        self.host.editing()
        return self.host

    def test_up_arrow_recalls_the_last_command_and_history_is_kept(self):
        h = self.start()
        h.command("lpwd")
        h.send("\x1b[A")  # Up: the last line comes back for editing
        h.send("\r")
        h.expect(re.escape(self.work.encode()) + b"\r\n" + PROMPT)
        self.assertEqual(h.text().count(self.work.encode() + b"\r\n"), 2)
        h.send("\x04")  # Ctrl-D at an empty prompt leaves
        self.assertEqual(h.wait(), 0)
        with open(os.path.join(self.home, "state", "tarvo", "history"), "rb") as f:
            self.assertIn(b"lpwd", f.read())
        # A new session starts with that history.
        h.kill()
        self.host = h = Host(self.work, self.home)
        h.expect(PROMPT)
        h.send("\x1b[A\r")
        h.expect(re.escape(self.work.encode()) + b"\r\n" + PROMPT)

    def test_left_arrow_edits_the_line_instead_of_naming_a_file(self):
        h = self.start()
        with open(os.path.join(self.work, "plan.txt"), "wb") as f:
            f.write(b"plan")
        # Typed "lls plan.tx", two steps left, an insertion: "lls planX.tx"
        # would be wrong; the line edited is "lls pla.txt" -> fixed to plan.
        h.send("lls pla.txt")
        h.send("\x1b[D\x1b[D\x1b[D\x1b[D")  # back over ".txt"
        h.send("n\r")
        h.expect(rb"-\s+4  plan\.txt")
        h.expect(PROMPT)
        self.assertEqual(sorted(os.listdir(self.work)), ["plan.txt"])

    def test_tab_completes_commands_and_remote_names(self):
        data = os.urandom(5000)
        with open(os.path.join(self.root, "report-2026.bin"), "wb") as f:
            f.write(data)
        os.mkdir(os.path.join(self.root, "archive"))
        h = self.start()
        h.command("open " + self.server.url())
        # What the terminal shows while completing is cursor movement; what
        # counts is the line that runs.
        h.send("he\t")
        h.send("mg\t\r")
        h.expect(rb"usage: mget \[-c\] \[-P N\] PATTERN")
        h.expect(PROMPT)
        h.send("get rep\t\r")
        h.expect(rb"get: report-2026\.bin -> report-2026\.bin done")
        h.expect(PROMPT)
        with open(os.path.join(self.work, "report-2026.bin"), "rb") as f:
            self.assertEqual(f.read(), data)
        h.send("cd arc\t\r")  # a folder: completed with its slash, no blank
        h.expect(PROMPT)
        h.command("pwd")
        self.assertIn(b"/archive\r\n", h.text())

    def test_ctrl_c_stops_a_download_and_the_session_goes_on(self):
        big = os.path.join(self.root, "big.bin")
        with open(big, "wb") as f:  # sparse: no disk spent
            f.truncate((5 << 30) + 1234)  # past 32 bits of size
        os.mkdir(os.path.join(self.root, "sub"))
        small = os.urandom(200000)
        with open(os.path.join(self.root, "sub", "small.bin"), "wb") as f:
            f.write(small)
        old = os.urandom(1000)
        with open(os.path.join(self.work, "big.bin"), "wb") as f:
            f.write(old)
        h = self.start(rate=20 << 20)  # stopped long before its end
        h.command("open " + self.server.url())
        h.command("cd sub")
        h.send("get ../big.bin big.bin\r")
        # The progress line: bytes of the total, rate and time left.
        h.expect(rb"\] +\d+% [\d.]+ [KM]iB / 5\.0 GiB  [\d.]+ [KM]iB/s  \d+:\d\d left")
        started = time.monotonic()
        h.send("\x03")
        h.expect(rb"connected again to 127\.0\.0\.1:\d+ as tester, in /sub")
        h.expect(PROMPT)
        # Soon after the key, not at the end of the 5 GiB (minutes at this rate).
        self.assertLess(time.monotonic() - started, PROMPTLY)
        self.assertIn(b"Korisnik je prekinuo transfer podataka.", h.text())
        # What arrived past the first MiB is kept beside the target, and
        # the user is told how to go on.
        self.assertRegex(h.text(), rb"tarvo: stopped; [\d.]+ [KMG]iB kept as big\.bin\.tarvo-part, "
                                   rb"`get -c \.\./big\.bin` continues")
        with open(os.path.join(self.work, "big.bin"), "rb") as f:
            self.assertEqual(f.read(), old)  # the old file is untouched
        h.command("get small.bin")
        self.assertIn(b"get: small.bin -> small.bin done", h.text())
        self.assertIn(b"100% 195.3 KiB / 195.3 KiB", h.text())
        with open(os.path.join(self.work, "small.bin"), "rb") as f:
            self.assertEqual(f.read(), small)
        self.assertEqual(sorted(os.listdir(self.work)),
                         ["big.bin", "big.bin.tarvo-part", "small.bin"])

    def test_parallel_mget_shows_each_transfer_and_ctrl_c_stops_them_all(self):
        contents = {}
        for i in range(6):
            contents["f%d.bin" % i] = os.urandom(3 << 20)
            with open(os.path.join(self.root, "f%d.bin" % i), "wb") as f:
                f.write(contents["f%d.bin" % i])
        with open(os.path.join(self.root, "tiny.txt"), "wb") as f:
            f.write(b"tiny")
        old = os.urandom(1000)
        with open(os.path.join(self.work, "f2.bin"), "wb") as f:
            f.write(old)
        # A file takes some thirty seconds at this rate: all are under way
        # when the key comes.
        h = self.start(rate=100 << 10, passive_only=True)
        h.command("open " + self.server.url())
        h.send("mget -P 3 '*.bin'\r")
        # A line per running transfer, redrawn in place, and the total.
        running = set()
        while len(running) < 3:
            m = h.expect(rb"get (f\d\.bin) \[[# ]+\] +\d+% [\d.]+ [KM]?i?B / 3\.0 MiB")
            running.add(m.group(1))
        h.expect(rb"total: \d of 6 files, [\d.]+ [KM]?i?B")
        started = time.monotonic()
        h.send("\x03")
        h.expect(PROMPT)
        self.assertLess(time.monotonic() - started, PROMPTLY)
        # Nothing half-written took a target's place, and what the stopped
        # transfers wrote is gone once their calls have ended.
        end = time.monotonic() + PROMPTLY
        while True:
            names = sorted(os.listdir(self.work))
            done = [n for n in names if n in contents and n != "f2.bin"]
            if names == sorted(["f2.bin"] + done) or time.monotonic() > end:
                break
            time.sleep(0.1)
        self.assertEqual(names, sorted(["f2.bin"] + done))
        for name in done:
            with open(os.path.join(self.work, name), "rb") as f:
                self.assertEqual(f.read(), contents[name])
        with open(os.path.join(self.work, "f2.bin"), "rb") as f:
            self.assertEqual(f.read(), old, h.text().decode(errors="replace"))
        # The session's own connection was never stopped: it goes on as it
        # was, with no fresh logon.
        before = len(h.text())
        h.command("ls tiny.txt")
        self.assertRegex(h.text()[before:], rb"-\s+4  .*tiny\.txt\r\n")
        h.command("get tiny.txt")
        self.assertIn(b"get: tiny.txt -> tiny.txt done", h.text()[before:])
        self.assertNotIn(b"connected again", h.text())
        with open(os.path.join(self.work, "tiny.txt"), "rb") as f:
            self.assertEqual(f.read(), b"tiny")

    @unittest.skipIf(WINE, "the Windows console keeps no history of the host's")
    def test_the_history_never_holds_a_password(self):
        h = self.start()
        h.command("open ftp://tester:hunter2@127.0.0.1:%d/" % self.server.port)  # refused
        h.command("fetch ftp://tester:hunter3@127.0.0.1:%d/missing.bin out.bin" % self.server.port)
        h.command("open 'ftp://tester:hunter4@127.0.0.1/")  # does not parse
        h.command("lpwd")
        h.send("\x04")
        self.assertEqual(h.wait(), 2)  # the refused URLs' usage errors
        with open(os.path.join(self.home, "state", "tarvo", "history"), "rb") as f:
            history = f.read()
        self.assertIn(b"lpwd", history)
        for secret in (b"hunter2", b"hunter3", b"hunter4"):
            self.assertNotIn(secret, history)
            # Shown once only, as typed: in no message of the host's.
            self.assertEqual(h.text().count(secret), 1, secret)
        self.assertFalse(os.path.exists(os.path.join(self.work, "out.bin")))

    @unittest.skipIf(WINE, "Linux's own view of a process")
    def test_passwords_are_kept_out_of_dumps_and_leave_no_copies(self):
        with open(os.path.join(self.home, ".netrc"), "w") as f:
            f.write("machine elsewhere.example login a password 0therMach1neS3cret\n"
                    "machine 127.0.0.1 login tester password s3cret\n"
                    "default login b password Def4ultEntryS3cret\n")
        os.chmod(os.path.join(self.home, ".netrc"), 0o600)
        h = self.start(extra_env={"TARVO_PASSWORD": None}, core_limit=1 << 20)
        self.assertNotEqual(core_limit(h.pid), "0")
        h.command("open ftp://127.0.0.1:%d/" % self.server.port)
        self.assertIn(b"iConnect: Uspesno konektovanje na server.", h.text())
        # While the session holds the password: no core dump, and no copy
        # of the other entries' passwords anywhere in the host's memory.
        self.assertEqual(core_limit(h.pid), "0")
        for other in (b"0therMach1neS3cret", b"Def4ultEntryS3cret"):
            self.assertEqual(memory_holds(h.pid, other), 0, other)
        h.command("close")
        self.assertNotEqual(core_limit(h.pid), "0")

    def test_ctrl_c_at_the_prompt_is_harmless_and_ctrl_d_quits(self):
        h = self.start()
        h.command("open " + self.server.url())
        h.send("lls half-typed")
        h.send("\x03")
        h.expect(PROMPT)
        h.send("\x03")
        h.expect(PROMPT)
        h.command("pwd")
        self.assertNotIn(b"half-typed", h.text()[h.text().rfind(b"pwd"):])
        self.assertRegex(h.text().decode(errors="replace"), r"pwd\r\n(.*\r\n)*/\r\n")
        h.send("\x04")
        self.assertEqual(h.wait(), 0)


# What the hostile names would do on a terminal if shown raw (the UTF-8 form
# of the one-byte CSI holds the raw one).
RAW_SEQUENCES = (b"\x1b]0;owned", b"\x1b[2Jclear", b"\x9b31mred")
# The names that act on a terminal, as the host shows them.
ESCAPED_NAMES = (rb"\x1b]0;owned\x07", rb"\x1b[2Jclear", rb"\x9b31mred", rb"\xc2\x9b31mred")


def files_under(top):
    """Every folder ("/") and file (its bytes) under top, by path with "/"."""
    found = {}
    for folder, dirs, files in os.walk(top):
        rel = os.path.relpath(folder, top)
        for d in dirs:
            found[os.path.normpath(os.path.join(rel, d)).replace(os.sep, "/")] = "/"
        for f in files:
            with open(os.path.join(folder, f), "rb") as fh:
                found[os.path.normpath(os.path.join(rel, f)).replace(os.sep, "/")] = fh.read()
    return found


def child_running(marker, parent):
    """The process id of a child of the host (process parent) that runs a
    command on a file named marker (pack and unpack run in one), or None.
    Only the host's own children count: other programs on the machine may
    run the same command."""
    for pid in os.listdir("/proc"):
        if not pid.isdigit():
            continue
        try:
            with open("/proc/%s/cmdline" % pid, "rb") as f:
                line = f.read()
            with open("/proc/%s/stat" % pid, "rb") as f:
                ppid = int(f.read().rsplit(b")", 1)[1].split()[1])
        except (OSError, IndexError, ValueError):
            continue
        if ppid == parent and b"--child" in line and marker.encode() in line:
            return int(pid)
    return None


def writing_in(folder, known):
    """Whether a new file is being written in folder: a staged file beside
    its target, named (.tarvo-*.tmp) or without a name (Linux), held open by
    the host or a child of it."""
    if any(n.startswith(".tarvo-") for n in os.listdir(folder)):
        return True
    prefix = folder.rstrip("/") + "/"
    for pid in os.listdir("/proc"):
        if not pid.isdigit():
            continue
        try:
            fds = os.listdir("/proc/%s/fd" % pid)
        except OSError:
            continue
        for fd in fds:
            try:
                to = os.readlink("/proc/%s/fd/%s" % (pid, fd))
            except OSError:
                continue
            if to.startswith(prefix) and to[len(prefix):] not in known:
                return True
    return False


def shown_path(path):
    """A local path as the host under test shows it (Wine shows the file
    system as drive Z)."""
    return ("Z:" + path.replace("/", "\\") if WINE else path).encode()


def hostile(name):
    return b"hostile " + name.encode("latin-1")


class AgainstAHostileServer(unittest.TestCase):
    """The host and tests/servers/hostile_ftpd.py, whose knobs make each
    fault."""

    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="tarvo-pty-")
        self.root = os.path.join(self.tmp, "server")
        self.work = os.path.join(self.tmp, "work")
        self.home = os.path.join(self.tmp, "home")
        self.logs = os.path.join(self.tmp, "logs")
        for d in (self.root, self.work, self.home, self.logs):
            os.mkdir(d)
        self.servers = []
        self.host = None

    def tearDown(self):
        if self.host:
            self.host.kill()
        for s in self.servers:
            s.stop()
        shutil.rmtree(self.tmp, ignore_errors=True)

    def serve(self, *knobs):
        log = os.path.join(self.logs, "commands-%d.log" % len(self.servers))
        server = Program("hostile_ftpd.py", "--root", self.root, "--log", log, *knobs)
        server.log = log
        self.servers.append(server)
        return server

    def received(self, server, verb):
        """Whether the server has received a command verb."""
        try:
            with open(server.log, "rb") as f:
                return any(line.split(b" ")[0].upper() == verb for line in f.read().splitlines())
        except OSError:
            return False

    def interrupt_when(self, h, ready):
        """Waits until ready() holds, then sends Ctrl-C to a one-shot run,
        which must end soon with 130."""
        begun = time.monotonic()
        while not ready():
            self.assertLess(time.monotonic() - begun, WAIT, h.seen)
            h._read(0.02)
        started = time.monotonic()
        h.send("\x03")
        self.assertEqual(h.wait(PROMPTLY), 130, h.seen)
        self.assertLess(time.monotonic() - started, PROMPTLY)

    def run_host(self, args, cwd=None, timeout=WAIT, **kw):
        """Runs the host with args to its end: its exit status and what the
        terminal showed (without the terminal's own control sequences; the
        host's bytes as they came are in self.host.seen)."""
        if self.host:
            self.host.kill()
        self.host = Host(cwd or self.work, self.home, args=args, **kw)
        return self.host.wait(timeout), self.host.text()

    def interactive(self, **kw):
        self.host = Host(self.work, self.home, **kw)
        self.host.expect(PROMPT)
        self.host.editing()
        return self.host

    def assertNothingRaw(self, seen):
        for seq in RAW_SEQUENCES:
            self.assertNotIn(seq, seen)

    def test_names_from_the_server_stay_inside_the_target(self):
        # Where the names would lead if taken as paths here: up from the
        # target, the drive's root (the file system's, under Wine) and the
        # drive C of the Wine prefix.
        outside = [os.path.join(self.tmp, n) for n in ("x", "up")] + ["/x", "/up"]
        if WINE:
            prefix = os.environ.get("WINEPREFIX", os.path.expanduser("~/.wine"))
            outside += [os.path.join(prefix, "drive_c", n) for n in ("x", "up")]
        for path in outside:
            self.assertFalse(os.path.lexists(path), path)
        # Names that hold a separator of Windows are ordinary names on Linux.
        foreign = [] if WINE else ["..\\x", "C:\\x", "\\x"]
        folders = [] if WINE else ["..\\up", "C:\\up", "\\up"]
        want = {"good.txt": hostile("good.txt"), "tree": "/", "tree/good.txt": hostile("good.txt"),
                "tree/sub": "/", "tree/sub/good.txt": hostile("good.txt")}
        for name in foreign:
            want["tree/" + name] = want["tree/sub/" + name] = hostile(name)
            if not name.startswith("."):  # "*" matches no leading dot
                want[name] = hostile(name)
        for name in folders:
            want["tree/" + name] = "/"
            want["tree/" + name + "/inner.txt"] = hostile("inner.txt")
        for form in ("unix", "dos", "mlsd"):
            with self.subTest(form=form):
                work = os.path.join(self.tmp, "work-" + form)
                os.mkdir(work)
                server = self.serve("--names", form, "--cwd", *(["--mlsd"] if form == "mlsd" else []))
                status, seen = self.run_host(
                    ["-c", "open %s; ls; mget *; get -r . tree" % server.url()], cwd=work)
                self.assertEqual(status, 1, seen)
                for path in outside:
                    self.assertFalse(os.path.lexists(path), path)
                self.assertEqual(files_under(work), want, seen)
                # Each name that was not taken is named, as it can be shown.
                for name in ESCAPED_NAMES:
                    self.assertIn(b'skipped "' + name + b'": it holds a control character', seen)
                if WINE:
                    for name in (rb"C:\x", rb"\x", rb"..\up"):
                        self.assertIn(b'skipped "' + name + b'"', seen)
                self.assertNothingRaw(self.host.seen)
                server.stop()
        self.assertEqual(sorted(os.listdir(self.tmp)),
                         ["home", "logs", "server", "work", "work-dos", "work-mlsd", "work-unix"])

    def test_mirror_delete_keeps_what_it_wrote_when_names_differ_in_case(self):
        # Both ways: a remote "Report.TXT" and a local "report.txt", which a
        # file system or server that ignores case (Windows, and Wine over
        # Linux; the scripted server with --case-insensitive) takes for one
        # file.  What mirror -e writes there is never removed after.
        old, new = b"the old report\n", b"the new report, longer\n"
        server = self.serve("--cwd", "--writable", "--case-insensitive")
        os.makedirs(os.path.join(self.root, "site"))
        os.makedirs(os.path.join(self.work, "up"))
        for path, data in ((os.path.join(self.root, "site", "Report.TXT"), old),
                           (os.path.join(self.work, "up", "report.txt"), new)):
            with open(path, "wb") as f:
                f.write(data)
        begun = time.monotonic()
        status, seen = self.run_host(["-c", "open %s; mirror -R -e site up" % server.url()])
        self.assertEqual(status, 0, seen)
        self.assertEqual(files_under(os.path.join(self.root, "site")), {"Report.TXT": new})
        self.assertIn(b"1 file (23 B) moved, 0 skipped, 0 removed, 0 failed", seen)
        # Down: the local file system decides.  Linux tells the names apart,
        # and the old file goes; under Wine the download is that file.
        with open(os.path.join(self.work, "up", "report.txt"), "wb") as f:
            f.write(old)
        status, seen = self.run_host(["-c", "open %s; mirror -e site up" % server.url()])
        self.assertEqual(status, 0, seen)
        self.assertEqual(files_under(os.path.join(self.work, "up")),
                         {"report.txt" if WINE else "Report.TXT": new})
        self.assertIn(b"1 file (23 B) moved, 0 skipped, %d removed, 0 failed" % (0 if WINE else 1),
                      seen)
        self.assertLess(time.monotonic() - begun, 30)

    def test_folders_names_and_completion_are_shown_escaped(self):
        server = self.serve("--names", "unix", "--cwd", "--pwd", '257 "/\x9b31m\xc2\x9bx" is here')
        h = self.interactive()
        h.command("open " + server.url())
        h.command("ls")
        self.assertIn(rb"  \x1b]0;owned\x07" + b"\r\n", h.text())
        h.command("pwd")
        self.assertIn(rb"/\x9b31m\xc2\x9bx" + b"\r\n", h.text())
        h.command("ls *red")
        listed = h.text()[h.text().rfind(b"ls *red"):]
        for name in (rb"\x9b31mred", rb"\xc2\x9b31mred"):
            self.assertIn(b"  " + name + b"\r\n", listed)
        self.assertIn(rb"(in /\x9b31m\xc2\x9bx)", listed)
        self.assertNotIn(b"good.txt", listed)
        if not WINE:  # the Windows console completes nothing
            # Tab twice lists the candidates: the names that cannot be shown
            # as they are, and so cannot be typed either, are left out.
            h.send("get \t\t")
            h.expect(rb"good\.txt")
            h.send("\x03")
            h.expect(rb"\r\n" + PROMPT)  # the fresh line, not the one redrawn
            h.editing()
        h.send("quit\r")
        self.assertEqual(h.wait(), 0)
        self.assertNothingRaw(h.seen)

    def test_ctrl_c_ends_each_wait_and_the_shell_goes_on(self):
        cases = [
            # what waits, the server's knobs, the command, whether it comes
            # after an open, the command the server waits on, what the host
            # says after the stop
            ("a listing of a byte every 50 ms (a minute in all)",
             ["--names", "unix", "--listing-fault", "trickle"], "ls", True, b"LIST",
             rb"stopped; connected again to 127\.0\.0\.1:\d+ as tester"),
            ("a logon answered after 61 s", ["--late-logon", "61"], "open URL", False, b"PASS",
             rb"tarvo: stopped; not connected"),
            ("a current folder never named", ["--mode", "mute-after-logon"], "open URL", False,
             b"PWD", rb"stopped; connected again to 127\.0\.0\.1:\d+ as tester"),
        ]
        for what, knobs, command, opened, verb, after in cases:
            with self.subTest(what):
                server = self.serve(*knobs)
                h = self.interactive()
                if opened:
                    h.command("open " + server.url())
                h.send(command.replace("URL", server.url()) + "\r")
                begun = time.monotonic()
                while not self.received(server, verb):  # the host waits from here
                    self.assertLess(time.monotonic() - begun, WAIT, h.text())
                    h._read(0.02)
                time.sleep(0.5)
                started = time.monotonic()
                h.send("\x03")
                h.expect(after, PROMPTLY)
                h.expect(PROMPT, PROMPTLY)
                self.assertLess(time.monotonic() - started, PROMPTLY)
                self.assertNotIn(b"wrong user or password", h.text())
                h.editing()
                h.send("lpwd\r")  # the shell takes commands again
                h.expect(re.escape(shown_path(self.work)) + b"\r\n" + PROMPT)
                h.kill()
                self.host = None
                server.stop()

    def test_ctrl_c_ends_a_run_with_130_and_leaves_nothing(self):
        with open(os.path.join(self.work, "big.bin"), "wb") as f:
            f.truncate(1 << 30)  # sparse: a second or more of packing
        status, seen = self.run_host(["pack", "big.bin", "big.tvz"], timeout=300)
        self.assertEqual(status, 0, seen)
        os.rename(os.path.join(self.work, "big.tvz"), os.path.join(self.work, "packed.tvz"))
        trickle = self.serve("--names", "unix", "--listing-fault", "trickle")
        httpd = Program("httpd_url.py")
        self.servers.append(httpd)
        before = sorted(os.listdir(self.work))
        cases = [
            # the run, and what shows that it is under way: the command the
            # server waits on, or a file being written in the work folder
            (["-c", "open %s; ls; lpwd" % trickle.url()], b"LIST"),
            (["fetch", "http://127.0.0.1:%d/stall/100000?sent=1000" % httpd.port, "got.bin"],
             None),
            (["pack", "big.bin", "big.tvz"], "big.tvz"),
            (["unpack", "packed.tvz", "back.bin"], "back.bin"),
        ]
        for args, temporary in cases:
            if WINE and args[0] in ("pack", "unpack"):
                # Under Wine the console's Ctrl-C does not reliably reach a
                # host that waits on its child: not shown there.
                continue
            with self.subTest(args[0]):
                self.host = h = Host(self.work, self.home, args=args)
                child = []

                def under_way():
                    if isinstance(temporary, bytes):
                        return self.received(trickle, temporary)
                    if temporary:
                        # The child that packs or unpacks runs: it is held
                        # where it is at once, so that the Ctrl-C comes
                        # while its work runs however busy the machine (a
                        # held process is still running to its parent).
                        pid = child_running(temporary, h.pid)
                        if pid is not None:
                            os.kill(pid, signal.SIGSTOP)
                            child.append(pid)
                        return pid is not None
                    return writing_in(self.work, before)

                self.interrupt_when(h, under_way)
                # The host ended its child: none is left, held or not.
                for pid in child:
                    with self.assertRaises(ProcessLookupError):
                        os.kill(pid, 0)
                # Nothing written half, no temporary file, and the rest of
                # the line not run.  WinInet's read of a silent server cannot
                # be cut short: the download is left to end on its own, and
                # when the run ends first, its staged file stays behind (a
                # hidden .tarvo-*.tmp, as tarvo(1) says).
                left = sorted(os.listdir(self.work))
                if WINE and args[0] == "fetch":
                    for name in left:
                        if name.startswith(".tarvo-") and name.endswith(".tmp"):
                            os.remove(os.path.join(self.work, name))
                    left = [n for n in left if not n.startswith(".tarvo-")]
                self.assertEqual(left, before)
                self.assertNotIn(shown_path(self.work), h.text())
                h.kill()
                self.host = None

    def test_ctrl_c_ends_a_parallel_run_with_130_and_leaves_nothing(self):
        for i in range(6):
            with open(os.path.join(self.root, "p%d.txt" % i), "wb") as f:
                f.write(b"slow" * 25)
        server = self.serve("--trickle", "--cwd")  # a byte a second
        self.host = h = Host(self.work, self.home,
                             args=["-c", "open %s; mget -P 3 '*.txt'; lpwd" % server.url()])
        self.interrupt_when(
            h, lambda: self.received(server, b"RETR") and writing_in(self.work, []))
        # No file of the list, nothing staged, and the rest of the line not
        # run.  Under Wine, WinInet's read of a server that sends a byte a
        # second is not cut short: those transfers are left to end on their
        # own, and as the run ends first their staged files stay behind, as
        # for fetch in test_ctrl_c_ends_a_run_with_130_and_leaves_nothing.
        left = os.listdir(self.work)
        if WINE:
            left = [n for n in left if not (n.startswith(".tarvo-") and n.endswith(".tmp"))]
        self.assertEqual(left, [])
        self.assertNotIn(shown_path(self.work), h.text())

    def test_get_r_names_what_it_could_not_fetch(self):
        os.makedirs(os.path.join(self.root, "ok"))
        with open(os.path.join(self.root, "ok", "a.txt"), "wb") as f:
            f.write(b"a")
        os.makedirs(os.path.join(self.root, "empty"))
        # A chain of folders deeper than the host goes, whose names never
        # repeat as a loop's would: a square-free word over three letters
        # (from the Thue-Morse sequence), one letter a level.
        morse = [bin(i).count("1") % 2 for i in range(400)]
        zeros = [i for i, b in enumerate(morse) if b == 0]
        chain = ["abc"[b - a - 1] for a, b in zip(zeros, zeros[1:])][:105]
        deep = os.path.join(self.root, "deep", *chain)
        os.makedirs(deep)
        with open(os.path.join(deep, "bottom.txt"), "wb") as f:
            f.write(b"b")
        server = self.serve("--cwd", "--fail-folder", "bad", "--loop-folder", "loop")
        status, seen = self.run_host(["-c", "open %s; get -r . tree" % server.url()], timeout=120)
        self.assertEqual(status, 1, seen)
        self.assertIn(b"tarvo: could not list the remote folder bad\r\n", seen)
        self.assertIn(b"tarvo: loop/loop lists as loop does: a loop on the server; not followed",
                      seen)
        self.assertRegex(seen, rb"tarvo: the tree is too deep: deep(/[abc])+ is more than 100 levels")
        got = files_under(os.path.join(self.work, "tree"))
        self.assertEqual({k: v for k, v in got.items() if not k.startswith("deep")},
                         {"ok": "/", "ok/a.txt": b"a", "empty": "/", "loop": "/",
                          "loop/file.txt": b"a file inside the loop\n"})
        self.assertNotIn("bottom.txt", [k.rsplit("/", 1)[-1] for k in got])
        # An empty folder is no failure.
        status, seen = self.run_host(["-c", "open %s; get -r empty e2" % server.url()])
        self.assertEqual(status, 0, seen)
        self.assertEqual(os.listdir(os.path.join(self.work, "e2")), [])


    def test_mirror_gives_the_listed_times_and_then_moves_nothing(self):
        # LIST times to the minute: the local files take the listed minute,
        # so that a second run finds them all up to date.
        files = {"top.txt": b"top\n", "a/b/deep.txt": b"deep inside\n"}
        when = (int(time.time()) // 60 - 3 * 24 * 60) * 60
        for name, data in files.items():
            path = os.path.join(self.root, "tree", *name.split("/"))
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "wb") as f:
                f.write(data)
            os.utime(path, (when + 33, when + 33))
        server = self.serve("--cwd", "--real-times")
        status, seen = self.run_host(["-c", "open %s; mirror tree" % server.url()])
        self.assertEqual(status, 0, seen)
        self.assertEqual(files_under(os.path.join(self.work, "tree")),
                         dict(files, **{"a": "/", "a/b": "/"}))
        for name in files:
            local = os.path.join(self.work, "tree", *name.split("/"))
            self.assertEqual(os.stat(local).st_mtime, when, name)
        self.assertIn(b"mirror: 2 files (16 B) moved, 0 skipped, 0 removed, 0 failed in ", seen)
        os.remove(server.log)
        status, seen = self.run_host(["-c", "open %s; mirror tree" % server.url()])
        self.assertEqual(status, 0, seen)
        self.assertIn(b"mirror: 0 files (0 B) moved, 2 skipped, 0 removed, 0 failed in ", seen)
        self.assertTrue(self.received(server, b"LIST"))
        self.assertFalse(self.received(server, b"RETR"))

    def test_ctrl_c_ends_a_mirror_with_130_and_the_old_file_stays(self):
        os.makedirs(os.path.join(self.root, "tree"))
        with open(os.path.join(self.root, "tree", "slow.bin"), "wb") as f:
            f.write(b"n" * 1000)
        local = os.path.join(self.work, "tree")
        os.mkdir(local)
        with open(os.path.join(local, "slow.bin"), "wb") as f:
            f.write(b"old")
        server = self.serve("--cwd", "--trickle")
        self.host = h = Host(self.work, self.home, args=["-c", "open %s; mirror -e tree; lpwd" %
                                                             server.url()])
        self.interrupt_when(h, lambda: self.received(server, b"RETR"))
        # The file as it was, no staged file beside it, and the rest of the
        # line not run.  Under Wine a download stopped in a run that then
        # ends at once can leave its hidden staged file, as a plain get does
        # there; the file itself is never touched.
        left = files_under(local)
        if WINE:
            left = {k: v for k, v in left.items()
                    if not (k.startswith(".tarvo-") and k.endswith(".tmp"))}
        self.assertEqual(left, {"slow.bin": b"old"})
        self.assertNotIn(shown_path(self.work), h.text())

if __name__ == "__main__":
    logging.disable(logging.CRITICAL)
    WINE = sys.argv[1] == "--wine"
    if WINE:
        sys.argv.pop(1)
    TARVO = [os.path.abspath(sys.argv.pop(1))]
    if WINE:
        TARVO = [shutil.which("wine")] + TARVO
        RAW_RETURN = True
    unittest.main()
