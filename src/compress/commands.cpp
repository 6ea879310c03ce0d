// iCompress and iDecompress: one local file to a container with a single LZW
// member and back, each in one coder call over a block as large as the file.
#include "compress/commands.h"

#include <cstring>
#include <memory>
#include <new>

#include "compress/lzw_file.h"
#include "core/outcome_lines.h"
#include "core/report.h"
#include "platform/local_file.h"
#include "platform/memory.h"

namespace tarvo::compress {

using core::reportMessage;
using platform::FileError;
using platform::LocalFile;
using platform::SeekFrom;
namespace lines = core::lines;

namespace {

// The one block as large as the file.  Large blocks are aligned for huge
// pages where the system offers them, which spares most of the page faults
// of the first pass over the block.
constexpr std::align_val_t kBlockAlign{2 * 1024 * 1024};

struct BlockFree {
    void operator()(uint8_t *p) const { ::operator delete[](p, kBlockAlign); }
};

struct Block {
    std::unique_ptr<uint8_t[], BlockFree> data;
    // A block of no bytes is still a valid, non-null block.
    bool allocate(uint32_t size) {
        const size_t bytes = size == 0 ? 1 : size;
        data.reset(static_cast<uint8_t *>(::operator new[](bytes, kBlockAlign, std::nothrow)));
        if (!data) return false;
        // Only whole huge pages: a partly used one would hold memory that
        // the file does not need.
        const size_t whole = bytes & ~(static_cast<size_t>(kBlockAlign) - 1);
        if (whole != 0) platform::adviseHugePages(data.get(), whole);
        return true;
    }
};

}  // namespace

int32_t compressCommand(const char *source, const char *destination, StatusCallback callback) {
    // The source stays open until the command returns, after its message.
    LocalFile from;
    try {
        if (source == nullptr || !from.open(source, platform::OpenMode::Read)) {
            reportMessage(callback, lines::kCompressNoSource);
            return 0;
        }
        const auto length = static_cast<uint32_t>(from.length());
        Block block;
        if (!block.allocate(length)) {
            reportMessage(callback, lines::kCompressNoBuffer);
            return 0;
        }
        from.seek(0, SeekFrom::Begin);
        if (from.read(block.data.get(), length) != length) {
            reportMessage(callback, lines::kCompressShortRead);
            return 0;
        }
        std::unique_ptr<CompressedFile> to = CreateCompressedFile(nullptr, kMethodLzw);
        if (!to) {
            reportMessage(callback, lines::kCompressNoCoder);
            return 0;
        }
        if (destination == nullptr || !to->Open(destination, kModeCreate)) {
            reportMessage(callback, lines::kCompressNoDestination);
            return 0;
        }
        to->Encode(block.data.get(), length);
        to->Close();
        block.data.reset();
        to.reset();
        reportMessage(callback, lines::kCompressOk);
        return 1;
    } catch (const FileError &) {
        // A read, write or seek of a file that was already open failed, or
        // the member header could not be patched.
        reportMessage(callback, lines::kCompressFileError);
        return 0;
    }
}

int32_t decompressCommand(const char *source, const char *destination, StatusCallback callback) {
    // Declared first so that it closes last, after the message.
    LocalFile to;
    try {
        Block block;
        uint32_t size = 0;
        {
            std::unique_ptr<CompressedFile> from =
                source == nullptr || *source == '\0' ? nullptr : CreateCompressedFile(source, 0);
            if (!from) {
                reportMessage(callback, lines::kDecompressNoCoder);
                return 0;
            }
            if (!from->Open(source, kModeRead)) {
                from.reset();
                reportMessage(callback, lines::kDecompressNoSource);
                return 0;
            }
            size = from->UncompressedSize();
            if (size == 0) {
                from->Close();
                return 0;
            }
            if (!block.allocate(size)) {
                from->Close();
                from.reset();
                reportMessage(callback, lines::kDecompressNoBuffer);
                return 0;
            }
            // The block is not cleared first: a member that does not fill it
            // is refused below.
            uint32_t got = from->Read(block.data.get(), size);
            from->Close();
            from.reset();
            // A member that ends early or holds codes no encoder writes
            // would leave zeros or garbage in the file: refuse it instead.
            if (got != size) {
                block.data.reset();
                reportMessage(callback, lines::kDecompressShortRead);
                return 0;
            }
        }
        if (destination == nullptr || !to.open(destination, platform::OpenMode::Create)) {
            block.data.reset();
            reportMessage(callback, lines::kDecompressNoDestination);
            return 0;
        }
        to.write(block.data.get(), size);
        reportMessage(callback, lines::kDecompressOk);
        return 1;
    } catch (const FileError &) {
        reportMessage(callback, lines::kDecompressFileError);
        return 0;
    }
}

}  // namespace tarvo::compress
