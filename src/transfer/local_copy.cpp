#include "transfer/local_copy.h"

#include <memory>
#include <new>

#include "core/outcome_lines.h"
#include "core/report.h"
#include "platform/files/local_file.h"

namespace tarvo::transfer {

using core::reportMessage;
using core::reportProgress;
namespace lines = core::lines;

int32_t LocalCpFile(const char *source, const char *destination, uint32_t chunkSize,
                    StatusCallback callback) {
    // Declared first so that both files close after the last message.
    platform::LocalFile in, out;
    if (!in.open(source, platform::OpenMode::Read)) {
        reportMessage(callback, lines::kLocalCopyNoInput);
        return 0;
    }
    // The length is known before the destination is touched, so that a
    // source that cannot be copied leaves the destination as it was.
    uint64_t remaining = 0;
    bool known = true;
    try {
        remaining = in.length();
    } catch (const platform::FileError &) {
        known = false;
    }
    // (A chunk size of 0 is refused below, as a buffer that cannot be had.)
    if (!known || (chunkSize != 0 && !chunkCountFits(remaining, chunkSize))) {
        reportMessage(callback, lines::kLocalCopyReadError);
        return 0;
    }
    if (!out.open(destination, platform::OpenMode::Create)) {
        reportMessage(callback, lines::kLocalCopyNoOutput);
        return 0;
    }
    std::unique_ptr<char[]> buffer(chunkSize ? new (std::nothrow) char[chunkSize] : nullptr);
    if (!buffer) {
        reportMessage(callback, lines::kLocalCopyNoBuffer);
        return 0;
    }
    const auto total = static_cast<uint32_t>(remaining / chunkSize);
    uint32_t index = 0;
    while (remaining != 0) {
        reportProgress(callback, lines::kLocalCopyProgress, index, total);
        ++index;
        uint32_t n = chunkSize < remaining ? chunkSize : static_cast<uint32_t>(remaining);
        try {
            // A source that shrank under the copy delivers short: that is a
            // failed read, not a shorter copy reported as complete.
            if (in.read(buffer.get(), n) != n) throw platform::FileError("short read");
        } catch (const platform::FileError &) {
            reportMessage(callback, lines::kLocalCopyReadError);
            return 0;
        }
        try {
            out.write(buffer.get(), n);
        } catch (const platform::FileError &) {
            reportMessage(callback, lines::kLocalCopyWriteError);
            return 0;
        }
        remaining -= n;
    }
    reportMessage(callback, lines::kLocalCopyOk);
    return 1;
}

}  // namespace tarvo::transfer
