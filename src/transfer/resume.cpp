#include "transfer/resume.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include "core/outcome_lines.h"
#include "core/report.h"
#include "platform/files/local_file.h"
#include "platform/files/page_buffer.h"
#include "transfer/chunk_buffers.h"
#include "transfer/local_copy.h"
#include "transfer/transfer_stop.h"

namespace tarvo::transfer {

using core::reportMessage;
using core::reportProgress;
using core::Session;
using platform::Access;
using platform::Continuing;
using platform::FileError;
using platform::InternetError;
using platform::LocalFile;
using platform::OpenFailure;
using platform::OpenMode;
using platform::RemoteFile;
using platform::SeekFrom;
namespace lines = core::lines;

namespace {

// How much of the destination's end is compared with the source before
// anything is added to it.  Another file, or a source that changed since the
// first transfer, all but never agrees with the destination over its last
// 64 KiB, and reading them again costs little beside the rest of a transfer
// that is worth continuing.
constexpr uint32_t kTail = 64 * 1024;

// The lines of one export.
struct ResumeLines {
    const char *progress, *whole, *done, *noSource, *noDestination, *longer, *differs, *changed,
        *restRefused, *noSize, *noFtp, *noBuffer, *readError, *writeError, *cancelled, *winInet;
};

constexpr ResumeLines kGet{
    lines::kResumeGetProgress,  lines::kResumeGetWhole,         lines::kResumeGetDone,
    lines::kResumeGetNoSource,  lines::kResumeGetNoDestination, lines::kResumeGetLonger,
    lines::kResumeGetDiffers,   lines::kResumeGetChanged,       lines::kResumeGetRestRefused,
    lines::kResumeGetNoSize,    lines::kResumeGetNoFtp,         lines::kResumeGetNoBuffer,
    lines::kResumeGetReadError, lines::kResumeGetWriteError,    lines::kResumeGetCancelled,
    lines::kResumeGetWinInet};

// An upload never needs the size line: a destination whose size the server
// does not tell is sent whole.
constexpr ResumeLines kPut{lines::kResumePutProgress,      lines::kResumePutWhole,
                           lines::kResumePutDone,          lines::kResumePutNoSource,
                           lines::kResumePutNoDestination, lines::kResumePutLonger,
                           lines::kResumePutDiffers,       lines::kResumePutChanged,
                           lines::kResumePutRestRefused,   nullptr,
                           lines::kResumePutNoFtp,         lines::kResumePutNoBuffer,
                           lines::kResumePutReadError,     lines::kResumePutWriteError,
                           lines::kResumePutCancelled,     lines::kResumePutWinInet};

int32_t fail(const Session &info, const char *line) {
    reportMessage(info.callback, line);
    return 0;
}

bool closeRemote(RemoteFile &remote) noexcept {
    try {
        remote.close();
        return true;
    } catch (...) {
        return false;
    }
}

// The line for a transfer at an offset that could not be opened.
const char *openingLine(const ResumeLines &lines, Continuing why, const char *otherwise) {
    switch (why) {
        case Continuing::RestRefused: return lines.restRefused;
        case Continuing::Unsupported: return lines.winInet;
        case Continuing::Changed: return lines.changed;
        default: return otherwise;
    }
}

// Opens a local destination to continue it: true with existing and have
// set, or with existing false when nothing is under the name; false when
// something that is not to be written is there (a link, a folder, a file
// that another open holds), which stays as it is.
bool openDestination(LocalFile &out, const char *name, bool &existing, uint64_t &have) noexcept {
    have = 0;
    existing = out.open(name, OpenMode::Continue);
    if (!existing) return out.failure() == OpenFailure::Missing;
    try {
        have = out.length();
        return true;
    } catch (const FileError &) {
        return false;
    }
}

// Reads n bytes at offset of a local file; false when fewer are there.
bool readAt(LocalFile &file, uint64_t offset, char *into, uint32_t n) noexcept {
    try {
        file.seek(static_cast<int64_t>(offset), SeekFrom::Begin);
        return file.read(into, n) == n;
    } catch (const FileError &) {
        return false;
    }
}

bool seekTo(LocalFile &file, uint64_t offset) noexcept {
    try {
        file.seek(static_cast<int64_t>(offset), SeekFrom::Begin);
        return true;
    } catch (const FileError &) {
        return false;
    }
}

// Opens a transfer's local source, takes the transfer's buffer and reads the
// source's length, in that order (the first step that fails decides the
// line): the length, or nothing once the failure's line is sent.  A length
// whose chunks the reports cannot count is refused here, before anything is
// asked of a destination or a server.
std::optional<uint64_t> openSource(const Session &info, LocalFile &in, const char *name,
                                   PageBuffer &buffer, uint32_t chunkSize,
                                   const ResumeLines &lines) {
    const auto refused = [&info](const char *line) -> std::optional<uint64_t> {
        fail(info, line);
        return std::nullopt;
    };
    if (!in.open(name, OpenMode::Read)) return refused(lines.noSource);
    buffer = PageBuffer(chunkSize);
    if (!buffer) return refused(lines.noBuffer);
    uint64_t whole = 0;
    try {
        whole = in.length();
    } catch (const FileError &) {
        return refused(lines.readError);
    }
    if (!chunkCountFits(whole, chunkSize)) return refused(lines.readError);
    return whole;
}

enum class Moved { Done, Stopped, ReadFailed, WriteFailed };

// Moves the bytes from `from` to `whole` in chunks numbered as those of the
// whole file: chunk i holds the bytes from i * chunkSize on, the total is
// whole / chunkSize as for a whole transfer, and the first report is that of
// the chunk in which from lies (shorter, when its start was moved before).
// Each chunk: a progress report, the stop test, one read (read answers where
// the chunk's bytes are, nullptr when it fails) and one write (write answers
// false when it fails).  A stop seen while the network was waited on ends
// the chunk early: it ends the transfer as a stop, not as a failure.
template <class Stopped, class Read, class Write>
Moved moveRange(const Session &info, const char *progress, uint64_t from, uint64_t whole,
                uint32_t chunkSize, char *buffer, Stopped stopped, Read read, Write write) {
    const auto total = static_cast<uint32_t>(whole / chunkSize);
    auto index = static_cast<uint32_t>(from / chunkSize);
    for (uint64_t at = from; at < whole;) {
        reportProgress(info.callback, progress, index, total);
        ++index;
        if (stopped()) return Moved::Stopped;
        const auto n =
            static_cast<uint32_t>(std::min<uint64_t>(chunkSize - at % chunkSize, whole - at));
        const char *chunk = read(buffer, n);
        if (chunk == nullptr) return stopped() ? Moved::Stopped : Moved::ReadFailed;
        if (!write(chunk, n)) return stopped() ? Moved::Stopped : Moved::WriteFailed;
        at += n;
    }
    return Moved::Done;
}

// The local mode: both files are local.  The same steps as over FTP, and
// the end of a copy sends its line, as the local copy does; the stop flag is
// not looked at, as in every local copy.
int32_t resumeLocal(Session &info, const char *source, const char *destination, uint32_t chunkSize,
                    const ResumeLines &lines) {
    // Declared first so that both files close after the last message.
    LocalFile in, out;
    PageBuffer buffer;
    const std::optional<uint64_t> length = openSource(info, in, source, buffer, chunkSize, lines);
    if (!length) return 0;
    const uint64_t whole = *length;
    bool existing = false;
    uint64_t have = 0;
    // The source is held exclusively, so the same file named twice is
    // refused here.
    if (!openDestination(out, destination, existing, have)) return fail(info, lines.noDestination);
    if (have > whole) return fail(info, lines.longer);
    if (existing && have == whole) {
        reportMessage(info.callback, lines.whole);
        return 1;
    }
    if (!existing && !out.open(destination, OpenMode::CreateNew))
        return fail(info, lines.noDestination);
    const auto tail = static_cast<uint32_t>(std::min<uint64_t>(have, kTail));
    if (tail > 0) {
        PageBuffer both(2 * size_t{tail});
        if (!both) return fail(info, lines.noBuffer);
        char *theirs = both.get(), *ours = both.get() + tail;
        if (!readAt(in, have - tail, theirs, tail)) return fail(info, lines.readError);
        if (!readAt(out, have - tail, ours, tail)) return fail(info, lines.noDestination);
        if (std::memcmp(theirs, ours, tail) != 0) return fail(info, lines.differs);
    }
    if (!seekTo(in, have)) return fail(info, lines.readError);
    if (!seekTo(out, have)) return fail(info, lines.writeError);
    ReadAhead ahead(in, whole - have, chunkSize);
    GatheredWrites gathered(out, whole - have, chunkSize);
    Moved moved = moveRange(
        info, lines.progress, have, whole, chunkSize, buffer.get(), [] { return false; },
        [&](char *p, uint32_t n) -> const char * {
            try {
                return ahead.read(p, n);
            } catch (const FileError &) {
                return nullptr;
            }
        },
        [&](const char *p, uint32_t n) {
            try {
                gathered.write(p, n);
                return true;
            } catch (const FileError &) {
                return false;
            }
        });
    if (moved == Moved::ReadFailed) return fail(info, lines.readError);
    if (moved != Moved::Done) return fail(info, lines.writeError);
    reportMessage(info.callback, lines.done);
    return 1;
}

int32_t getOverFtp(Session &info, const char *remoteSource, const char *localDestination,
                   uint32_t chunkSize) {
    const ResumeLines &lines = kGet;
    // Declared first: the local file closes after the last message.
    LocalFile out;
    PageBuffer buffer(chunkSize);
    if (!buffer) return fail(info, lines.noBuffer);
    if (!info.ftp) return fail(info, lines.noFtp);
    bool existing = false;
    uint64_t have = 0;
    if (!openDestination(out, localDestination, existing, have))
        return fail(info, lines.noDestination);
    // A stop from here on ends every wait of the transfer, its opening and
    // its final reply included.
    TransferStop stopping(info);
    const std::optional<uint64_t> size = info.ftp->fileSize(remoteSource);
    if (stopping.fired()) return fail(info, lines.cancelled);
    // Without the size a local file cannot be told shorter, as long or
    // longer; a missing one is simply made whole, once the server sends.
    if (!size && existing) return fail(info, lines.noSize);
    if (size) {
        if (!chunkCountFits(*size, chunkSize)) return fail(info, lines.readError);
        if (have > *size) return fail(info, lines.longer);
        if (existing && have == *size) {
            reportMessage(info.callback, lines.whole);
            return 1;
        }
    }
    // One transfer brings the compared bytes and the rest behind them: the
    // server reads them from one open file, so the rest belongs to the bytes
    // that were compared.
    const auto tail = static_cast<uint32_t>(std::min<uint64_t>(have, kTail));
    const uint64_t from = have - tail;
    Continuing why = Continuing::Refused;
    auto remote = info.ftp->openFileAt(remoteSource, Access::Read, from, &why);
    if (!remote && stopping.fired()) return fail(info, lines.cancelled);
    if (!remote) return fail(info, openingLine(lines, why, lines.noSource));
    remote->watch([&info] { return info.cancelled(); });
    // The stop: the remote file closed, the buffer released, then the line.
    auto stop = [&] {
        closeRemote(*remote);
        buffer.reset();
        return fail(info, lines.cancelled);
    };
    uint64_t rest = 0;
    try {
        rest = remote->length();
    } catch (const InternetError &) {
        if (info.cancelled()) return stop();
        return fail(info, lines.readError);
    }
    if (rest > UINT64_MAX - from) return fail(info, lines.readError);
    const uint64_t whole = from + rest;
    if (size && whole != *size) return fail(info, lines.changed);
    if (!chunkCountFits(whole, chunkSize)) return fail(info, lines.readError);
    // A file is made only now, once the server sends: a missing remote file
    // leaves none behind.  Never through a link, never over anything there.
    if (!existing && !out.open(localDestination, OpenMode::CreateNew))
        return fail(info, lines.noDestination);
    if (tail > 0) {
        PageBuffer both(2 * size_t{tail});
        if (!both) return fail(info, lines.noBuffer);
        char *theirs = both.get(), *ours = both.get() + tail;
        try {
            remote->read(theirs, tail);
        } catch (const InternetError &) {
            if (info.cancelled()) return stop();
            return fail(info, lines.readError);
        }
        if (!readAt(out, from, ours, tail)) return fail(info, lines.noDestination);
        if (std::memcmp(theirs, ours, tail) != 0) return fail(info, lines.differs);
    }
    if (!seekTo(out, have)) return fail(info, lines.writeError);
    // Written in place, in blocks: what has arrived stays when the transfer
    // is stopped, fails or the process dies, and is where a later call
    // continues.
    GatheredWrites gathered(out, whole - have, chunkSize);
    Moved moved = moveRange(
        info, lines.progress, have, whole, chunkSize, buffer.get(),
        [&info] { return info.cancelled(); },
        [&](char *p, uint32_t n) -> const char * {
            try {
                remote->read(p, n);
                return p;
            } catch (const InternetError &) {
                return nullptr;
            }
        },
        [&](const char *p, uint32_t n) {
            try {
                gathered.write(p, n);
                return true;
            } catch (const FileError &) {
                return false;
            }
        });
    switch (moved) {
        case Moved::Done:
            // The server confirms the transfer at its close.
            if (!closeRemote(*remote))
                return fail(info, stopping.fired() ? lines.cancelled : lines.readError);
            return 1;
        case Moved::Stopped: return stop();
        case Moved::ReadFailed: fail(info, lines.readError); break;
        case Moved::WriteFailed: fail(info, lines.writeError); break;
    }
    closeRemote(*remote);
    return 0;
}

int32_t putOverFtp(Session &info, const char *localSource, const char *remoteDestination,
                   uint32_t chunkSize) {
    const ResumeLines &lines = kPut;
    LocalFile in;  // closed when the command returns, after its last message
    PageBuffer buffer;
    const std::optional<uint64_t> length =
        openSource(info, in, localSource, buffer, chunkSize, lines);
    if (!length) return 0;
    const uint64_t whole = *length;
    if (!info.ftp) return fail(info, lines.noFtp);
    // A stop from here on ends every wait of the transfer, its opening and
    // its final reply included.
    TransferStop stopping(info);
    const std::optional<uint64_t> size = info.ftp->fileSize(remoteDestination);
    if (stopping.fired()) return fail(info, lines.cancelled);
    const uint64_t have = size.value_or(0);
    if (have > whole) return fail(info, lines.longer);
    if (size && have == whole) {
        reportMessage(info.callback, lines.whole);
        return 1;
    }
    const auto tail = static_cast<uint32_t>(std::min<uint64_t>(have, kTail));
    if (tail > 0) {
        // The remote file's last bytes: a transfer that ends with the file,
        // so it closes as any complete one does, and more data than the
        // size said (the file grew meanwhile) fails its close.
        PageBuffer both(2 * size_t{tail});
        if (!both) return fail(info, lines.noBuffer);
        char *theirs = both.get(), *ours = both.get() + tail;
        Continuing why = Continuing::Refused;
        auto probe = info.ftp->openFileAt(remoteDestination, Access::Read, have - tail, &why);
        if (!probe && stopping.fired()) return fail(info, lines.cancelled);
        if (!probe) return fail(info, openingLine(lines, why, lines.noDestination));
        probe->watch([&info] { return info.cancelled(); });
        const char *failure = nullptr;
        try {
            if (probe->length() != tail) {
                failure = lines.changed;
            } else {
                probe->read(theirs, tail);
                probe->close();
            }
        } catch (const InternetError &) {
            failure = info.cancelled() ? lines.cancelled : lines.changed;
        }
        if (failure != nullptr) {
            closeRemote(*probe);
            return fail(info, failure);
        }
        if (!readAt(in, have - tail, ours, tail)) return fail(info, lines.readError);
        if (std::memcmp(theirs, ours, tail) != 0) return fail(info, lines.differs);
    }
    if (!seekTo(in, have)) return fail(info, lines.readError);
    // The client asks the size once more right before it writes, so that
    // the rest goes only onto the file that was compared.
    Continuing why = Continuing::Refused;
    auto remote = info.ftp->openFileAt(remoteDestination, Access::Write, have, &why);
    if (!remote && stopping.fired()) return fail(info, lines.cancelled);
    if (!remote) return fail(info, openingLine(lines, why, lines.noDestination));
    remote->watch([&info] { return info.cancelled(); });
    ReadAhead ahead(in, whole - have, chunkSize);
    Moved moved = moveRange(
        info, lines.progress, have, whole, chunkSize, buffer.get(),
        [&info] { return info.cancelled(); },
        [&](char *p, uint32_t n) -> const char * {
            try {
                return ahead.read(p, n);
            } catch (const FileError &) {
                return nullptr;
            }
        },
        [&](const char *p, uint32_t n) {
            try {
                remote->write(p, n);
                return true;
            } catch (const InternetError &) {
                return false;
            }
        });
    switch (moved) {
        case Moved::Done:
            // The server confirms what it stored at the close.
            if (!closeRemote(*remote))
                return fail(info, stopping.fired() ? lines.cancelled : lines.writeError);
            return 1;
        case Moved::Stopped:
            // The chunks sent before the stop still go out at the close.
            closeRemote(*remote);
            buffer.reset();
            return fail(info, lines.cancelled);
        case Moved::ReadFailed: fail(info, lines.readError); break;
        case Moved::WriteFailed: fail(info, lines.writeError); break;
    }
    closeRemote(*remote);
    return 0;
}

}  // namespace

int32_t resumeGetFile(Session &info, const char *remoteSource, const char *localDestination,
                      uint32_t chunkSize) {
    if (remoteSource == nullptr) return fail(info, kGet.noSource);
    if (localDestination == nullptr) return fail(info, kGet.noDestination);
    if (info.local()) return resumeLocal(info, remoteSource, localDestination, chunkSize, kGet);
    return getOverFtp(info, remoteSource, localDestination, chunkSize);
}

int32_t resumePutFile(Session &info, const char *localSource, const char *remoteDestination,
                      uint32_t chunkSize) {
    if (localSource == nullptr) return fail(info, kPut.noSource);
    if (remoteDestination == nullptr) return fail(info, kPut.noDestination);
    if (info.local()) return resumeLocal(info, localSource, remoteDestination, chunkSize, kPut);
    return putOverFtp(info, localSource, remoteDestination, chunkSize);
}

}  // namespace tarvo::transfer
