/*
 * Codes each byte with the current tree, then changes the tree by that byte; Encode and Read do
 * this in the same order, so both sides hold equal trees. nodes_ is kept in order of falling
 * weight, with siblings side by side, and leaf_ leads from a symbol to its node. A step done on
 * one side only would garble what follows. Close sends the end symbol that stops Read.
 */
#include "compress/huffman_file.h"

#include <cstring>

namespace tarvo::compress {

// A root over two leaves of weight 1; -1 in leaf_ marks a byte without a leaf.
void AdaptiveHuffmanFile::initTree() {
    std::memset(leaf_, 0, sizeof leaf_);
    std::memset(nodes_, 0, sizeof nodes_);
    nodes_[0] = {2, -1, 0, 1};
    nodes_[1] = {1, 0, 1, kEndSymbol};
    leaf_[kEndSymbol] = 1;
    nodes_[2] = {1, 0, 1, kEscapeSymbol};
    leaf_[kEscapeSymbol] = 2;
    nextFree_ = 3;
    for (int c = 0; c < 256; ++c) leaf_[c] = -1;
}

int AdaptiveHuffmanFile::Open(const char *name, uint32_t mode) {
    method_ = kMethodHuffman;
    initTree();
    damaged_ = ended_ = false;
    return CompressedFile::Open(name, mode);
}

void AdaptiveHuffmanFile::encodeSymbol(int c) {
    int node = leaf_[c] >= 0 ? leaf_[c] : leaf_[kEscapeSymbol];
    // Bits from the leaf up; the root's child is the most significant.
    uint64_t code = 0;
    int bits = 0;
    while (node != 0) {
        // Sibling pairs start at an odd index, so the even node is the 1 branch; decodeSymbol
        // likewise adds the bit to the odd index.
        if ((node & 1) == 0) code |= uint64_t{1} << bits;
        ++bits;
        node = nodes_[node].parent;
    }
    // OutputBits takes at most 32 bits: a code of 35 goes out as 3 and 32.
    if (bits > 32) {
        OutputBits(static_cast<uint32_t>(code >> 32), bits - 32);
        OutputBits(static_cast<uint32_t>(code), 32);
    } else if (bits > 0) {
        OutputBits(static_cast<uint32_t>(code), bits);
    }
    if (leaf_[c] < 0) {
        OutputBits(static_cast<uint32_t>(c), 8);
        addByte(c);
    }
}

int AdaptiveHuffmanFile::decodeSymbol() {
    int node = 0;
    while (!nodes_[node].childIsLeaf) node = nodes_[node].child + InputBit();
    int c = nodes_[node].child;
    if (c == kEscapeSymbol) {
        c = static_cast<int>(InputBits(8));
        // No encoder sends an escape for a byte it already has a leaf for;
        // a second leaf would also let the tree outgrow its table.
        if (leaf_[c] >= 0) {
            damaged_ = true;
            return -1;
        }
        addByte(c);
    }
    return c;
}

void AdaptiveHuffmanFile::update(int c) {
    // The root's weight is the sum of the leaves. leaf_[c] is read after the rebuild, which moves
    // leaves.
    if (nodes_[0].weight == kMaxWeight) rebuild();
    int node = leaf_[c];
    while (node != -1) {
        uint32_t w = ++nodes_[node].weight;
        // The foremost lighter node changes places with this one, which keeps the weights falling;
        // the climb goes on from the new place.
        int target = node;
        while (target > 0 && nodes_[target - 1].weight < w) --target;
        if (target != node) {
            swapNodes(target, node);
            node = target;
        }
        node = nodes_[node].parent;
    }
}

// Splits the last and lightest node. For the first byte the escape moves from node 2 to 3, the
// byte gets node 4 at weight 0, and node 2 becomes their parent; the caller's update then counts
// the byte.
void AdaptiveHuffmanFile::addByte(int c) {
    int lightest = nextFree_ - 1;
    int added = nextFree_;
    int zero = nextFree_ + 1;
    nextFree_ += 2;
    nodes_[added] = nodes_[lightest];
    nodes_[added].parent = lightest;
    leaf_[nodes_[added].child] = added;
    nodes_[lightest].childIsLeaf = 0;
    nodes_[lightest].child = added;
    nodes_[zero] = {0, lightest, 1, c};
    leaf_[c] = zero;
}

void AdaptiveHuffmanFile::rebuild() {
    // Leaves to the end, weights halved upward.
    int j = nextFree_ - 1;
    for (int i = nextFree_ - 1; i >= 0; --i) {
        if (nodes_[i].childIsLeaf) {
            nodes_[j] = nodes_[i];
            // Rounding up keeps 1 at 1; 3 becomes 2.
            nodes_[j].weight = (nodes_[j].weight + 1) / 2;
            --j;
        }
    }
    // Internal nodes bottom up, each after all heavier nodes.
    for (int i = nextFree_ - 2; j >= 0; i -= 2, --j) {
        uint32_t w = nodes_[i].weight + nodes_[i + 1].weight;
        // The sum goes before nodes of equal weight, hence before its own children; only nodes
        // ahead of i move, so the child index stays valid.
        int k = j + 1;
        while (k < nextFree_ && nodes_[k].weight > w) ++k;
        --k;
        if (k > j)
            std::memmove(&nodes_[j], &nodes_[j + 1], sizeof(Node) * static_cast<size_t>(k - j));
        nodes_[k].weight = w;
        nodes_[k].childIsLeaf = 0;
        nodes_[k].child = i;
    }
    for (int i = nextFree_ - 1; i >= 0; --i) {
        if (nodes_[i].childIsLeaf) {
            leaf_[nodes_[i].child] = i;
        } else {
            nodes_[nodes_[i].child].parent = i;
            nodes_[nodes_[i].child + 1].parent = i;
        }
    }
}

// Swaps contents but not parent, which belongs to the place. Links from below are turned first,
// while both nodes still hold their old children.
void AdaptiveHuffmanFile::swapNodes(int a, int b) {
    auto pointAt = [&](int from, int to) {
        if (nodes_[from].childIsLeaf) {
            leaf_[nodes_[from].child] = to;
        } else {
            nodes_[nodes_[from].child].parent = to;
            nodes_[nodes_[from].child + 1].parent = to;
        }
    };
    pointAt(a, b);
    pointAt(b, a);
    Node t = nodes_[a];
    nodes_[a].weight = nodes_[b].weight;
    nodes_[a].childIsLeaf = nodes_[b].childIsLeaf;
    nodes_[a].child = nodes_[b].child;
    nodes_[b].weight = t.weight;
    nodes_[b].childIsLeaf = t.childIsLeaf;
    nodes_[b].child = t.child;
}

void AdaptiveHuffmanFile::Encode(const void *data, uint32_t count) {
    const auto *in = static_cast<const uint8_t *>(data);
    if (IsWriting()) {
        for (uint32_t i = 0; i < count; ++i) {
            encodeSymbol(in[i]);
            update(in[i]);
        }
    }
    uncompressedSize_ += count;
}

uint32_t AdaptiveHuffmanFile::Read(void *buffer, uint32_t count) {
    if (!IsReading() || ended_) return 0;
    auto *out = static_cast<uint8_t *>(buffer);
    uint32_t n = 0;
    while (n < count) {
        int c = decodeSymbol();
        if (c == kEndSymbol || c < 0) {
            ended_ = true;
            break;
        }
        out[n++] = static_cast<uint8_t>(c);
        update(c);
    }
    return n;
}

void AdaptiveHuffmanFile::Close() {
    // The end code must go out while the container is still open for writing.
    if (IsWriting()) encodeSymbol(kEndSymbol);
    CompressedFile::Close();
}

}  // namespace tarvo::compress
