#!/usr/bin/python3
"""Makes fresh test CAs and server certificates for the TLS tests.

   tls_certs.py DIR

writes into DIR ca.pem, the CAs that the tests trust (SSL_CERT_FILE; each of
them into the Windows root store), and for each server certificate STEM.pem
(the certificate, then the intermediate CAs a server sends with it) and
STEM.key.  The certificates:

  good         for localhost, 127.0.0.1 and ::1 (LOOPBACK), P-256, from the CA
  other        for other.invalid only, from the CA
  expired      LOOPBACK, from the CA, expired
  future       LOOPBACK, from the CA, valid from tomorrow
  untrusted    LOOPBACK, from a CA no one trusts
  rsa2048      LOOPBACK, an RSA 2048 key, from the RSA CA
  rsa1024      LOOPBACK, an RSA 1024 key, from the CA
  rsa1024-expired   the same, expired
  sha1         LOOPBACK, RSA 2048, signed with SHA-1 by the RSA CA
  md5          LOOPBACK, RSA 2048, signed with MD5 by the RSA CA
  via-good     LOOPBACK, from a P-256 intermediate of the CA
  via-rsa1024  LOOPBACK, from an intermediate with an RSA 1024 key
  via-sha1     LOOPBACK, from an intermediate that the RSA CA signed with SHA-1
  weak-root    LOOPBACK, from a trusted CA whose own key is RSA 1024
  sha1-root    LOOPBACK, RSA 2048 SHA-256, from a trusted CA that signed
               itself with SHA-1
  wild-tld     *.test
  wild         *.a.test
  wild-partial x*.a.test
  wild-address *.0.0.1 (a name, for the address 127.0.0.1)
  subject-only no subjectAltName; localhost as the subject's common name

The trusted CAs are the CA (P-256), the RSA CA (RSA 2048), the weak-root CA
and the SHA-1 root.  P-256 keys take microseconds and the RSA keys are few
and shared, so all of it takes well under a second.
"""
import datetime
import ipaddress
import os
import sys
import warnings

from cryptography import x509
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec, rsa
from cryptography.hazmat.primitives.asymmetric.utils import decode_dss_signature
from cryptography.utils import CryptographyDeprecationWarning
from cryptography.x509.oid import NameOID

# The SHA-1 and MD5 signatures are the point of the certificates that have them.
warnings.simplefilter("ignore", CryptographyDeprecationWarning)

LOOPBACK = [x509.DNSName("localhost"), x509.IPAddress(ipaddress.ip_address("127.0.0.1")),
            x509.IPAddress(ipaddress.ip_address("::1"))]
NOW = datetime.datetime.now(datetime.timezone.utc)


def name(text):
    return x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, text)])


def ec_key():
    return ec.generate_private_key(ec.SECP256R1())


def rsa_key(bits):
    return rsa.generate_private_key(public_exponent=65537, key_size=bits)


class Issuer:
    """A CA: its certificate, its key, and the intermediates above it (the
    ones a server sends along), nearest first."""

    def __init__(self, cert, key, above=()):
        self.cert, self.key, self.above = cert, key, list(above)


def sign(builder, key, digest):
    """The certificate, signed.  Wine's crypt32 fails to verify an ECDSA
    signature whose r or s is shorter than the curve's size (one in about
    128 of them), which would make a good certificate refused now and then
    under Wine: an EC key signs again until both are full length."""
    while True:
        cert = builder.sign(key, digest)
        if not isinstance(key, ec.EllipticCurvePrivateKey):
            return cert
        size = (key.curve.key_size + 7) // 8
        r, s = decode_dss_signature(cert.signature)
        if (r.bit_length() + 7) // 8 == size and (s.bit_length() + 7) // 8 == size:
            return cert


def ca_builder(title, public_key, issuer_name, path_length):
    return (x509.CertificateBuilder().subject_name(name(title)).issuer_name(issuer_name)
            .public_key(public_key).serial_number(x509.random_serial_number())
            .not_valid_before(NOW - datetime.timedelta(days=1))
            .not_valid_after(NOW + datetime.timedelta(days=2))
            .add_extension(x509.BasicConstraints(ca=True, path_length=path_length), critical=True)
            .add_extension(x509.KeyUsage(False, False, False, False, False, True, True, False,
                                         False), critical=True))


def make_root(title, key, digest=hashes.SHA256()):
    cert = sign(ca_builder(title, key.public_key(), name(title), 1), key, digest)
    return Issuer(cert, key)


def make_intermediate(parent, title, key, digest=hashes.SHA256()):
    cert = sign(ca_builder(title, key.public_key(), parent.cert.subject, 0), parent.key, digest)
    return Issuer(cert, key, [cert] + parent.above)


