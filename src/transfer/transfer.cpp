#include "transfer/transfer.h"

#include <memory>
#include <new>

#include "api/record.h"
#include "api/report.h"
#include "platform/local_file.h"
#include "transfer/local_copy.h"

namespace tarvo::transfer {

namespace {

constexpr uint32_t kLocalChunk = 1024;

std::unique_ptr<char[]> allocate(uint32_t size) {
    // A chunk of no bytes could never move anything; it is refused like a
    // buffer that cannot be had.
    return std::unique_ptr<char[]>(size ? new (std::nothrow) char[size] : nullptr);
}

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

// Moves remaining bytes chunk by chunk: a progress report, the cancel test,
// one read and one write per chunk; then closes the remote file, whose close
// confirms the transfer.  read and write return false when they fail.
template <class Read, class Write>
int32_t moveChunks(TarvoInfo &info, platform::RemoteFile &remote, std::unique_ptr<char[]> &buffer,
                   uint64_t remaining, uint32_t chunkSize, const Lines &lines, Read read,
                   Write write) {
    const auto total = static_cast<uint32_t>(remaining / chunkSize);
    uint32_t index = 0;
    while (remaining != 0) {
        reportProgress(info.callback, lines.progress, index, total);
        ++index;
        if (info.cancelled()) {
            closeRemote(remote);
            buffer.reset();
            reportMessage(info.callback, lines.cancelled);
            return 0;
        }
        uint32_t n = chunkSize < remaining ? chunkSize : static_cast<uint32_t>(remaining);
        if (!read(buffer.get(), n)) {
            reportMessage(info.callback, lines.readFailed);
            closeRemote(remote);
            return 0;
        }
        if (!write(buffer.get(), n)) {
            reportMessage(info.callback, lines.writeFailed);
            closeRemote(remote);
            return 0;
        }
        remaining -= n;
    }
    if (!closeRemote(remote)) {
        reportMessage(info.callback, lines.closeFailed);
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

int32_t putFile(TarvoInfo &info, const char *localSource, const char *remoteDestination,
                uint32_t chunkSize) {
    if (info.local())
        return LocalCpFile(localSource, remoteDestination, kLocalChunk, info.callback);

    platform::LocalFile in;  // closed when the command returns, after its last message
    if (!in.open(localSource, platform::kOpenRead)) {
        reportMessage(info.callback, "iPutFile: Could not open the local input file.");
        return 0;
    }
    auto buffer = allocate(chunkSize);
    if (!buffer) {
        reportMessage(info.callback, "iPutFile: Could not allocate the copy buffer.");
        return 0;
    }
    uint64_t remaining;
    try {
        remaining = in.length();
    } catch (const platform::FileError &) {
        reportMessage(info.callback, "iPutFile: In.Read(..) error.");
        return 0;
    }
    // Refused before the server is asked for anything.
    if (!chunkCountFits(remaining, chunkSize)) {
        reportMessage(info.callback, "iPutFile: In.Read(..) error.");
        return 0;
    }
    if (!info.ftp) {
        reportMessage(info.callback,
                      "iPutFile: Ftp=NULL: Greska prilikom prebacivanja podataka na server.");
        return 0;
    }
    auto remote =
        info.ftp->openFile(remoteDestination, platform::kAccessWrite, platform::kTransferBinary);
    if (!remote) {
        reportMessage(info.callback,
                      "iPutFile: Tarvo=NULL: Greska prilikom prebacivanja podataka na server.");
        return 0;
    }
    static constexpr Lines lines{"iPutFile:", "iPutFile: Korisnik je prekinuo transfer podataka.",
                                 "iPutFile: In.Read(..) error.",
                                 "iPutFile: Tarvo->Write(...) error.",
                                 "iPutFile: Tarvo->Write(...) error."};
    return moveChunks(
        info, *remote, buffer, remaining, chunkSize, lines,
        [&](char *p, uint32_t n) {
            return attempt<platform::FileError>([&] { return in.read(p, n) == n; });
        },
        [&](const char *p, uint32_t n) {
            return attempt<platform::InternetError>([&] { return remote->write(p, n), true; });
        });
}

int32_t getFile(TarvoInfo &info, const char *remoteSource, const char *localDestination,
                uint32_t chunkSize) {
    if (info.local())
        return LocalCpFile(remoteSource, localDestination, kLocalChunk, info.callback);

    // A remote file too long for the progress fields in chunks of this size
    // is refused before the local destination is created or emptied.  When
    // the server does not tell the size here, the length of the opened file
    // is checked below.
    if (info.ftp && chunkSize != 0) {
        auto size = info.ftp->fileSize(remoteSource);
        if (size && !chunkCountFits(*size, chunkSize)) {
            reportMessage(info.callback, "iGetFile: Tarvo->Read(..) error.");
            return 0;
        }
    }
    platform::LocalFile out;  // closed when the command returns, after its last message
    if (!out.open(localDestination, platform::kOpenCreate)) {
        reportMessage(info.callback, "iGetFile: Could not open the output file.");
        return 0;
    }
    auto buffer = allocate(chunkSize);
    if (!buffer) {
        reportMessage(info.callback, "iGetFile: Could not allocate the copy buffer.");
        return 0;
    }
    if (!info.ftp) {
        reportMessage(info.callback,
                      "iGetFile: Ftp=NULL: Greska prilikom preuzimanja podataka sa servera.");
        return 0;
    }
    auto remote =
        info.ftp->openFile(remoteSource, platform::kAccessRead, platform::kTransferBinary);
    if (!remote) {
        reportMessage(info.callback,
                      "iGetFile: Tarvo=NULL: Greska prilikom preuzimanja podataka sa servera.");
        return 0;
    }
    uint64_t remaining = 0;
    bool known = true;
    try {
        remaining = remote->length();
    } catch (const platform::InternetError &) {
        known = false;
    }
    if (!known || !chunkCountFits(remaining, chunkSize)) {
        reportMessage(info.callback, "iGetFile: Tarvo->Read(..) error.");
        closeRemote(*remote);
        return 0;
    }
    static constexpr Lines lines{"iGetFile:", "iGetFile: Korisnik je prekinuo transfer podataka.",
                                 "iGetFile: Tarvo->Read(..) error.",
                                 "iGetFile: In.Write(..) error.",
                                 "iGetFile: Tarvo->Read(..) error."};
    return moveChunks(
        info, *remote, buffer, remaining, chunkSize, lines,
        [&](char *p, uint32_t n) {
            return attempt<platform::InternetError>([&] { return remote->read(p, n), true; });
        },
        [&](const char *p, uint32_t n) {
            return attempt<platform::FileError>([&] { return out.write(p, n), true; });
        });
}

}  // namespace tarvo::transfer
