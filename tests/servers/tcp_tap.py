#!/usr/bin/python3
"""A loopback relay that records what clients send.

   tcp_tap.py --target PORT --log FILE

Accepts connections on 127.0.0.1 and a free port, relays each one both ways
to 127.0.0.1:PORT, and appends every byte that a client sends to FILE, as a
capture on the wire would show it.  Prints "PORT <n>" once it listens.
"""
import argparse
import os
import signal
import socket
import threading


def pump(src, dst, log):
    try:
        while True:
            data = src.recv(65536)
            if not data:
                break
            if log:
                with open(log, "ab") as f:
                    f.write(data)
            dst.sendall(data)
    except OSError:
        pass
    for s in (dst, src):
        try:
            s.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--target", type=int, required=True)
    ap.add_argument("--log", required=True)
    args = ap.parse_args()
    signal.signal(signal.SIGTERM, lambda *_: os._exit(0))
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(16)
    print("PORT %d" % listener.getsockname()[1], flush=True)
    while True:
        client, _ = listener.accept()
        try:
            server = socket.create_connection(("127.0.0.1", args.target))
        except OSError:
            client.close()
            continue
        threading.Thread(target=pump, args=(client, server, args.log), daemon=True).start()
        threading.Thread(target=pump, args=(server, client, None), daemon=True).start()


if __name__ == "__main__":
    main()
