#!/usr/bin/python3
"""Loopback vsftpd for the tests and the benchmark.

Runs vsftpd in the foreground on 127.0.0.1 and a free port, with a generated
configuration in a temporary folder: anonymous logons only, into a fresh
root whose folder /pub is world-writable (vsftpd refuses a writable root for
anonymous logons) and takes uploads, new folders and removals, both active
and passive data connections.  Prints "ROOT <dir of /pub>", "HOME /pub" and
then "PORT <n>",
and stops vsftpd and removes the folder on SIGTERM.  vsftpd must run as root
(it changes to its unprivileged users itself).

With --tls-cert and --tls-key, logons and data connections must use TLS
(explicit, AUTH TLS; with --implicit, TLS from the first byte), and every
data connection must resume the control connection's TLS session (with
--no-reuse, a data connection may make a full handshake of its own).
With --no-port, active data connections (PORT, EPRT) are refused: clients
must go passive.  With --log FILE, vsftpd logs every command and reply there
("FTP command: Client ..., "RETR x"" lines).
"""
import argparse
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

from server_cache import binary


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def tls_lines(args, base):
    if not args.tls_cert:
        return []
    # Copies in the server's own folder, which its unprivileged user can read.
    cert = os.path.join(base, "cert.pem")
    key = os.path.join(base, "key.pem")
    shutil.copyfile(args.tls_cert, cert)
    shutil.copyfile(args.tls_key, key)
    os.chmod(key, 0o600)
    return [
        "ssl_enable=YES", "rsa_cert_file=" + cert, "rsa_private_key_file=" + key,
        "allow_anon_ssl=YES", "force_anon_logins_ssl=YES", "force_anon_data_ssl=YES",
        "require_ssl_reuse=" + ("NO" if args.no_reuse else "YES"), "ssl_ciphers=HIGH",
        "implicit_ssl=" + ("YES" if args.implicit else "NO"),
    ]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--tls-cert")
    ap.add_argument("--tls-key")
    ap.add_argument("--implicit", action="store_true")
    ap.add_argument("--no-reuse", action="store_true",
                    help="data connections need not resume the control connection's session")
    ap.add_argument("--no-port", action="store_true", help="refuse PORT and EPRT")
    ap.add_argument("--log")
    args = ap.parse_args()
    vsftpd = binary("vsftpd")
    base = tempfile.mkdtemp(prefix="tarvo-vsftpd-")
    root = os.path.join(base, "root")
    empty = os.path.join(base, "empty")
    pub = os.path.join(root, "pub")
    os.mkdir(root)
    os.mkdir(pub)
    os.mkdir(empty)
    os.chmod(base, 0o755)
    os.chmod(root, 0o755)
    os.chmod(pub, 0o777)  # the anonymous user writes here
    os.chmod(empty, 0o755)
    tls = tls_lines(args, base)
    proc = None
    stopping = []

    def stop():
        if proc and proc.poll() is None:
            proc.kill()
            proc.wait()
        shutil.rmtree(base, ignore_errors=True)
        sys.exit(0)

    # The handler only notes the request: stopping from inside it could
    # wait on the child while the interrupted code holds the wait's lock.
    signal.signal(signal.SIGTERM, lambda *_: stopping.append(1))
    for attempt in range(5):
        port = free_port()
        conf = os.path.join(base, "vsftpd.conf")
        with open(conf, "w") as f:
            f.write("\n".join([
                "listen=YES", "listen_ipv6=NO", "listen_address=127.0.0.1",
                "listen_port=%d" % port, "background=NO",
                "anonymous_enable=YES", "local_enable=NO", "no_anon_password=YES",
                # Users that every Debian system has (the package would add
                # "ftp"); the anonymous user's home must exist.
                "ftp_username=daemon", "nopriv_user=nobody",
                "anon_root=" + root,
                "write_enable=YES", "anon_upload_enable=YES", "anon_mkdir_write_enable=YES",
                "anon_other_write_enable=YES", "anon_umask=022", "anon_world_readable_only=NO",
                "secure_chroot_dir=" + empty,
                "pasv_enable=YES", "port_enable=" + ("NO" if args.no_port else "YES"), "connect_from_port_20=NO",
                "pasv_address=127.0.0.1",
                "seccomp_sandbox=NO", "isolate=NO", "isolate_network=NO",
            ] + ([
                "xferlog_enable=YES", "xferlog_std_format=NO", "log_ftp_protocol=YES",
                "syslog_enable=NO", "vsftpd_log_file=" + os.path.abspath(args.log),
            ] if args.log else [
                "xferlog_enable=NO", "syslog_enable=NO", "vsftpd_log_file=/dev/null",
            ]) + [
                "use_localtime=NO", "max_clients=0", "max_per_ip=0",
                "delay_failed_login=0", "delay_successful_login=0",
                "ftpd_banner=tarvo test vsftpd ready",
            ] + tls + [""]))
        proc = subprocess.Popen([vsftpd, conf], stdin=subprocess.DEVNULL)
        deadline = time.time() + 5
        up = False
        while time.time() < deadline and proc.poll() is None and not stopping:
            try:
                with socket.create_connection(("127.0.0.1", port), timeout=1) as s:
                    if not args.implicit:
                        s.recv(100)
                up = True
                break
            except OSError:
                time.sleep(0.05)
        if up:
            break
        if proc.poll() is None:
            proc.kill()
        proc.wait()
        proc = None
    if proc is None:
        print("vsftpd did not start", file=sys.stderr)
        stop()
    print("ROOT " + pub)
    print("HOME /pub")
    print("PORT %d" % port, flush=True)
    while not stopping and proc.poll() is None:
        time.sleep(0.1)
    stop()


if __name__ == "__main__":
    main()
