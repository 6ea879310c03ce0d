#!/usr/bin/python3
"""Loopback pure-ftpd over TLS for the tests.

Runs pure-ftpd (from the server cache) in the foreground on 127.0.0.1 and a
free port, serving a fresh world-writable root to one virtual user with a
password (a PureDB user that runs as nobody).  TLS is required for the
logon and for every data connection (explicit, AUTH TLS); pure-ftpd issues
no session tickets, so its data connections take a full handshake.  Prints
"ROOT <dir>", "USER <name>", "PASS <password>" and then
"PORT <n>"; stops and removes the folder on SIGTERM.  Must run as root.

    pureftpd.py --tls-cert CERT --tls-key KEY
"""
import argparse
import grp
import os
import pwd
import subprocess
import tempfile

from daemon import serve
from server_cache import binary


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--tls-cert", required=True)
    ap.add_argument("--tls-key", required=True)
    args = ap.parse_args()
    ftpd = binary("pure-ftpd")
    pure_pw = binary("pure-pw")
    base = tempfile.mkdtemp(prefix="tarvo-pureftpd-")
    root = os.path.join(base, "root")
    os.mkdir(root)
    os.chmod(base, 0o755)
    os.chmod(root, 0o777)  # the virtual user (nobody) writes here
    # pure-ftpd reads its certificate and key from one file.
    pem = os.path.join(base, "server.pem")
    with open(pem, "wb") as out:
        for part in (args.tls_cert, args.tls_key):
            with open(part, "rb") as f:
                out.write(f.read())
    os.chmod(pem, 0o600)
    # The user's line as pure-pw writes it, but with a SHA-512 crypt() hash:
    # the argon2 hash pure-pw makes costs seconds at every logon.
    passwd, pdb = os.path.join(base, "passwd"), os.path.join(base, "pdb")
    hashed = subprocess.run(["openssl", "passwd", "-6", "-stdin"], input=b"s3cret\n",
                            capture_output=True, check=True).stdout.decode().strip()
    with open(passwd, "w") as f:
        f.write("tester:%s:%d:%d::%s/./::::::::::::\n"
                % (hashed, pwd.getpwnam("nobody").pw_uid, grp.getgrnam("nogroup").gr_gid, root))
    os.chmod(passwd, 0o600)
    subprocess.run([pure_pw, "mkdb", pdb, "-f", passwd], stdout=subprocess.DEVNULL, check=True)
    serve(lambda port: [ftpd, "--login", "puredb:" + pdb, "--bind", "127.0.0.1,%d" % port,
                        "--tls", "3", "--certfile", pem, "--noanonymous", "--dontresolve",
                        "--chrooteveryone", "--maxclientsnumber", "200",
                        "--maxclientsperip", "200"],
          base, [("ROOT", root), ("USER", "tester"), ("PASS", "s3cret")])


if __name__ == "__main__":
    main()
