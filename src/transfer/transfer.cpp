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

}  // namespace

int32_t putFile(TarvoInfo &info, const char *localSource, const char *remoteDestination,
                uint32_t chunkSize) {
    if (info.local()) return LocalCpFile(localSource, remoteDestination, kLocalChunk, info.callback);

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
    uint32_t remaining;
    try {
        remaining = static_cast<uint32_t>(in.length());
    } catch (const platform::FileError &) {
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
    const uint32_t total = remaining / chunkSize;
    uint32_t index = 0;
    while (remaining != 0) {
        reportProgress(info.callback, "iPutFile:", index, total);
        ++index;
        if (info.cancelled()) {
            closeRemote(*remote);
            buffer.reset();
            reportMessage(info.callback, "iPutFile: Korisnik je prekinuo transfer podataka.");
            return 0;
        }
        uint32_t n = chunkSize < remaining ? chunkSize : remaining;
        try {
            if (in.read(buffer.get(), n) != n) throw platform::FileError("short read");
        } catch (const platform::FileError &) {
            reportMessage(info.callback, "iPutFile: In.Read(..) error.");
            closeRemote(*remote);
            return 0;
        }
        try {
            remote->write(buffer.get(), n);
        } catch (const platform::InternetError &) {
            reportMessage(info.callback, "iPutFile: Tarvo->Write(...) error.");
            closeRemote(*remote);
            return 0;
        }
        remaining -= n;
    }
    // The server confirms the stored file only when the transfer is closed.
    if (!closeRemote(*remote)) {
        reportMessage(info.callback, "iPutFile: Tarvo->Write(...) error.");
        return 0;
    }
    return 1;
}

int32_t getFile(TarvoInfo &info, const char *remoteSource, const char *localDestination,
                uint32_t chunkSize) {
    if (info.local()) return LocalCpFile(remoteSource, localDestination, kLocalChunk, info.callback);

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
    uint32_t remaining;
    try {
        remaining = static_cast<uint32_t>(remote->length());
    } catch (const platform::InternetError &) {
        reportMessage(info.callback, "iGetFile: Tarvo->Read(..) error.");
        closeRemote(*remote);
        return 0;
    }
    const uint32_t total = remaining / chunkSize;
    uint32_t index = 0;
    while (remaining != 0) {
        reportProgress(info.callback, "iGetFile:", index, total);
        ++index;
        if (info.cancelled()) {
            closeRemote(*remote);
            buffer.reset();
            reportMessage(info.callback, "iGetFile: Korisnik je prekinuo transfer podataka.");
            return 0;
        }
        uint32_t n = chunkSize < remaining ? chunkSize : remaining;
        try {
            remote->read(buffer.get(), n);
        } catch (const platform::InternetError &) {
            reportMessage(info.callback, "iGetFile: Tarvo->Read(..) error.");
            closeRemote(*remote);
            return 0;
        }
        try {
            out.write(buffer.get(), n);
        } catch (const platform::FileError &) {
            reportMessage(info.callback, "iGetFile: In.Write(..) error.");
            closeRemote(*remote);
            return 0;
        }
        remaining -= n;
    }
    if (!closeRemote(*remote)) {
        reportMessage(info.callback, "iGetFile: Tarvo->Read(..) error.");
        return 0;
    }
    return 1;
}

}  // namespace tarvo::transfer
