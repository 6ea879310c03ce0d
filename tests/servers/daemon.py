"""What the wrappers of the FTP daemons (pureftpd.py, proftpd.py) share:
a free port, the daemon started on it and waited for until it greets, the
"KEY value" lines and "PORT <n>" once it is up, and its end on SIGTERM."""
import shutil
import signal
import socket
import subprocess
import sys
import time


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def serve(command_for, base, values):
    """Runs command_for(port) on a free port (another one when the port was
    taken meanwhile), prints values and the port once the daemon greets,
    and ends it and removes base on SIGTERM or when it ends."""
    proc = None
    stopping = []

    def stop(status=0):
        if proc and proc.poll() is None:
            proc.kill()
            proc.wait()
        shutil.rmtree(base, ignore_errors=True)
        sys.exit(status)

    # The handler only notes the request: stopping from inside it could
    # wait on the child while the interrupted code holds the wait's lock.
    signal.signal(signal.SIGTERM, lambda *_: stopping.append(1))
    for attempt in range(5):
        port = free_port()
        proc = subprocess.Popen(command_for(port), stdin=subprocess.DEVNULL)
        deadline = time.time() + 5
        up = False
        while time.time() < deadline and proc.poll() is None and not stopping:
            try:
                with socket.create_connection(("127.0.0.1", port), timeout=1) as s:
                    up = s.recv(100).startswith(b"220")
                if up:
                    break
            except OSError:
                pass
            time.sleep(0.05)
        if up:
            break
        if proc.poll() is None:
            proc.kill()
        proc.wait()
        proc = None
    if proc is None:
        print("the FTP daemon did not start", file=sys.stderr)
        stop(1)
    for key, value in values:
        print("%s %s" % (key, value))
    print("PORT %d" % port, flush=True)
    while not stopping and proc.poll() is None:
        time.sleep(0.1)
    stop()
