// The container file: signature and header, the header patch at Close, the
// 32000-byte blocks, the bit writer and reader, members, stored members.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "compress/compressed_file.h"
#include "compress/lzw_file.h"
#include "compress_util.h"
#include "platform/files/local_file.h"

using namespace tarvo::test;
using namespace tarvo::compress;

namespace {

// The container on its own, as a coder sees it.
class Raw : public CompressedFile {
public:
    Raw() : CompressedFile(kMethodLzw) {}
    explicit Raw(int32_t method) : CompressedFile(method) {}
};

class ContainerTest : public ::testing::Test {
protected:
    TempDir dir;
    std::string path = dir / "c.dbm";
    const std::string abc21 =
        std::string("\x2A\x2A\x2B\x2B\x44\x42\x4D\x31\x03\0\0\0\x05\0\0\0\x30\x98\x8C\x70\x00", 21);
};

TEST_F(ContainerTest, HeaderIsZeroUntilClosePatchesIt) {
    LzwFile coder;
    ASSERT_EQ(coder.Open(path.c_str(), kModeCreate), 1);
    coder.Encode("abc", 3);
#ifdef _WIN32
    // The open container holds the file exclusively: nobody can read it, but
    // its size shows that only the signature and the zero header are there.
    EXPECT_EQ(std::filesystem::file_size(path), 16u);
#else
    EXPECT_EQ(readFile(path), std::string("**++DBM1") + std::string(8, '\0'));
#endif
    coder.Close();
    EXPECT_EQ(readFile(path), abc21);
}

TEST_F(ContainerTest, NineBitsOfSixtyOneLeaveOnePendingBit) {
    Raw c;
    ASSERT_EQ(c.Open(path.c_str(), kModeCreate), 1);
    c.OutputBits(0x61, 9);
    // One whole byte waits in the block, the ninth bit in the writer.
    EXPECT_EQ(std::filesystem::file_size(path), 16u);
    c.Close();
    std::string f = readFile(path);
    ASSERT_EQ(f.size(), 18u);
    EXPECT_EQ(f.substr(16), std::string("\x30\x80", 2));
    EXPECT_EQ(word(f, 8), 0u);
    EXPECT_EQ(word(f, 12), 2u);
}

TEST_F(ContainerTest, WholeBytesGetNoExtraByte) {
    Raw c;
    ASSERT_EQ(c.Open(path.c_str(), kModeCreate), 1);
    c.OutputBits(0xABCD, 16);
    for (int i = 0; i < 8; ++i) c.OutputBit(i & 1);
    c.Close();
    std::string f = readFile(path);
    EXPECT_EQ(f.substr(16), std::string("\xAB\xCD\x55", 3));
    EXPECT_EQ(word(f, 12), 3u);
}

TEST_F(ContainerTest, BlocksOfExactly32000Bytes) {
    Raw c;
    ASSERT_EQ(c.Open(path.c_str(), kModeCreate), 1);
    for (int i = 0; i < 32000; ++i) c.WriteByte(static_cast<uint32_t>(i));
    // The size is read without opening the file, which the container holds.
    EXPECT_EQ(std::filesystem::file_size(path), 16u);  // nothing sent yet
    c.WriteByte(1);
    EXPECT_EQ(std::filesystem::file_size(path), 16u + 32000u);
    Bytes more(64000, 7);
    c.WriteBytes(more.data(), static_cast<uint32_t>(more.size()));
    EXPECT_EQ(std::filesystem::file_size(path), 16u + 96000u);  // one byte still waits
    c.Close();
    std::string f = readFile(path);
    EXPECT_EQ(f.size(), 16u + 96001u);
    EXPECT_EQ(word(f, 12), 32001u);  // WriteBytes itself counts nothing
}

TEST_F(ContainerTest, AppendAndSeekMember) {
    writeFile(path, abc21);
    LzwFile coder;
    ASSERT_EQ(coder.Open(path.c_str(), kModeAppend), 1);
    EXPECT_EQ(coder.HeaderPosition(), 21u);
    coder.Encode("a", 1);
    coder.Close();
    std::string f = readFile(path);
    EXPECT_EQ(f, abc21 + std::string("\x01\0\0\0\x03\0\0\0\x30\xC0\x00", 11));

    Raw r;
    ASSERT_EQ(r.Open(path.c_str(), kModeRead), 1);
    EXPECT_EQ(r.UncompressedSize(), 3u);
    EXPECT_EQ(r.ReadByte(), 0x30);
    ASSERT_EQ(r.SeekMember(1), 1);
    EXPECT_EQ(r.UncompressedSize(), 1u);
    EXPECT_EQ(r.CompressedSize(), 3u);
    EXPECT_EQ(r.HeaderPosition(), 21u);
    EXPECT_EQ(r.InputBits(9), 0x61u);
    EXPECT_EQ(r.InputBits(9), 256u);
    // A failed seek leaves the reader where it was.
    EXPECT_EQ(r.SeekMember(2), 0);
    EXPECT_EQ(r.InputBits(6), 0u);  // the fill bits of member 1, then the end
    EXPECT_EQ(r.ReadByte(), -1);
    ASSERT_EQ(r.SeekMember(0), 1);
    EXPECT_EQ(r.UncompressedSize(), 3u);
    r.Close();

    // Both members decode through the coder after a seek.
    LzwFile back;
    ASSERT_EQ(back.Open(path.c_str(), kModeRead), 1);
    ASSERT_EQ(back.SeekMember(1), 1);
    char out[4] = {};
    EXPECT_EQ(back.Read(out, 1), 1u);
    EXPECT_EQ(out[0], 'a');
}

TEST_F(ContainerTest, LargeMembersReadAfterPartialReadsAndSeeks) {
    // Two members whose data cross several 32000-byte refills: the coder's
    // own bit register must leave the container where a bit-at-a-time
    // reader would, whatever was read before a seek.
    const std::string first = randomBytes(90000, 21);
    const std::string second = randomBytes(50000, 22) + std::string(20000, 'n');
    {
        LzwFile w;
        ASSERT_EQ(w.Open(path.c_str(), kModeCreate), 1);
        w.Encode(first.data(), static_cast<uint32_t>(first.size()));
        w.Close();
        ASSERT_EQ(w.Open(path.c_str(), kModeAppend), 1);
        w.Encode(second.data(), static_cast<uint32_t>(second.size()));
        w.Close();
    }
    {
        // Part of member 0, then a seek: the container is ready for member
        // 1 at once, though this coder's own state belongs to member 0.
        const std::string f = readFile(path);
        const size_t at = 16 + word(f, 12) + 8;  // past member 0 and member 1's header
        LzwFile r;
        ASSERT_EQ(r.Open(path.c_str(), kModeRead), 1);
        std::string got(33333, '\0');
        ASSERT_EQ(r.Read(got.data(), 33333), 33333u);
        EXPECT_TRUE(got == first.substr(0, 33333));
        ASSERT_EQ(r.SeekMember(1), 1);
        EXPECT_EQ(r.UncompressedSize(), second.size());
        // The next bits are the first of member 1's data on disk.
        EXPECT_EQ(r.InputBits(16), static_cast<uint32_t>(static_cast<uint8_t>(f[at]) << 8 |
                                                         static_cast<uint8_t>(f[at + 1])));
    }
    {
        LzwFile r;
        ASSERT_EQ(r.Open(path.c_str(), kModeRead), 1);
        ASSERT_EQ(r.SeekMember(1), 1);
        std::string two(second.size(), '\0');
        uint32_t at = 0;
        for (uint32_t n : {1u, 7000u, 32001u, 100000u})
            at += r.Read(two.data() + at, std::min(n, static_cast<uint32_t>(two.size()) - at));
        EXPECT_EQ(at, second.size());
        EXPECT_TRUE(two == second);
    }
    // After the whole of member 0, the end code, up to seven zero fill bits
    // and then, byte for byte, member 1's header as it is on disk.
    const std::string f = readFile(path);
    const std::string header = f.substr(16 + word(f, 12), 8);
    ASSERT_EQ(word(header, 0), second.size());
    auto afterFill = [&](int fill) {
        LzwFile whole;
        EXPECT_EQ(whole.Open(path.c_str(), kModeRead), 1);
        std::string all(first.size(), '\0');
        EXPECT_EQ(whole.Read(all.data(), static_cast<uint32_t>(all.size())), first.size());
        EXPECT_TRUE(all == first);
        // The end code, 256 at 9 to 15 bits: up to six zeros, a one, eight zeros.
        int zeros = 0;
        while (whole.InputBit() == 0 && zeros < 7) ++zeros;
        EXPECT_LE(zeros, 6);
        EXPECT_EQ(whole.InputBits(8), 0u);
        if (fill > 0 && whole.InputBits(fill) != 0) return std::string("(fill bits set)");
        std::string next(8, '\0');
        EXPECT_EQ(whole.ReadBytes(reinterpret_cast<uint8_t *>(next.data()), 8), 8u);
        return next;
    };
    bool found = false;
    for (int fill = 0; fill < 8 && !found; ++fill) found = afterFill(fill) == header;
    EXPECT_TRUE(found) << "member 1's header does not follow the end of member 0";
}

// The reader fetches a block of 32000 bytes when it needs one, and only then:
// bytes changed on disk before the first read are the ones read, and bytes
// changed in the fetched block afterwards are not, while those of the next
// block are.  (On Windows the open container keeps others from writing.)
TEST_F(ContainerTest, ReaderFetchesOnlyWhenAsked) {
    std::string data = randomBytes(70000, 5);
    writeContainer(path, 0, toBytes(data));
    auto patch = [&](size_t at, char byte) {
#ifndef _WIN32
        std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
        file.seekp(static_cast<std::streamoff>(16 + at));
        file.put(byte);
        ASSERT_TRUE(file.good());
        data[at] = byte;
#else
        (void)at, (void)byte;
#endif
    };
    Raw r;
    ASSERT_EQ(r.Open(path.c_str(), kModeRead), 1);
    patch(0, 'X');
    patch(1, 'Y');
    EXPECT_EQ(r.InputBits(16),
              (static_cast<uint8_t>(data[0]) << 8) | static_cast<uint8_t>(data[1]));
    const std::string fetched = data;
    patch(2, static_cast<char>(~data[2]));
    patch(32000, static_cast<char>(~data[32000]));
    data[2] = fetched[2];  // already in the block
    // Bits and bytes from the same buffer, in order, across a refill.
    std::string got;
    got += static_cast<char>(r.InputBits(8));
    std::string block(40000, '\0');
    EXPECT_EQ(r.ReadBytes(block.data(), 40000), 40000u);
    got += block;
    for (int i = 0; i < 100; ++i) {
        uint32_t v = 0;
        for (int b = 0; b < 8; ++b) v = v << 1 | static_cast<uint32_t>(r.InputBit());
        got += static_cast<char>(v);
    }
    EXPECT_EQ(got, data.substr(2, got.size()));
    std::string rest(100000, '\0');
    EXPECT_EQ(r.ReadBytes(rest.data(), 100000), 70000u - 2 - got.size() + 1 - 1);
    // Past the end: no bytes, and every bit is 1.
    EXPECT_EQ(r.ReadByte(), -1);
    EXPECT_EQ(r.InputBits(32), 0xFFFFFFFFu);
    EXPECT_EQ(r.InputBit(), 1);
}

TEST_F(ContainerTest, SignatureCheckAndStoredMembers) {
    std::string plain = dir / "plain.bin";
    writeFile(plain, "just some bytes");
    EXPECT_EQ(CompressedFile::CheckSignature(plain.c_str()), -1);
    EXPECT_EQ(CompressedFile::CheckSignature((dir / "none").c_str()), -1);
    writeFile(path, "**++DBM");
    EXPECT_EQ(CompressedFile::CheckSignature(path.c_str()), -1);
    writeFile(path, "**++DBM1");
    EXPECT_EQ(CompressedFile::CheckSignature(path.c_str()), 0);

    Raw r(kMethodLzss);
    ASSERT_EQ(r.Open(plain.c_str(), kModeRead), 1);
    EXPECT_EQ(r.MethodNumber(), kMethodStored);
    EXPECT_EQ(r.UncompressedSize(), 15u);
    EXPECT_EQ(r.CompressedSize(), 15u);
    char buf[32] = {};
    EXPECT_EQ(r.ReadBytes(buf, 32), 15u);
    EXPECT_EQ(std::string(buf), "just some bytes");
    r.Close();

    // A stored member written in create mode: no signature, no header.
    std::string stored = dir / "stored.bin";
    Raw w;
    ASSERT_EQ(w.OpenStored(stored.c_str(), kModeCreate), 1);
    w.WriteBytes("hello", 5);
    EXPECT_EQ(w.UncompressedSize(), 5u);
    EXPECT_EQ(w.CompressedSize(), 5u);
    w.Close();
    EXPECT_EQ(readFile(stored), "hello");
    Raw s;
    ASSERT_EQ(s.OpenStored(stored.c_str(), kModeRead), 1);
    EXPECT_EQ(s.UncompressedSize(), 5u);
}

TEST_F(ContainerTest, ShortContainersOpenWithZeroSizes) {
    struct Case {
        std::string content;
        uint32_t uncompressed, compressed;
    } cases[] = {
        {"**++DBM1", 0, 0},
        {std::string("**++DBM1\x05\x01", 10), 0x105, 0},
        {std::string("**++DBM1\x05\0\0\0\x09\0", 14), 5, 9},
    };
    for (const auto &c : cases) {
        writeFile(path, c.content);
        Raw r;
        ASSERT_EQ(r.Open(path.c_str(), kModeRead), 1);
        EXPECT_EQ(r.MethodNumber(), kMethodLzw);
        EXPECT_EQ(r.UncompressedSize(), c.uncompressed);
        EXPECT_EQ(r.CompressedSize(), c.compressed);
        EXPECT_EQ(r.ReadByte(), -1);
    }
}

TEST_F(ContainerTest, OpenFailures) {
    Raw c;
    EXPECT_EQ(c.Open((dir / "missing").c_str(), kModeAppend), 0);
    EXPECT_EQ(c.Open((dir / "missing").c_str(), kModeRead), 0);
    EXPECT_EQ(c.Open(path.c_str(), 2), 0);
    EXPECT_EQ(c.Open(path.c_str(), 0x9001), 0);
    EXPECT_FALSE(c.IsOpen());
    EXPECT_EQ(c.Open(dir.path().string().c_str(), kModeCreate), 0);  // a folder
    // Held exclusively by someone else: the open fails in every mode, the
    // signature check tells that it could not look (not that the file is
    // no container), and the factory leaves the verdict to the open.
    writeFile(path, abc21);
    {
        tarvo::platform::LocalFile holder;
        ASSERT_TRUE(holder.open(path.c_str(), tarvo::platform::OpenMode::Read));
        EXPECT_EQ(c.Open(path.c_str(), kModeRead), 0);
        EXPECT_EQ(c.Open(path.c_str(), kModeAppend), 0);
        EXPECT_EQ(CompressedFile::CheckSignature(path.c_str()), kSignatureUnknown);
        auto coder = CreateCompressedFile(path.c_str(), 0);
        ASSERT_NE(coder, nullptr);
        EXPECT_EQ(coder->Open(path.c_str(), kModeRead), 0);
    }
    EXPECT_EQ(CompressedFile::CheckSignature(path.c_str()), 0);
    EXPECT_EQ(c.Open(path.c_str(), kModeRead), 1);
    // While it is open, nobody else gets it, not even a second container.
    Raw other;
    EXPECT_EQ(other.Open(path.c_str(), kModeCreate), 0);
    c.Close();
    EXPECT_EQ(readFile(path), abc21);
}

TEST_F(ContainerTest, DestructionWithoutCloseKeepsZeroSizes) {
    {
        LzwFile coder;
        ASSERT_EQ(coder.Open(path.c_str(), kModeCreate), 1);
        coder.Encode("abc", 3);
        coder.OutputBits(7, 3);  // pending bits still reach the file
    }
    // 97 and 98 went out (18 bits); 'c' is still pending, never emitted.
    std::string f = readFile(path);
    EXPECT_EQ(f.substr(8, 8), std::string(8, '\0'));
    EXPECT_EQ(f.substr(16), std::string("\x30\x98\xB8", 3));
}

TEST_F(ContainerTest, ReopenStartsAfresh) {
    LzwFile coder;
    ASSERT_EQ(coder.Open(path.c_str(), kModeCreate), 1);
    coder.Encode("zzzz", 4);
    coder.Close();
    ASSERT_EQ(coder.Open(path.c_str(), kModeCreate), 1);
    coder.Encode("abc", 3);
    coder.Close();
    EXPECT_EQ(readFile(path), abc21);
    ASSERT_EQ(coder.Open(path.c_str(), kModeRead), 1);
    char out[3];
    EXPECT_EQ(coder.Read(out, 3), 3u);
    EXPECT_EQ(std::string(out, 3), "abc");
}

}  // namespace
