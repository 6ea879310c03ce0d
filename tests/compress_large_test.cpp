// Files of gigabytes through the compress and decompress commands.  The sources are
// sparse (their length set, almost none of it written), so they cost no
// disk; their containers are small, and the one restored file is removed as
// soon as it has been checked.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "compress/commands.h"
#include "compress_fixture.h"
#include "compress_util.h"
#include "platform/files/local_file.h"
#include "support/files.h"

using namespace tarvo::test;
using tarvo::compress::compressCommand;
using tarvo::compress::decompressCommand;
using tarvo::platform::LocalFile;
using tarvo::platform::OpenMode;
using tarvo::platform::SeekFrom;
namespace fs = std::filesystem;

namespace {

constexpr uint64_t kGiB = uint64_t{1} << 30;

// Gigabytes through a sanitized debug build take minutes: there the round
// trip is left to the plain builds (the streamed paths themselves run
// sanitized in compress_stream_test).
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(undefined_behavior_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

// A sparse file of length bytes with the given pieces written into it.
void makeSparse(const std::string &path, uint64_t length,
                const std::vector<std::pair<uint64_t, std::string>> &pieces) {
    writeFile(path, "");
    fs::resize_file(path, length);
    LocalFile f;
    ASSERT_TRUE(f.open(path.c_str(), OpenMode::Write));
    for (const auto &[at, bytes] : pieces) {
        f.seek(static_cast<int64_t>(at), SeekFrom::Begin);
        f.write(bytes.data(), static_cast<uint32_t>(bytes.size()));
    }
}

// A 64-bit fingerprint of a whole file, read in blocks, and its length.
struct Print {
    uint64_t length = 0;
    uint64_t hash = 0;
    bool operator==(const Print &) const = default;
};
Print fingerprint(const std::string &path) {
    Print p;
    LocalFile f;
    if (!f.open(path.c_str(), OpenMode::Read)) return p;
    const uint32_t kBlock = 1 << 20;
    std::unique_ptr<uint64_t[]> words(new uint64_t[kBlock / 8]);
    uint64_t h = 0x84222325CBF29CE4u;
    for (;;) {
        const uint32_t got = f.read(words.get(), kBlock);
        if (got % 8 != 0) std::memset(reinterpret_cast<char *>(words.get()) + got, 0, 8 - got % 8);
        for (uint32_t i = 0; i < (got + 7) / 8; ++i) {
            h = (h ^ words[i]) * 0x100000001B3u;
            h ^= h >> 29;
        }
        p.length += got;
        if (got < kBlock) break;
    }
    p.hash = h;
    return p;
}

std::vector<std::string> lines;
void TARVO_CALL record(const char *message, int32_t, uint32_t, uint32_t) {
    lines.push_back(message);
}

std::vector<std::string> listing(const fs::path &dir) {
    std::vector<std::string> names;
    for (const auto &e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

TEST(CompressLarge, SourcesOfFourGiBOrMoreAreRefusedBeforeAnythingIsWritten) {
    // The member header holds 32-bit sizes.
    TempDir dir;
    const std::string src = dir / "big.bin", box = dir / "big.dbm";
    for (uint64_t length : {4 * kGiB + 1, 4 * kGiB, 5 * kGiB}) {
        SCOPED_TRACE(length);
        makeSparse(src, length, {{length - 3, "end"}});
        lines.clear();
        EXPECT_EQ(compressCommand(src.c_str(), box.c_str(), record), 0);
        EXPECT_EQ(lines, std::vector<std::string>{"iCompress: pBuf=NULL: Neuspesna kompresija"});
        EXPECT_EQ(listing(dir.path()), std::vector<std::string>{"big.bin"});
    }
}

TEST(CompressLarge, ThreeGiBRoundTrip) {
    if (kSanitized) GTEST_SKIP() << "a sanitized build: the plain builds run this";
    TempDir dir;
    const std::string src = dir / "big.bin", box = dir / "big.dbm", out = dir / "big.out";
    const uint64_t length = 3 * kGiB + 12345;
    // Data at the start, across the 2 GiB mark (a signed 32-bit offset) and
    // at the end; zeros between.
    makeSparse(src, length,
               {{0, fixtureBytes(300000)},
                {2 * kGiB - 1000, fixtureBytes(70000)},
                {length - 100000, fixtureBytes(100000)}});
    const Print before = fingerprint(src);
    ASSERT_EQ(before.length, length);

    lines.clear();
    ASSERT_EQ(compressCommand(src.c_str(), box.c_str(), record), 1);
    EXPECT_EQ(lines, std::vector<std::string>{"iCompress: Datoteka je uspesno kompresovana."});
    const std::string container = readFile(box);
    ASSERT_GE(container.size(), 16u);
    EXPECT_EQ(word(container, 8), static_cast<uint32_t>(length));
    EXPECT_LT(container.size(), 4u << 20);

    lines.clear();
    ASSERT_EQ(decompressCommand(box.c_str(), out.c_str(), record), 1);
    EXPECT_EQ(lines, std::vector<std::string>{"iDecompress: Datoteka je uspesno dekompresovana."});
    EXPECT_EQ(fingerprint(out), before);
    fs::remove(out);
    EXPECT_EQ(listing(dir.path()), (std::vector<std::string>{"big.bin", "big.dbm"}));
}

}  // namespace
