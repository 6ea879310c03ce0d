#!/usr/bin/python3
"""Fails when a fixed line of src/core/outcome_lines.h is not quoted, byte
for byte, in the library's reference page docs/man/tarvo.3.scd: the page is
what hosts read to learn the lines they may compare."""
import os
import re
import sys

root = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
catalogue = open(os.path.join(root, "src/core/outcome_lines.h")).read()
page = open(os.path.join(root, "docs/man/tarvo.3.scd")).read()
# scdoc escapes: \* and \_ stand for the characters themselves.
page = re.sub(r"\\([*_\\])", r"\1", page)

lines = {}
for name, body in re.findall(r"constexpr const char \*(k\w+)\s*=\s*((?:\"(?:[^\"\\]|\\.)*\"\s*)+);",
                             catalogue):
    lines[name] = "".join(re.findall(r"\"((?:[^\"\\]|\\.)*)\"", body))
if not lines:
    sys.exit("no lines found in src/core/outcome_lines.h")
missing = [(n, t) for n, t in lines.items() if '"' + t + '"' not in page]
for name, text in missing:
    print('tarvo.3.scd does not quote %s: "%s"' % (name, text))
print("%d lines of the catalogue, %d missing from tarvo(3)" % (len(lines), len(missing)))
sys.exit(1 if missing else 0)
