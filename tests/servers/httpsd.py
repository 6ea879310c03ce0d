#!/usr/bin/python3
"""Loopback HTTPS server with a self-signed certificate made at start.

The routes are those of httpd.py.  No client trusts the certificate, so a
client that verifies must refuse the connection.  Prints "PORT <n>".
"""
import os
import ssl
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import httpd  # noqa: E402


def main():
    with tempfile.TemporaryDirectory() as tmp:
        key = os.path.join(tmp, "key.pem")
        cert = os.path.join(tmp, "cert.pem")
        subprocess.run(
            ["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
             "-subj", "/CN=localhost", "-addext", "subjectAltName=DNS:localhost,IP:127.0.0.1",
             "-keyout", key, "-out", cert],
            check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(cert, key)
        print("CERT %s" % cert, flush=True)
        httpd.serve(lambda sock: context.wrap_socket(sock, server_side=True))


if __name__ == "__main__":
    sys.exit(main())
