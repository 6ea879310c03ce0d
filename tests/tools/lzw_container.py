#!/usr/bin/env python3
"""A second, deliberately plain writer of the LZW container, used to check
that the library's containers are byte-identical to it.

    lzw_container.py SOURCE CONTAINER
"""
import struct
import sys

from bits import Bits



END, WIDEN, FLUSH, FIRST = 256, 257, 258, 259


def encode(data):
    bits = Bits()
    table = {}
    next_code, width, threshold = FIRST, 9, 511
    pending = None
    for c in data:
        if pending is None:
            pending = c
            continue
        key = (pending, c)
        code = table.get(key)
        if code is not None:
            pending = code
            continue
        table[key] = next_code
        next_code += 1
        bits.put(pending, width)
        pending = c
        if next_code > 32767:
            bits.put(FLUSH, width)
            table.clear()
            next_code, width, threshold = FIRST, 9, 511
        elif next_code > threshold:
            bits.put(WIDEN, width)
            width += 1
            threshold = threshold * 2 + 1
    bits.put(0 if pending is None else pending, width)
    bits.put(END, width)
    return bits.finish()


def main():
    data = open(sys.argv[1], "rb").read()
    member = encode(data)
    with open(sys.argv[2], "wb") as f:
        f.write(b"**++DBM1" + struct.pack("<II", len(data) & 0xFFFFFFFF, len(member)) + member)


if __name__ == "__main__":
    main()
