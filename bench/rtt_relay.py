#!/usr/bin/python3
"""A loopback relay that puts a round-trip time between FTP clients and a
server, for the benchmarks (this kernel has no netem).

   rtt_relay.py --rtt MS --server-port S [--passive N]

The server listens on 127.0.0.2:S; clients connect to 127.0.0.1 and the
port printed as "PORT <n>".  Every byte takes RTT/2 on its way, each way,
and a new connection costs a round trip before its first bytes arrive: the
far side sees it RTT/2 after it was made (the SYN's way), and the side that
made it gets nothing through before one RTT has passed (when its SYN-ACK
would have come back).  The kernel completes the connection at once on the
near side, so a client that waits for its connect before sending elsewhere
gains that round trip over a real network: every client alike.

Data connections go through the relay too:
- passive: the relay listens on N ports of 127.0.0.1 (printed as
  "PASSIVE p1,p2,..."), each relayed to the same port on 127.0.0.2, where
  the server must open its passive listeners (and name 127.0.0.1 in PASV
  replies);
- active: the server asks the gateway (printed as "GATEWAY <n>") with a line
  "IP PORT" for a port of the relay and connects there instead of to the
  client; the relay connects to the client from 127.0.0.1, the address the
  client logged on to.
"""
import argparse
import asyncio
import socket
import struct
import sys

CHUNK = 256 * 1024
SERVER_HOST = "127.0.0.2"
CLIENT_HOST = "127.0.0.1"


async def pipe(reader, writer, delay, not_before):
    """Delivers what reader gives to writer, each piece delay seconds after
    it came (and never before not_before + delay), then the end."""
    loop = asyncio.get_running_loop()
    queue = asyncio.Queue()

    async def deliver():
        while True:
            at, data = await queue.get()
            wait = at - loop.time()
            if wait > 0:
                await asyncio.sleep(wait)
            if data is None:
                if writer.can_write_eof():
                    writer.write_eof()
                return
            writer.write(data)
            await writer.drain()

    task = asyncio.create_task(deliver())
    try:
        while True:
            try:
                data = await reader.read(CHUNK)
            except OSError:
                data = b""
            queue.put_nowait((max(loop.time(), not_before) + delay, data or None))
            if not data:
                break
        await task
    except (OSError, asyncio.CancelledError):
        task.cancel()
        raise


async def bridge(near_reader, near_writer, connect_far, rtt):
    """One relayed connection: near made it, connect_far opens the far side."""
    loop = asyncio.get_running_loop()
    made = loop.time()
    half = rtt / 2
    far_writer = None
    try:
        await asyncio.sleep(half)
        far_reader, far_writer = await connect_far()
        # Each piece goes out when its time comes, not held back for the
        # acknowledgement of the one before.
        for w in (near_writer, far_writer):
            w.get_extra_info("socket").setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        there = asyncio.ensure_future(pipe(near_reader, far_writer, half, made + rtt))
        back = asyncio.ensure_future(pipe(far_reader, near_writer, half, 0))
        done, pending = await asyncio.wait({there, back}, return_when=asyncio.FIRST_EXCEPTION)
        for t in pending:
            if any(d.exception() for d in done):
                t.cancel()
            else:
                await t
    except (OSError, asyncio.CancelledError):
        pass
    finally:
        for w in (near_writer, far_writer):
            if w is not None:
                close_at_once(w)


def close_at_once(writer):
    """Closes without leaving the relay's end in TIME_WAIT: by now both
    sides have ended their sending, and a benchmark's thousands of data
    connections a minute would otherwise use up the loopback's ports."""
    try:
        sock = writer.get_extra_info("socket")
        if sock is not None:
            sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        writer.close()
    except OSError:
        pass


def free_socket(host):
    s = socket.socket()
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.bind((host, 0))
    return s


async def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--rtt", type=float, required=True, help="milliseconds")
    ap.add_argument("--server-port", type=int, required=True)
    ap.add_argument("--passive", type=int, default=64)
    args = ap.parse_args()
    rtt = args.rtt / 1000.0

    def towards(port):
        return lambda: asyncio.open_connection(SERVER_HOST, port)

    def relayed(port):
        return lambda r, w: bridge(r, w, towards(port), rtt)

    control = await asyncio.start_server(relayed(args.server_port), sock=free_socket(CLIENT_HOST))
    ports = []
    for _ in range(args.passive):
        s = free_socket(CLIENT_HOST)
        port = s.getsockname()[1]
        await asyncio.start_server(relayed(port), sock=s)
        ports.append(port)

    async def gateway(reader, writer):
        # One request: "IP PORT" of the client's listener; the answer is the
        # relay's port that leads there, good for one connection.
        try:
            ip, port = (await reader.readline()).decode().split()
            one = free_socket(CLIENT_HOST)
            listener = None
            early = None
            if rtt == 0:
                # Without a delay the client has the connection before the
                # server can send anything on it or about it, as on a
                # network, where its connect returns only once the client's
                # side has it: made now, before the server's connect.
                early = await asyncio.open_connection(ip, int(port))

            async def made():
                return early

            async def served(r, w):
                listener.close()
                await bridge(r, w, made if early else
                             (lambda: asyncio.open_connection(ip, int(port))), rtt)

            listener = await asyncio.start_server(served, sock=one)
            writer.write(b"%d\n" % one.getsockname()[1])
            await writer.drain()
            # The server closes first once it has the answer.
            await reader.read()
        finally:
            close_at_once(writer)

    gate = await asyncio.start_server(gateway, sock=free_socket(CLIENT_HOST))
    print("PASSIVE " + ",".join(map(str, ports)))
    print("GATEWAY %d" % gate.sockets[0].getsockname()[1])
    print("PORT %d" % control.sockets[0].getsockname()[1], flush=True)
    await asyncio.Event().wait()


if __name__ == "__main__":
    try:
        asyncio.run(main())
    except KeyboardInterrupt:
        sys.exit(0)
