// The adaptive Huffman coder: encoder and decoder grow and reorder the same
// tree after every byte, so no code table is stored.  A byte met for the
// first time goes out as the escape code followed by the byte itself.
#pragma once

#include <cstdint>

#include "compress/compressed_file.h"

namespace tarvo::compress {

class AdaptiveHuffmanFile : public CompressedFile {
public:
    static constexpr int kEndSymbol = 256;
    static constexpr int kEscapeSymbol = 257;
    static constexpr int kSymbols = 258;
    static constexpr int kNodes = 2 * kSymbols - 1;  // 515
    static constexpr uint32_t kMaxWeight = 0x8000;

    struct Node {
        uint32_t weight;
        int32_t parent;
        int32_t childIsLeaf;
        int32_t child;
    };

    AdaptiveHuffmanFile() noexcept : CompressedFile(kMethodHuffman) { initTree(); }

    int Open(const char *name, uint32_t mode) override;
    uint32_t Read(void *buffer, uint32_t count) override;
    void Close() override;
    void Encode(const void *data, uint32_t count) override;

    // Set when Read met an escape for a byte that is already in the tree.
    bool Damaged() const { return damaged_; }

    // The model, for tests.
    const Node *Nodes() const { return nodes_; }
    int NextFreeNode() const { return nextFree_; }

private:
    void initTree();
    void encodeSymbol(int c);
    int decodeSymbol();
    void update(int c);
    void addByte(int c);
    void rebuild();
    void swapNodes(int a, int b);

    int32_t leaf_[kSymbols] = {};
    int nextFree_ = 0;
    // One spare node past the table keeps weight 0: a bound for the rebuild.
    Node nodes_[kNodes + 1] = {};
    bool damaged_ = false;
    bool ended_ = false;
};

}  // namespace tarvo::compress
