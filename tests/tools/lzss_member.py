#!/usr/bin/env python3
"""A second, deliberately plain writer of LZSS member data, used to check the
library's coder bit for bit.  The whole input is coded as one call.

    lzss_member.py SOURCE MEMBER     (MEMBER: the member data alone)
"""
import sys

from bits import Bits

N, F, ROOT = 4096, 17, 4096



class Coder:
    def __init__(self):
        self.window = bytearray(N)
        self.parent = [0] * (N + 1)
        self.smaller = [0] * (N + 1)
        self.larger = [0] * (N + 1)
        self.match_len = 0
        self.match_pos = 0

    def init_tree(self):
        for a in (self.parent, self.smaller, self.larger):
            for i in range(N + 1):
                a[i] = 0
        self.larger[ROOT] = 1
        self.parent[1] = ROOT

    def contract(self, old, new):
        self.parent[new] = self.parent[old]
        p = self.parent[old]
        if self.larger[p] == old:
            self.larger[p] = new
        else:
            self.smaller[p] = new
        self.parent[old] = 0

    def replace(self, old, new):
        p = self.parent[old]
        if self.smaller[p] == old:
            self.smaller[p] = new
        else:
            self.larger[p] = new
        self.parent[new] = self.parent[old]
        self.smaller[new] = self.smaller[old]
        self.larger[new] = self.larger[old]
        self.parent[self.smaller[new]] = new
        self.parent[self.larger[new]] = new
        self.parent[old] = 0

    def delete(self, p):
        if self.parent[p] == 0:
            return
        if self.larger[p] == 0:
            self.contract(p, self.smaller[p])
        elif self.smaller[p] == 0:
            self.contract(p, self.larger[p])
        else:
            r = self.smaller[p]
            while self.larger[r] != 0:
                r = self.larger[r]
            self.delete(r)
            self.replace(p, r)

    def add(self, new):
        if new == 0:
            self.match_len = 0
            return
        w = self.window
        test = self.larger[ROOT]
        best = 0
        while True:
            i = 0
            while i < F and w[(new + i) % N] == w[(test + i) % N]:
                i += 1
            delta = 0 if i == F else w[(new + i) % N] - w[(test + i) % N]
            if i >= best:
                best = i
                self.match_pos = test
                if best == F:
                    self.replace(test, new)
                    self.match_len = F
                    return
            if delta >= 0:
                child = self.larger[test]
                if child == 0:
                    self.larger[test] = new
            else:
                child = self.smaller[test]
                if child == 0:
                    self.smaller[test] = new
            if child == 0:
                self.parent[new] = test
                self.smaller[new] = 0
                self.larger[new] = 0
                self.match_len = best
                return
            test = child


def encode(data):
    c, bits = Coder(), Bits()
    collected = min(F, len(data))
    for k in range(collected):
        c.window[k + 1] = data[k]
    rest = iter(data[collected:])
    remaining = len(data) - collected
    look = collected
    c.init_tree()
    c.match_len, c.match_pos = 0, 0
    cur = 1
    while look > 0:
        if c.match_len > look:
            c.match_len = look
        if c.match_len <= 1:
            bits.put(1, 1)
            bits.put(c.window[cur], 8)
            rep = 1
        else:
            bits.put(0, 1)
            bits.put(c.match_pos, 12)
            bits.put(c.match_len - 2, 4)
            rep = c.match_len
        for _ in range(rep):
            pos = (cur + F) % N
            c.delete(pos)
            if remaining > 0:
                c.window[pos] = next(rest)
                remaining -= 1
            else:
                look -= 1
            cur = (cur + 1) % N
            if look != 0:
                c.add(cur)
    bits.put(0, 1)
    bits.put(0, 12)
    return bits.finish()


if __name__ == "__main__":
    data = open(sys.argv[1], "rb").read()
    open(sys.argv[2], "wb").write(encode(data))
