#include "transfer/transfer.h"

#include <cstring>
#include <memory>
#include <new>

#include "core/outcome_lines.h"
#include "core/report.h"
#include "platform/files/local_file.h"
#include "platform/files/page_buffer.h"
#include "platform/files/staged_file.h"
#include "transfer/chunk_buffers.h"
#include "transfer/local_copy.h"
#include "transfer/transfer_stop.h"

namespace tarvo::transfer {

using core::reportMessage;
using core::reportProgress;
using core::Session;
namespace lines = core::lines;

namespace {

constexpr uint32_t kLocalChunk = 1024;

// The chunk buffer: a chunk of no bytes could never move anything, so it
// has none and is refused like a buffer that cannot be had.
using platform::PageBuffer;

// Closes the remote file, turning a failed close into false.
bool closeRemote(platform::RemoteFile &remote) noexcept {
    try {
        remote.close();
        return true;
    } catch (...) {
        return false;
    }
}

// The outcome lines of one direction of transfer.
struct Lines {
    const char *progress, *cancelled, *readFailed, *writeFailed;
    // The server did not confirm the transfer at its close: the failure of
    // the side that talks to the server.
    const char *closeFailed;
};

// The stop: the remote file closed, the buffer released, then the line.
int32_t cancel(Session &info, platform::RemoteFile &remote, PageBuffer &buffer,
               const Lines &lines) {
    closeRemote(remote);
    buffer.reset();
    reportMessage(info.callback, lines.cancelled);
    return 0;
}

// Moves remaining bytes chunk by chunk: a progress report, the cancel test,
// one read and one write per chunk; then closes the remote file, whose close
// confirms the transfer (a stop while the close waits ends it as a stop).  read answers where the
// chunk's bytes are (the buffer, or a block read ahead), nullptr when it fails; write returns false
// when it fails.
template <class Read, class Write>
int32_t moveChunks(Session &info, const TransferStop &stop, platform::RemoteFile &remote,
                   PageBuffer &buffer, uint64_t remaining, uint32_t chunkSize, const Lines &lines,
                   Read read, Write write) {
    const auto total = static_cast<uint32_t>(remaining / chunkSize);
    uint32_t index = 0;
    while (remaining != 0) {
        reportProgress(info.callback, lines.progress, index, total);
        ++index;
        if (info.cancelled()) return cancel(info, remote, buffer, lines);
        uint32_t n = chunkSize < remaining ? chunkSize : static_cast<uint32_t>(remaining);
        const char *chunk = read(buffer.get(), n);
        bool moved = chunk != nullptr;
        const char *failure = lines.readFailed;
        if (moved) {
            moved = write(chunk, n);
            failure = lines.writeFailed;
        }
        if (!moved) {
            // A stop seen while the network was waited on ends the chunk
            // early: it ends the transfer as a stop, not as a failure.
            if (info.cancelled()) return cancel(info, remote, buffer, lines);
            reportMessage(info.callback, failure);
            closeRemote(remote);
            return 0;
        }
        remaining -= n;
    }
    if (!closeRemote(remote)) {
        reportMessage(info.callback, stop.fired() ? lines.cancelled : lines.closeFailed);
        return 0;
    }
    return 1;
}

// Local reads and writes raise FileError, remote ones InternetError.
template <class Error, class F>
bool attempt(F &&f) {
    try {
        return f();
    } catch (const Error &) {
        return false;
    }
}

}  // namespace

int32_t putFile(Session &info, const char *localSource, const char *remoteDestination,
                uint32_t chunkSize) {
    if (info.local())
        return LocalCpFile(localSource, remoteDestination, kLocalChunk, info.callback);

    platform::LocalFile in;  // closed when the command returns, after its last message
    if (!in.open(localSource, platform::OpenMode::Read)) {
        reportMessage(info.callback, lines::kPutFileNoInput);
        return 0;
    }
    PageBuffer buffer(chunkSize);
    if (!buffer) {
        reportMessage(info.callback, lines::kPutFileNoBuffer);
        return 0;
    }
    uint64_t remaining;
    try {
        remaining = in.length();
    } catch (const platform::FileError &) {
        reportMessage(info.callback, lines::kPutFileReadError);
        return 0;
    }
    // Refused before the server is asked for anything.
    if (!chunkCountFits(remaining, chunkSize)) {
        reportMessage(info.callback, lines::kPutFileReadError);
        return 0;
    }
    if (!info.ftp) {
        reportMessage(info.callback, lines::kPutFileNoFtp);
        return 0;
    }
    // A stop from here on ends every wait of the transfer, its opening and
    // its final reply included.
    TransferStop stop(info);
    auto remote = info.ftp->openFile(remoteDestination, platform::Access::Write,
                                     platform::TransferType::Binary);
    if (!remote) {
        reportMessage(info.callback,
                      stop.fired() ? lines::kPutFileCancelled : lines::kPutFileNoRemote);
        return 0;
    }
    remote->watch([&info] { return info.cancelled(); });
    static constexpr Lines put{lines::kPutFileProgress, lines::kPutFileCancelled,
                               lines::kPutFileReadError, lines::kPutFileWriteError,
                               lines::kPutFileWriteError};
    ReadAhead ahead(in, remaining, chunkSize);
    return moveChunks(
        info, stop, *remote, buffer, remaining, chunkSize, put,
        [&](char *p, uint32_t n) -> const char * {
            try {
                return ahead.read(p, n);
            } catch (const platform::FileError &) {
                return nullptr;
            }
        },
        [&](const char *p, uint32_t n) {
            return attempt<platform::InternetError>([&] { return remote->write(p, n), true; });
        });
}

int32_t getFile(Session &info, const char *remoteSource, const char *localDestination,
                uint32_t chunkSize) {
    if (info.local())
        return LocalCpFile(remoteSource, localDestination, kLocalChunk, info.callback);

    // The destination is looked at before anything else is done: one that
    // is refused (a folder, FIFO, device or socket, a link that leads
    // nowhere, a file that another open holds) costs no request to the
    // server and stays what it is.
    if (!platform::writable(platform::lookAtDestination(localDestination))) {
        reportMessage(info.callback, lines::kGetFileNoOutput);
        return 0;
    }
    // A remote file too long for the progress fields in chunks of this size
    // is refused before the local destination is created or emptied.  When
    // the server does not tell the size here, the length of the opened file
    // is checked below.
    // A stop from here on ends every wait of the transfer, its opening and
    // its final reply included.
    TransferStop stop(info);
    if (info.ftp && chunkSize != 0) {
        auto size = info.ftp->fileSize(remoteSource);
        if (stop.fired()) {
            reportMessage(info.callback, lines::kGetFileCancelled);
            return 0;
        }
        if (size && !chunkCountFits(*size, chunkSize)) {
            reportMessage(info.callback, lines::kGetFileReadError);
            return 0;
        }
    }
    platform::LocalFile out;  // closed when the command returns, after its last message
    if (!out.open(localDestination, platform::OpenMode::Create)) {
        reportMessage(info.callback, lines::kGetFileNoOutput);
        return 0;
    }
    PageBuffer buffer(chunkSize);
    if (!buffer) {
        reportMessage(info.callback, lines::kGetFileNoBuffer);
        return 0;
    }
    if (!info.ftp) {
        reportMessage(info.callback, lines::kGetFileNoFtp);
        return 0;
    }
    auto remote =
        info.ftp->openFile(remoteSource, platform::Access::Read, platform::TransferType::Binary);
    if (!remote) {
        reportMessage(info.callback,
                      stop.fired() ? lines::kGetFileCancelled : lines::kGetFileNoRemote);
        return 0;
    }
    // The stop is seen inside a chunk too, and while a download of unknown
    // size is read to its end to learn the size.
    remote->watch([&info] { return info.cancelled(); });
    static constexpr Lines get{lines::kGetFileProgress, lines::kGetFileCancelled,
                               lines::kGetFileReadError, lines::kGetFileWriteError,
                               lines::kGetFileReadError};
    uint64_t remaining = 0;
    bool known = true;
    try {
        remaining = remote->length();
    } catch (const platform::InternetError &) {
        if (info.cancelled()) return cancel(info, *remote, buffer, get);
        known = false;
    }
    if (!known || !chunkCountFits(remaining, chunkSize)) {
        reportMessage(info.callback, lines::kGetFileReadError);
        closeRemote(*remote);
        return 0;
    }
    GatheredWrites gathered(out, remaining, chunkSize);
    return moveChunks(
        info, stop, *remote, buffer, remaining, chunkSize, get,
        [&](char *p, uint32_t n) -> const char * {
            return attempt<platform::InternetError>([&] { return remote->read(p, n), true; })
                       ? p
                       : nullptr;
        },
        [&](const char *p, uint32_t n) {
            return attempt<platform::FileError>([&] { return gathered.write(p, n), true; });
        });
}

}  // namespace tarvo::transfer
