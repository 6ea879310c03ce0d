#!/usr/bin/env python3
"""Prints the tarvo host's output (standard input) with everything taken out
that depends on the machine's speed or load rather than on what the host did,
so that two runs, or two builds, can be compared line by line:

- rates ("47.8 KiB/s"), times taken ("in 0.06 s", "in 1:02") and times left
  ("0:12 left") in progress lines;
- how many progress lines a transfer drew: a run of lines for one transfer
  is kept as its last line only (the 100 % line, or where it stopped);
- the clock in listings (upload times fall on either side of a minute);
- the carriage returns of a Windows console.
"""
import re
import sys

RATE = re.compile(rb"  [0-9.]+ (?:B|KiB|MiB|GiB|TiB|PiB)/s(?: in [0-9.:]+(?: s)?)?")
LEFT = re.compile(rb"  [0-9]+:[0-9]{2}(?::[0-9]{2})? left")
CLOCK = re.compile(rb"[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}")
# "get name.bin 40% 1.2 KiB / 3.0 KiB": the label is everything before the percentage.
PROGRESS = re.compile(rb"^(.*?) [0-9]{1,3}% ")


def stable(lines):
    out = []
    last_label = None
    for raw in lines:
        line = raw.rstrip(b"\n").replace(b"\r", b"")
        line = LEFT.sub(b"", RATE.sub(b"  RATE", line))
        line = CLOCK.sub(b"YYYY-MM-DD hh:mm", line)
        m = PROGRESS.match(line)
        label = m.group(1) if m else None
        if label is not None and label == last_label:
            out[-1] = line
        else:
            out.append(line)
        last_label = label
    return out


if __name__ == "__main__":
    for line in stable(sys.stdin.buffer):
        sys.stdout.buffer.write(line + b"\n")
