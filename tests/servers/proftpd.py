#!/usr/bin/python3
"""Loopback proftpd over TLS for the tests.

Runs proftpd (from the server cache, with mod_tls) in the foreground on
127.0.0.1 and a free port, serving a fresh world-writable root to one user
with a password (from a file of its own, the user running as nobody).  TLS
is required for the logon and for every data connection (explicit, AUTH
TLS), with TLSOptions NoSessionReuseRequired: a data connection may take a
full handshake of its own.  Prints "ROOT <dir>", "USER <name>",
"PASS <password>" and then "PORT <n>"; stops and removes the
folder on SIGTERM.  Must run as root.

    proftpd.py --tls-cert CERT --tls-key KEY
"""
import argparse
import os
import grp
import pwd
import shutil
import subprocess
import tempfile

from daemon import serve
from server_cache import binary


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--tls-cert", required=True)
    ap.add_argument("--tls-key", required=True)
    args = ap.parse_args()
    ftpd = binary("proftpd")
    modules = os.path.join(os.path.dirname(os.path.dirname(ftpd)), "lib", "proftpd")
    base = tempfile.mkdtemp(prefix="tarvo-proftpd-")
    root = os.path.join(base, "root")
    os.mkdir(root)
    os.chmod(base, 0o755)
    os.chmod(root, 0o777)  # the user (nobody) writes here
    cert, key = os.path.join(base, "cert.pem"), os.path.join(base, "key.pem")
    shutil.copyfile(args.tls_cert, cert)
    shutil.copyfile(args.tls_key, key)
    os.chmod(key, 0o600)
    nobody, nogroup = pwd.getpwnam("nobody").pw_uid, grp.getgrnam("nogroup").gr_gid
    users = os.path.join(base, "passwd")
    hashed = subprocess.run(["openssl", "passwd", "-6", "-stdin"], input=b"s3cret\n",
                            capture_output=True, check=True).stdout.decode().strip()
    with open(users, "w") as f:
        f.write("tester:%s:%d:%d::%s:/bin/sh\n" % (hashed, nobody, nogroup, root))
    os.chmod(users, 0o600)

    def command(port):
        conf = os.path.join(base, "proftpd.conf")
        with open(conf, "w") as f:
            f.write("\n".join([
                "ServerType standalone", "Port %d" % port, "DefaultAddress 127.0.0.1",
                "SocketBindTight on", "UseIPv6 off", "User nobody", "Group nogroup",
                "ScoreboardFile " + os.path.join(base, "scoreboard"),
                "PidFile " + os.path.join(base, "pid"),
                "DelayTable none", "WtmpLog off", "UseReverseDNS off", "RequireValidShell off",
                "AuthOrder mod_auth_file.c", "AuthUserFile " + users, "DefaultRoot ~",
                "Umask 022", "AllowOverwrite on", "MaxInstances 200",
                "ModulePath " + modules, "LoadModule mod_tls.c",
                "TLSEngine on", "TLSRequired on", "TLSVerifyClient off",
                "TLSECCertificateFile " + cert, "TLSECCertificateKeyFile " + key,
                "TLSOptions NoSessionReuseRequired", "TLSProtocol TLSv1.2 TLSv1.3",
                "<Limit LOGIN>", "  AllowAll", "</Limit>", ""]))
        return [ftpd, "--nodaemon", "--quiet", "--config", conf]

    serve(command, base, [("ROOT", root), ("USER", "tester"), ("PASS", "s3cret")])


if __name__ == "__main__":
    main()
