#!/usr/bin/python3
"""Loopback HTTP server for the URL download tests.

Binds 127.0.0.1 on a free port and prints "PORT <n>".  Bodies are the
pattern bytes of pattern() (the tests compute the same).  Routes:

  /bytes/N                 N bytes with Content-Length
  /paced/N?piece=P&gap=S   N bytes with Content-Length, P bytes every S seconds
  /chunked/N               N bytes in chunked transfer coding, no length
  /nolength/N              N bytes, no length, the connection closed at the end
  /drop/N?sent=K           announces N bytes, sends K and closes the connection
  /stall/N?sent=K          announces N bytes, sends K and then sends nothing
  /announce/N              announces N bytes, sends none and closes
  /redirect/H?to=PATH      H redirects (302) in a row, then to PATH
  /location?to=URL         one redirect (302) to URL
  /status/C                status C with a short HTML body
  /headers                 the request's headers as the body
  /headerflood?gap=S       a status line, then header lines without end, one
                           every S seconds (0: as fast as the client takes them)
"""
import http.server
import socketserver
import sys
import time
import urllib.parse


def pattern(n, seed=1):
    x = seed & 0xFFFFFFFF
    out = bytearray(n)
    for i in range(n):
        x = (x * 1103515245 + 12345) & 0xFFFFFFFF
        out[i] = (x >> 16) & 0xFF
    return bytes(out)


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def do_GET(self):
        url = urllib.parse.urlsplit(self.path)
        query = dict(urllib.parse.parse_qsl(url.query))
        parts = [p for p in url.path.split("/") if p]
        route = parts[0] if parts else ""
        arg = int(parts[1]) if len(parts) > 1 and parts[1].isdigit() else 0
        try:
            handler = getattr(self, "route_" + route)
        except AttributeError:
            return self.route_status(404)
        handler(arg, query)

    def head(self, status, length=None, extra=()):
        self.send_response(status)
        self.send_header("Content-Type", "application/octet-stream")
        if length is not None:
            self.send_header("Content-Length", str(length))
        for name, value in extra:
            self.send_header(name, value)
        self.end_headers()

    def route_bytes(self, n, query):
        self.head(200, n)
        self.wfile.write(pattern(n))

    def route_paced(self, n, query):
        piece = int(query.get("piece", "512"))
        gap = float(query.get("gap", "0.2"))
        data = pattern(n)
        self.head(200, n)
        self.wfile.flush()
        for i in range(0, n, piece):
            if i:
                time.sleep(gap)
            self.wfile.write(data[i:i + piece])
            self.wfile.flush()

    def route_chunked(self, n, query):
        self.head(200, None, [("Transfer-Encoding", "chunked")])
        data = pattern(n)
        for i in range(0, n, 700):
            piece = data[i:i + 700]
            self.wfile.write(b"%x\r\n%s\r\n" % (len(piece), piece))
        self.wfile.write(b"0\r\n\r\n")

    def route_nolength(self, n, query):
        self.head(200, None, [("Connection", "close")])
        self.wfile.write(pattern(n))
        self.wfile.flush()
        self.close_connection = True

    def route_drop(self, n, query):
        sent = int(query.get("sent", "0"))
        self.head(200, n)
        self.wfile.write(pattern(n)[:sent])
        self.wfile.flush()
        self.close_connection = True

    def route_announce(self, n, query):
        self.head(200, n)
        self.wfile.flush()
        self.close_connection = True

    def route_stall(self, n, query):
        sent = int(query.get("sent", "0"))
        self.head(200, n)
        self.wfile.write(pattern(n)[:sent])
        self.wfile.flush()
        # Silent until the client gives up (or the server is stopped).
        self.connection.settimeout(120)
        try:
            while self.connection.recv(1024):
                pass
        except OSError:
            pass
        self.close_connection = True

    def route_redirect(self, hops, query):
        target = query.get("to", "/bytes/1000")
        if hops > 1:
            location = "/redirect/%d?%s" % (hops - 1, urllib.parse.urlencode({"to": target}))
        else:
            location = target
        body = b"moved"
        self.head(302, len(body), [("Location", location)])
        self.wfile.write(body)

    def route_location(self, n, query):
        body = b"moved"
        self.head(302, len(body), [("Location", query.get("to", "/"))])
        self.wfile.write(body)

    def route_status(self, code, query=None):
        body = b"<html><body>status %d</body></html>" % code
        self.send_response(code)
        self.send_header("Content-Type", "text/html")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def route_headers(self, n, query):
        body = str(self.headers).encode("latin-1")
        self.head(200, len(body))
        self.wfile.write(body)

    def route_headerflood(self, n, query):
        gap = float(query.get("gap", "0"))
        try:
            self.wfile.write(b"HTTP/1.1 200 OK\r\n")
            i = 0
            while True:
                self.wfile.write(b"X-Filler-%d: %s\r\n" % (i, b"f" * 64))
                self.wfile.flush()
                i += 1
                if gap:
                    time.sleep(gap)
        except OSError:
            pass
        self.close_connection = True


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True

    def handle_error(self, request, client_address):
        pass  # clients that stop reading early are part of the tests


def serve(wrap=None):
    server = Server(("127.0.0.1", 0), Handler)
    if wrap is not None:
        server.socket = wrap(server.socket)
    print("PORT %d" % server.server_address[1], flush=True)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    sys.exit(serve())
