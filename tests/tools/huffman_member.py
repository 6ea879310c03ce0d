#!/usr/bin/env python3
"""A second, deliberately plain writer of adaptive Huffman member data, used
to check the library's coder bit for bit.

    huffman_member.py SOURCE MEMBER     (MEMBER: the member data alone)
"""
import sys

from bits import Bits

END, ESCAPE = 256, 257
MAX_WEIGHT = 0x8000


class Tree:
    def __init__(self):
        n = 516  # 515 nodes and one that keeps weight 0 past them
        self.weight = [0] * n
        self.parent = [0] * n
        self.is_leaf = [False] * n
        self.child = [0] * n
        self.leaf = [-1] * 258
        self.weight[0], self.parent[0], self.is_leaf[0], self.child[0] = 2, -1, False, 1
        self.weight[1], self.parent[1], self.is_leaf[1], self.child[1] = 1, 0, True, END
        self.weight[2], self.parent[2], self.is_leaf[2], self.child[2] = 1, 0, True, ESCAPE
        self.leaf[END], self.leaf[ESCAPE] = 1, 2
        self.next_free = 3

    def copy(self, dst, src):
        self.weight[dst] = self.weight[src]
        self.parent[dst] = self.parent[src]
        self.is_leaf[dst] = self.is_leaf[src]
        self.child[dst] = self.child[src]

    def point_at(self, node, where):
        if self.is_leaf[node]:
            self.leaf[self.child[node]] = where
        else:
            self.parent[self.child[node]] = where
            self.parent[self.child[node] + 1] = where

    def swap(self, a, b):
        self.point_at(a, b)
        self.point_at(b, a)
        for arr in (self.weight, self.is_leaf, self.child):
            arr[a], arr[b] = arr[b], arr[a]

    def add(self, c):
        lightest, new, zero = self.next_free - 1, self.next_free, self.next_free + 1
        self.next_free += 2
        self.copy(new, lightest)
        self.parent[new] = lightest
        self.leaf[self.child[new]] = new
        self.is_leaf[lightest] = False
        self.child[lightest] = new
        self.weight[zero], self.parent[zero], self.is_leaf[zero], self.child[zero] = 0, lightest, True, c
        self.leaf[c] = zero

    def rebuild(self):
        j = self.next_free - 1
        for i in range(self.next_free - 1, -1, -1):
            if self.is_leaf[i]:
                self.copy(j, i)
                self.weight[j] = (self.weight[j] + 1) // 2
                j -= 1
        i = self.next_free - 2
        while j >= 0:
            w = self.weight[i] + self.weight[i + 1]
            k = j
            while self.weight[k + 1] > w:
                k += 1
            for m in range(j, k):
                self.copy(m, m + 1)
            self.weight[k], self.is_leaf[k], self.child[k] = w, False, i
            i -= 2
            j -= 1
        for i in range(self.next_free - 1, -1, -1):
            self.point_at(i, i)

    def update(self, c):
        if self.weight[0] == MAX_WEIGHT:
            self.rebuild()
        node = self.leaf[c]
        while node != -1:
            self.weight[node] += 1
            target = node
            while target > 0 and self.weight[target - 1] < self.weight[node]:
                target -= 1
            if target != node:
                self.swap(node, target)
                node = target
            node = self.parent[node]



def encode_symbol(tree, bits, c):
    node = tree.leaf[c] if tree.leaf[c] != -1 else tree.leaf[ESCAPE]
    code, count = 0, 0
    while node != 0:
        code |= (1 if node % 2 == 0 else 0) << count
        count += 1
        node = tree.parent[node]
    bits.put(code, count)
    if c < 256 and tree.leaf[c] == -1:
        bits.put(c, 8)
        tree.add(c)


def encode(data):
    tree, bits = Tree(), Bits()
    for c in data:
        encode_symbol(tree, bits, c)
        tree.update(c)
    encode_symbol(tree, bits, END)
    return bits.finish()


if __name__ == "__main__":
    data = open(sys.argv[1], "rb").read()
    open(sys.argv[2], "wb").write(encode(data))
