// Shared body of the decoder fuzz targets.  The input is
//   byte 0: chunk pattern, bytes 1-2: the member's plain size - 1 (12 bits),
//   the rest: member data.
// The member is decoded in one call and again in chunks (both must agree and
// stay inside the buffer), and the same rest is coded and decoded back.
#pragma once

#ifdef _WIN32
#include <process.h>
#else
#include <unistd.h>
#endif

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "compress/compressed_file.h"

namespace tarvo::fuzz {

// One scratch file per process in the system's temporary folder, removed at exit.
struct Scratch {
    std::string path;
    explicit Scratch(const char *tag)
        : path((std::filesystem::temp_directory_path() /
                ("tarvo-fuzz-" + std::string(tag) + "-" + std::to_string(processId()) + ".dbm"))
                   .string()) {}
    ~Scratch() { std::remove(path.c_str()); }

private:
    static long processId() {
#ifdef _WIN32
        return ::_getpid();
#else
        return ::getpid();
#endif
    }
};

inline void writeWhole(const std::string &path, const std::vector<uint8_t> &bytes) {
    FILE *f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) std::abort();
    if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size())
        std::abort();
    std::fclose(f);
}

inline void check(bool ok) {
    if (!ok) __builtin_trap();
}

inline size_t chunkFor(uint8_t pattern, size_t k) {
    static const size_t sizes[] = {1, 2, 3, 7, 16, 17, 255, 4096};
    return sizes[(pattern + k * ((pattern >> 3) | 1)) % 8];
}

template <class Coder>
std::vector<uint8_t> decodeAll(const std::string &path, uint32_t size, uint8_t pattern,
                               bool chunked) {
    Coder coder;
    check(coder.Open(path.c_str(), compress::kModeRead) == 1);
    check(coder.UncompressedSize() == size);
    // A guard area past the requested bytes catches a write beyond count.
    std::vector<uint8_t> out(size + 64, 0xA5);
    uint32_t at = 0;
    size_t k = 0;
    while (at < size) {
        uint32_t n =
            chunked ? static_cast<uint32_t>(std::min<size_t>(chunkFor(pattern, k++), size - at))
                    : size - at;
        uint32_t got = coder.Read(out.data() + at, n);
        check(got <= n);
        at += got;
        if (got == 0) break;
    }
    for (size_t i = size; i < out.size(); ++i) check(out[i] == 0xA5);
    coder.Close();
    out.resize(at);
    return out;
}

template <class Coder>
int runDecoderTarget(const char *tag, const uint8_t *data, size_t size) {
    static const Scratch scratch(tag);
    const std::string &path = scratch.path;
    if (size < 3) return 0;
    const uint8_t pattern = data[0];
    const uint32_t plain =
        (static_cast<uint32_t>(data[1]) | static_cast<uint32_t>(data[2] & 0x0F) << 8) + 1;
    const uint8_t *member = data + 3;
    const size_t memberSize = size - 3;

    std::vector<uint8_t> file(compress::kSignature, compress::kSignature + 8);
    for (uint32_t v : {plain, static_cast<uint32_t>(memberSize)})
        for (int i = 0; i < 4; ++i) file.push_back(static_cast<uint8_t>(v >> (8 * i)));
    file.insert(file.end(), member, member + memberSize);
    writeWhole(path, file);
    std::vector<uint8_t> whole = decodeAll<Coder>(path, plain, pattern, false);
    std::vector<uint8_t> pieces = decodeAll<Coder>(path, plain, pattern, true);
    check(whole == pieces);

    // Round trip of the same bytes as plain data, coded in chunks.
    {
        Coder coder;
        check(coder.Open(path.c_str(), compress::kModeCreate) == 1);
        size_t at = 0, k = 0;
        while (at < memberSize) {
            size_t n = std::min(chunkFor(pattern >> 1, k++) * 3, memberSize - at);
            coder.Encode(member + at, static_cast<uint32_t>(n));
            at += n;
        }
        coder.Close();
    }
    if (memberSize != 0) {
        std::vector<uint8_t> back =
            decodeAll<Coder>(path, static_cast<uint32_t>(memberSize), pattern, true);
        check(back.size() == memberSize && std::memcmp(back.data(), member, memberSize) == 0);
    }
    return 0;
}

}  // namespace tarvo::fuzz
