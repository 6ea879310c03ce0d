#!/usr/bin/python3
"""Loopback HTTPS server with a self-signed certificate made at start.

The routes are those of httpd_url.py.  No client trusts the certificate unless
it is given the file that "CERT <path>" names, so a client that verifies
must refuse the connection.  argv[1], if given, is the certificate's
subjectAltName (default "DNS:localhost,IP:127.0.0.1").  Prints "PORT <n>".
"""
import os
import signal
import ssl
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import httpd_url  # noqa: E402


def main():
    # Stopped with SIGTERM: leave through the with-block, which removes the key.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    san = sys.argv[1] if len(sys.argv) > 1 else "DNS:localhost,IP:127.0.0.1"
    with tempfile.TemporaryDirectory() as tmp:
        key = os.path.join(tmp, "key.pem")
        cert = os.path.join(tmp, "cert.pem")
        subprocess.run(
            ["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-days", "2",
             "-subj", "/CN=tarvo-test", "-addext", "subjectAltName=" + san,
             "-keyout", key, "-out", cert],
            check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(cert, key)
        print("CERT %s" % cert, flush=True)
        httpd_url.serve(lambda sock: context.wrap_socket(sock, server_side=True))


if __name__ == "__main__":
    sys.exit(main())
