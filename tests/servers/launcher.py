#!/usr/bin/python3
"""Starts the tests' loopback servers on behalf of test programs that run
under Wine, where a Windows program cannot start a Linux one.

Listens on 127.0.0.1 and a free port, and prints "PORT <n>".  A test program
connects once per server it wants and sends

    SPAWN <count>\\n
    <argument>\\n            (count lines: the program and its arguments)

The launcher starts the program as the harness would on Linux (its own
process group, stdout read for "KEY value" lines up to "PORT <n>") and
answers with those lines, "PORT <n>" last, or with "ERROR <text>".  Values
and arguments that are paths are translated between the two systems: a
Linux path the server prints becomes the Windows path that Wine gives it, a
Windows path in the arguments becomes the Linux path behind it.

The connection then stands for the server: "KILL" ends it at once with
SIGKILL (as a crash would) and is answered "KILLED"; closing the connection
ends it with SIGTERM, and SIGKILL after a second.

A helper that runs to its end (one that makes the TLS tests' certificates)
is asked for with "RUN <count>" and its arguments in the same way; the
answer is "EXIT <status>" once it has ended (or "ERROR <text>").
"""
import os
import selectors
import signal
import socket
import subprocess
import sys
import threading
import time

START_TIMEOUT = 30.0

# Every server still running, ended when the launcher itself ends.
live = set()
live_lock = threading.Lock()


def wine_prefix():
    return os.environ.get("WINEPREFIX") or os.path.expanduser("~/.wine")


def to_linux(arg):
    """C:\\x\\y -> the Linux path of drive C's x/y, through the prefix's dosdevices."""
    if len(arg) >= 3 and arg[0].isalpha() and arg[1] == ":" and arg[2] in "\\/":
        drive = os.path.join(wine_prefix(), "dosdevices", arg[0].lower() + ":")
        base = os.path.realpath(drive)
        rest = arg[3:].replace("\\", "/")
        return os.path.join(base, rest) if rest else base
    return arg


def to_windows(value):
    """/x/y (an existing Linux path) -> Z:\\x\\y, where Wine keeps the whole file system."""
    if value.startswith("/") and os.path.exists(value):
        return "Z:" + value.replace("/", "\\")
    return value


def end(proc, hard):
    if proc.poll() is not None:
        return
    try:
        os.killpg(proc.pid, signal.SIGKILL if hard else signal.SIGTERM)
    except ProcessLookupError:
        return
    if not hard:
        try:
            proc.wait(timeout=1.0)
            return
        except subprocess.TimeoutExpired:
            try:
                os.killpg(proc.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
    proc.wait()


def read_line(conn, buf):
    while b"\n" not in buf:
        chunk = conn.recv(4096)
        if not chunk:
            return None, buf
        buf += chunk
    line, _, rest = buf.partition(b"\n")
    return line.decode("utf-8", "replace").rstrip("\r"), rest


def start(argv):
    """Starts argv and collects its lines up to PORT; (proc, lines) or raises."""
    proc = subprocess.Popen(argv, stdout=subprocess.PIPE, stdin=subprocess.DEVNULL,
                            start_new_session=True)
    lines = []
    buf = b""
    deadline = time.monotonic() + START_TIMEOUT
    sel = selectors.DefaultSelector()
    sel.register(proc.stdout, selectors.EVENT_READ)
    try:
        while True:
            left = deadline - time.monotonic()
            if left <= 0 or not sel.select(left):
                raise RuntimeError("the server did not start in time")
            chunk = os.read(proc.stdout.fileno(), 4096)
            if not chunk:
                raise RuntimeError("the server ended before it listened")
            buf += chunk
            while b"\n" in buf:
                raw, _, buf = buf.partition(b"\n")
                line = raw.decode("utf-8", "replace")
                key, sep, value = line.partition(" ")
                if not sep:
                    continue
                if key == "PORT":
                    lines.append("PORT " + value.strip())
                    return proc, lines
                lines.append(key + " " + to_windows(value))
    except BaseException:
        end(proc, True)
        raise
    finally:
        sel.close()


def serve(conn):
    proc = None
    try:
        buf = b""
        line, buf = read_line(conn, buf)
        if line is None or not (line.startswith("SPAWN ") or line.startswith("RUN ")):
            return
        argv = []
        for _ in range(int(line.split()[1])):
            arg, buf = read_line(conn, buf)
            if arg is None:
                return
            argv.append(to_linux(arg))
        if line.startswith("RUN "):
            try:
                status = subprocess.run(argv, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                        timeout=START_TIMEOUT).returncode
                conn.sendall(("EXIT %d\n" % status).encode())
            except Exception as e:  # reported to the test, which fails with it
                conn.sendall(("ERROR %s\n" % e).encode())
            return
        try:
            proc, lines = start(argv)
        except Exception as e:  # reported to the test, which fails with it
            conn.sendall(("ERROR %s\n" % e).encode())
            return
        with live_lock:
            live.add(proc)
        # The server's output is no longer read; keep its pipe from filling.
        threading.Thread(target=lambda: proc.stdout.read(), daemon=True).start()
        conn.sendall(("\n".join(lines) + "\n").encode())
        while True:
            line, buf = read_line(conn, buf)
            if line is None:
                break
            if line == "KILL":
                end(proc, True)
                conn.sendall(b"KILLED\n")
    except OSError:
        pass
    finally:
        if proc is not None:
            end(proc, False)
            with live_lock:
                live.discard(proc)
        conn.close()


def main():
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.bind(("127.0.0.1", 0))
    listener.listen(64)
    print("PORT %d" % listener.getsockname()[1], flush=True)
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    try:
        while True:
            conn, _ = listener.accept()
            threading.Thread(target=serve, args=(conn,), daemon=True).start()
    finally:
        with live_lock:
            for proc in list(live):
                end(proc, True)


if __name__ == "__main__":
    main()
