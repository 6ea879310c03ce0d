#!/usr/bin/python3
"""Makes a fresh test CA and server certificates for the TLS tests.

   tls_certs.py DIR

writes into DIR:
  ca.pem                     the CA that the tests trust (SSL_CERT_FILE)
  good.pem, good.key         for localhost, 127.0.0.1 and ::1, from that CA
  other.pem, other.key       for other.invalid only, from that CA
  expired.pem, expired.key   for localhost and 127.0.0.1, from that CA, expired
  future.pem, future.key     for localhost and 127.0.0.1, from that CA, valid from tomorrow
  untrusted.pem, untrusted.key  for localhost and 127.0.0.1, from a CA no one trusts
Keys are P-256, so making all of them takes a few milliseconds.
"""
import datetime
import ipaddress
import os
import sys

from cryptography import x509
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec
from cryptography.x509.oid import NameOID

LOOPBACK = [x509.DNSName("localhost"), x509.IPAddress(ipaddress.ip_address("127.0.0.1")),
            x509.IPAddress(ipaddress.ip_address("::1"))]


def name(text):
    return x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, text)])


def make_ca(title):
    key = ec.generate_private_key(ec.SECP256R1())
    now = datetime.datetime.now(datetime.timezone.utc)
    cert = (x509.CertificateBuilder().subject_name(name(title)).issuer_name(name(title))
            .public_key(key.public_key()).serial_number(x509.random_serial_number())
            .not_valid_before(now - datetime.timedelta(days=1))
            .not_valid_after(now + datetime.timedelta(days=2))
            .add_extension(x509.BasicConstraints(ca=True, path_length=0), critical=True)
            .add_extension(x509.KeyUsage(False, False, False, False, False, True, True, False,
                                         False), critical=True)
            .sign(key, hashes.SHA256()))
    return cert, key


def make_leaf(ca, names, start_days=-1, end_days=2):
    ca_cert, ca_key = ca
    key = ec.generate_private_key(ec.SECP256R1())
    now = datetime.datetime.now(datetime.timezone.utc)
    cert = (x509.CertificateBuilder().subject_name(name("tarvo test server"))
            .issuer_name(ca_cert.subject).public_key(key.public_key())
            .serial_number(x509.random_serial_number())
            .not_valid_before(now + datetime.timedelta(days=start_days))
            .not_valid_after(now + datetime.timedelta(days=end_days))
            .add_extension(x509.SubjectAlternativeName(names), critical=False)
            .add_extension(x509.BasicConstraints(ca=False, path_length=None), critical=True)
            .add_extension(x509.ExtendedKeyUsage([x509.oid.ExtendedKeyUsageOID.SERVER_AUTH]),
                           critical=False)
            .sign(ca_key, hashes.SHA256()))
    return cert, key


def write(folder, stem, pair):
    cert, key = pair
    with open(os.path.join(folder, stem + ".pem"), "wb") as f:
        f.write(cert.public_bytes(serialization.Encoding.PEM))
    if key is not None:
        path = os.path.join(folder, stem + ".key")
        with open(path, "wb") as f:
            f.write(key.private_bytes(serialization.Encoding.PEM,
                                      serialization.PrivateFormat.TraditionalOpenSSL,
                                      serialization.NoEncryption()))
        # vsftpd reads it after it has become its unprivileged user.
        os.chmod(path, 0o644)


def make_all(folder):
    ca = make_ca("tarvo test CA")
    stranger = make_ca("tarvo untrusted CA")
    write(folder, "ca", (ca[0], None))
    write(folder, "good", make_leaf(ca, LOOPBACK))
    write(folder, "other", make_leaf(ca, [x509.DNSName("other.invalid")]))
    write(folder, "expired", make_leaf(ca, LOOPBACK, start_days=-10, end_days=-2))
    write(folder, "future", make_leaf(ca, LOOPBACK, start_days=1, end_days=2))
    write(folder, "untrusted", make_leaf(stranger, LOOPBACK))


if __name__ == "__main__":
    make_all(sys.argv[1])
