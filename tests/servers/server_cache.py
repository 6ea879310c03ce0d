#!/usr/bin/python3
"""Where the tests find the FTP and web server binaries.

scripts/servers.sh unpacks them from their Debian packages into the
project's cache folder (.cache/servers/<package>/, or $TARVO_SERVER_CACHE);
they are never installed, and a copy installed on the system is never used,
so a run proves that the cache is all the tests need.

    server_cache.py NAME      prints the path of the binary NAME (vsftpd, nginx, ...)
"""
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
CACHE = os.environ.get("TARVO_SERVER_CACHE") or os.path.join(HERE, "..", "..", ".cache", "servers")

# name -> (package, path inside the package)
BINARIES = {
    "vsftpd": ("vsftpd", "usr/sbin/vsftpd"),
    "nginx": ("nginx", "usr/sbin/nginx"),
    "pure-ftpd": ("pure-ftpd", "usr/sbin/pure-ftpd"),
    "pure-pw": ("pure-ftpd", "usr/bin/pure-pw"),
    "proftpd": ("proftpd-core", "usr/sbin/proftpd"),
}


def binary(name):
    """The cached binary's path; exits with a message when it is missing."""
    package, inside = BINARIES[name]
    path = os.path.normpath(os.path.join(CACHE, package, inside))
    if not os.access(path, os.X_OK):
        sys.exit("%s is not in the server cache (%s): run scripts/servers.sh" % (name, path))
    return path


if __name__ == "__main__":
    if len(sys.argv) != 2 or sys.argv[1] not in BINARIES:
        sys.exit("usage: server_cache.py " + "|".join(sorted(BINARIES)))
    print(binary(sys.argv[1]))
