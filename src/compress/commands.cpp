// iCompress and iDecompress: one local file to a container with a single LZW
// member and back.  Both stream in blocks, so memory stays the same for
// every size of file, and both write a staged file beside the destination
// that takes the destination's place only once the whole file is written
// (platform/files/staged_file.h): a command that fails leaves no partial file and
// never touches an existing destination, and a destination that is refused
// is refused before anything of the source is read.
#include "compress/commands.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "compress/lzw_file.h"
#include "core/outcome_lines.h"
#include "core/report.h"
#include "platform/files/local_file.h"
#include "platform/files/staged_file.h"

namespace tarvo::compress {

using core::reportMessage;
using platform::FileError;
using platform::LocalFile;
using platform::SeekFrom;
using platform::StagedFile;
namespace lines = core::lines;

namespace {

// The largest source a member header can describe: its sizes are 32 bits.
constexpr uint64_t kLargestSource = UINT32_MAX;

struct Buffer {
    std::unique_ptr<uint8_t[]> data;
    bool allocate(size_t bytes) {
        data.reset(new (std::nothrow) uint8_t[bytes == 0 ? 1 : bytes]);
        return data != nullptr;
    }
};

// Stages the file that will take destination's place; false when the
// destination is refused or its folder takes no staged file.
bool stage(StagedFile &staged, const char *destination) {
    if (destination == nullptr) return false;
    return platform::writable(staged.begin(destination)) && staged.staged();
}

}  // namespace

int32_t compressCommand(const char *source, const char *destination, StatusCallback callback,
                        uint32_t blockBytes) {
    // The source stays open until the command returns, after its message.
    LocalFile from;
    try {
        if (source == nullptr || !from.open(source, platform::OpenMode::Read)) {
            reportMessage(callback, lines::kCompressNoSource);
            return 0;
        }
        const uint64_t length = from.length();
        Buffer block;
        const auto blockSize = static_cast<uint32_t>(std::min<uint64_t>(length, blockBytes));
        if (length > kLargestSource || !block.allocate(blockSize)) {
            reportMessage(callback, lines::kCompressNoBuffer);
            return 0;
        }
        StagedFile staged;
        // Declared after the staged file: the container closes before a
        // staged file that was not placed is discarded.
        std::unique_ptr<CompressedFile> to = CreateCompressedFile(nullptr, kMethodLzw);
        if (!to) {
            reportMessage(callback, lines::kCompressNoCoder);
            return 0;
        }
        // Nothing of the source has been read yet: a destination that is
        // refused (the source itself among them, which this command holds)
        // costs no work.
        if (!stage(staged, destination) || !to->Open(staged.path(), kModeCreate)) {
            reportMessage(callback, lines::kCompressNoDestination);
            return 0;
        }
        from.seek(0, SeekFrom::Begin);
        // The coder writes the same member for any split of its input.
        for (uint64_t left = length; left != 0;) {
            const auto n = static_cast<uint32_t>(std::min<uint64_t>(left, blockSize));
            if (from.read(block.data.get(), n) != n) {
                reportMessage(callback, lines::kCompressShortRead);
                return 0;
            }
            const uint32_t before = to->CompressedSize();
            to->Encode(block.data.get(), n);
            // A source just under 4 GiB that does not compress codes to more
            // than the header's 32-bit coded size can tell: such a member
            // could not be read back.
            if (to->CompressedSize() < before) throw FileError("the member outgrows its header");
            left -= n;
        }
        to->Close();
        to.reset();
        if (!staged.place()) {
            reportMessage(callback, lines::kCompressNoDestination);
            return 0;
        }
        reportMessage(callback, lines::kCompressOk);
        return 1;
    } catch (const FileError &) {
        // A read, write or seek of a file that was already open failed, or
        // the member header could not be patched.
        reportMessage(callback, lines::kCompressFileError);
        return 0;
    }
}

int32_t decompressCommand(const char *source, const char *destination, StatusCallback callback,
                          uint32_t blockBytes) {
    try {
        // The destination is looked at before anything of the source is
        // read, so that one that is refused costs no work.
        StagedFile staged;
        if (!stage(staged, destination)) {
            reportMessage(callback, lines::kDecompressNoDestination);
            return 0;
        }
        // Declared after the staged file: both files close before a staged
        // file that was not placed is discarded.
        LocalFile to;
        std::unique_ptr<CompressedFile> from =
            source == nullptr || *source == '\0' ? nullptr : CreateCompressedFile(source, 0);
        if (!from) {
            reportMessage(callback, lines::kDecompressNoCoder);
            return 0;
        }
        // A source that another open holds fails here, as an open does; one
        // that was replaced by something else since the factory looked at it
        // is not a container.
        if (!from->Open(source, kModeRead)) {
            from.reset();
            reportMessage(callback, lines::kDecompressNoSource);
            return 0;
        }
        if (from->MethodNumber() != kMethodLzw) {
            from.reset();
            reportMessage(callback, lines::kDecompressNoCoder);
            return 0;
        }
        // A file that ends inside the first member header holds no member.
        if (from->FileLength() < 2 * kHeaderSize) {
            from->Close();
            return 0;
        }
        const uint32_t size = from->UncompressedSize();
        if (!to.open(staged.path(), platform::OpenMode::Create)) {
            from->Close();
            from.reset();
            reportMessage(callback, lines::kDecompressNoDestination);
            return 0;
        }
        // The coder decodes into a window of its own and lends the bytes:
        // they go to the file from there.
        for (uint32_t done = 0; done < size;) {
            uint32_t got = 0;
            const uint8_t *bytes = from->ReadView(std::min(size - done, blockBytes), got);
            // A member that ends early, is cut short or holds codes that no
            // encoder writes would leave garbage in the file: refuse it.
            if (got == 0) {
                from->Close();
                from.reset();
                reportMessage(callback, lines::kDecompressShortRead);
                return 0;
            }
            to.write(bytes, got);
            done += got;
        }
        // The member must also end inside the file: a container cut after
        // its last string lacks the end code.
        uint32_t beyond = 0;
        from->ReadView(1, beyond);
        if (from->PastEnd()) {
            from->Close();
            from.reset();
            reportMessage(callback, lines::kDecompressShortRead);
            return 0;
        }
        from->Close();
        from.reset();
        to.close();
        if (!staged.place()) {
            reportMessage(callback, lines::kDecompressNoDestination);
            return 0;
        }
        reportMessage(callback, lines::kDecompressOk);
        return 1;
    } catch (const FileError &) {
        reportMessage(callback, lines::kDecompressFileError);
        return 0;
    }
}

}  // namespace tarvo::compress
