#!/usr/bin/python3
"""The tarvo host driven in a pseudo-terminal, as a person uses it: line
editing and history, Tab completion of remote names, Ctrl-C in the middle of
a download and at the prompt, Ctrl-D.

Usage: host_pty_test.py [--wine] TARVO_BINARY [unittest arguments...]
With --wine the Windows build of the host runs under Wine, in the same
terminal: its console's Ctrl-C handler, reconnect and temporary names.
Each test starts its own loopback FTP server (pyftpdlib, in a thread of this
process, on a free port) and its own temporary folders.
"""
import errno
import hashlib
import os
import pty
import re
import select
import shutil
import signal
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

    def __init__(self, root, rate=None):
        auth = DummyAuthorizer()
        auth.add_user("tester", "s3cret", root, perm="elradfmwMT")

        class Handler(FTPHandler):
            pass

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


class Host:
    """The host in a pseudo-terminal of its own."""

    def __init__(self, cwd, home, extra_env=None):
        env = {
            "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
            "HOME": home,
            "XDG_STATE_HOME": os.path.join(home, "state"),
            "TERM": "xterm",
            "TARVO_PASSWORD": "s3cret",
        }
        env.update(extra_env or {})
        for name in PASS_ENV:
            if name in os.environ:
                env[name] = os.environ[name]
        self.pid, self.fd = pty.fork()
        if self.pid == 0:
            if RAW_RETURN:
                # Wine's console reads the terminal byte by byte and takes
                # Return as the carriage return the key sends.
                attrs = termios.tcgetattr(0)
                attrs[0] &= ~termios.ICRNL
                termios.tcsetattr(0, termios.TCSANOW, attrs)
            os.chdir(cwd)
            os.execve(TARVO[0], TARVO, env)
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
        return ESCAPES.sub(b"", forward)

    def command(self, line, timeout=WAIT):
        self.send(line + "\r")
        return self.expect(PROMPT, timeout)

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

    def start(self, rate=None, **kw):
        self.server = Server(self.root, rate)
        self.host = Host(self.work, self.home, **kw)
        self.host.expect(PROMPT)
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
        h.expect(rb"usage: mget PATTERN")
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
        with open(os.path.join(self.work, "big.bin"), "rb") as f:
            self.assertEqual(f.read(), old)  # the old file is untouched
        h.command("get small.bin")
        self.assertIn(b"get: small.bin -> small.bin done", h.text())
        self.assertIn(b"100% 195.3 KiB / 195.3 KiB", h.text())
        with open(os.path.join(self.work, "small.bin"), "rb") as f:
            self.assertEqual(f.read(), small)
        self.assertEqual(sorted(os.listdir(self.work)), ["big.bin", "small.bin"])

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


if __name__ == "__main__":
    logging.disable(logging.CRITICAL)
    wine = sys.argv[1] == "--wine"
    if wine:
        sys.argv.pop(1)
    TARVO = [os.path.abspath(sys.argv.pop(1))]
    if wine:
        TARVO = [shutil.which("wine")] + TARVO
        RAW_RETURN = True
    unittest.main()