def make_leaf(issuer, names, key=None, digest=hashes.SHA256(), start_days=-1, end_days=2,
              subject="tarvo test server"):
    key = key or ec_key()
    builder = (x509.CertificateBuilder().subject_name(name(subject))
               .issuer_name(issuer.cert.subject).public_key(key.public_key())
               .serial_number(x509.random_serial_number())
               .not_valid_before(NOW + datetime.timedelta(days=start_days))
               .not_valid_after(NOW + datetime.timedelta(days=end_days))
               .add_extension(x509.BasicConstraints(ca=False, path_length=None), critical=True)
               .add_extension(x509.ExtendedKeyUsage([x509.oid.ExtendedKeyUsageOID.SERVER_AUTH]),
                              critical=False))
    if names:
        builder = builder.add_extension(x509.SubjectAlternativeName(names), critical=False)
    return [sign(builder, issuer.key, digest)] + issuer.above, key


def pem(cert):
    return cert.public_bytes(serialization.Encoding.PEM)


def write(folder, stem, pair):
    chain, key = pair
    with open(os.path.join(folder, stem + ".pem"), "wb") as f:
        f.write(b"".join(pem(c) for c in chain))
    path = os.path.join(folder, stem + ".key")
    with open(path, "wb") as f:
        f.write(key.private_bytes(serialization.Encoding.PEM,
                                  serialization.PrivateFormat.TraditionalOpenSSL,
                                  serialization.NoEncryption()))
    # vsftpd reads it after it has become its unprivileged user.
    os.chmod(path, 0o644)


def make_all(folder):
    # One RSA 2048 key for the CAs and one for the servers, where the
    # certificate is not about its key.
    ca_rsa2048, rsa2048, rsa1024 = rsa_key(2048), rsa_key(2048), rsa_key(1024)
    ca = make_root("tarvo test CA", ec_key())
    rsa_ca = make_root("tarvo RSA CA", ca_rsa2048)
    weak_root = make_root("tarvo RSA 1024 CA", rsa_key(1024))
    sha1_root = make_root("tarvo SHA-1 root CA", ca_rsa2048, hashes.SHA1())
    stranger = make_root("tarvo untrusted CA", ec_key())
    with open(os.path.join(folder, "ca.pem"), "wb") as f:
        f.write(b"".join(pem(r.cert) for r in (ca, rsa_ca, weak_root, sha1_root)))

    dns = lambda text: [x509.DNSName(text)]
    leaves = {
        "good": make_leaf(ca, LOOPBACK),
        "other": make_leaf(ca, dns("other.invalid")),
        "expired": make_leaf(ca, LOOPBACK, start_days=-10, end_days=-2),
        "future": make_leaf(ca, LOOPBACK, start_days=1, end_days=2),
        "untrusted": make_leaf(stranger, LOOPBACK),
        "rsa2048": make_leaf(rsa_ca, LOOPBACK, key=rsa2048),
        "rsa1024": make_leaf(ca, LOOPBACK, key=rsa1024),
        "rsa1024-expired": make_leaf(ca, LOOPBACK, key=rsa1024, start_days=-10, end_days=-2),
        "sha1": make_leaf(rsa_ca, LOOPBACK, key=rsa2048, digest=hashes.SHA1()),
        "md5": make_leaf(rsa_ca, LOOPBACK, key=rsa2048, digest=hashes.MD5()),
        "via-good": make_leaf(make_intermediate(ca, "tarvo P-256 intermediate", ec_key()),
                              LOOPBACK),
        "via-rsa1024": make_leaf(make_intermediate(ca, "tarvo RSA 1024 intermediate",
                                                   rsa_key(1024)),
                                 LOOPBACK),
        "via-sha1": make_leaf(make_intermediate(rsa_ca, "tarvo SHA-1 intermediate", ec_key(),
                                                hashes.SHA1()), LOOPBACK),
        "weak-root": make_leaf(weak_root, LOOPBACK),
        "sha1-root": make_leaf(sha1_root, LOOPBACK, key=rsa2048),
        "wild-tld": make_leaf(ca, dns("*.test")),
        "wild": make_leaf(ca, dns("*.a.test")),
        "wild-partial": make_leaf(ca, dns("x*.a.test")),
        "wild-address": make_leaf(ca, dns("*.0.0.1")),
        "subject-only": make_leaf(ca, None, subject="localhost"),
    }
    for stem, pair in leaves.items():
        write(folder, stem, pair)


if __name__ == "__main__":
    make_all(sys.argv[1])
