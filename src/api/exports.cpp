// The 22 exports of version 1.0 and the seven of 1.1.  Each checks the
// record, hands the call to its subsystem and turns anything that escapes it
// into the failure result.
//
// Error convention of the exports: nothing escapes.  No exception crosses
// into the host; every failure is the export's failure result (0, or null
// from iConnect), after whatever line the command reported.
#include "commands/file_times.h"
#include "commands/folder_commands.h"
#include "compress/commands.h"
#include "core/connection.h"
#include "core/session.h"
#include "download/download.h"
#include "find/find_commands.h"
#include "tarvo.h"
#include "transfer/resume.h"
#include "transfer/transfer.h"

namespace {

// Runs body and gives its result, or failure when it throws. R is deduced from failure alone and
// body's result is converted to it, which is why exports returning uint32_t pass 0u: with a plain
// 0, a length of 3000000000 would pass through a signed int. body has finished before guarded
// returns, so the lambdas may capture the export's parameters by reference.
template <class R, class F>
R guarded(R failure, F &&body) noexcept {
    try {
        return body();
    } catch (...) {
        return failure;
    }
}

using tarvo::find::TimeKind;

}  // namespace

extern "C" {

// Not wrapped in guarded, so core::connect has to keep its exceptions to itself.
TARVO_API TarvoInfo *TARVO_CALL iConnect(int32_t mode, const char *server, const char *user,
                                         const char *password, StatusCallback callback) {
    return tarvo::core::connect(mode, server, user, password, callback);
}

// Gives 1 for a null record too, so the result does not tell whether there was anything to
// disconnect.
TARVO_API int32_t TARVO_CALL iDisconnect(TarvoInfo *info) {
    if (info != nullptr) tarvo::core::disconnect(*info);
    return 1;
}

// Raises a flag and returns without waiting: 1 means the request was noted, not that a transfer
// has ended. The record must stay alive during the call, which may come from another thread than
// the transfer's.
TARVO_API int32_t TARVO_CALL iStopTransfer(TarvoInfo *info) {
    if (info == nullptr) return 0;
    // Relaxed order is enough, since the flag is the whole message and no other data is published
    // with it.
    info->cancel.store(1, std::memory_order_relaxed);
    return 1;
}

// A null record gives 0 without an outcome line, because the callback that would receive the line
// is kept in the record.
TARVO_API int32_t TARVO_CALL iCreateFolder(TarvoInfo *info, const char *folder) {
    if (info == nullptr) return 0;
    return guarded(0, [&] { return tarvo::commands::createFolder(*info, folder); });
}

TARVO_API int32_t TARVO_CALL iRemoveFile(TarvoInfo *info, const char *file) {
    if (info == nullptr) return 0;
    return guarded(0, [&] { return tarvo::commands::removeFile(*info, file); });
}

TARVO_API int32_t TARVO_CALL iSetCurrentFolder(TarvoInfo *info, const char *folder) {
    if (info == nullptr) return 0;
    return guarded(0, [&] { return tarvo::commands::setCurrentFolder(*info, folder); });
}

// length works both ways: it brings the buffer's size in and takes the result out, so on success
// the returned value equals *length.
TARVO_API uint32_t TARVO_CALL iGetCurrentFolder(TarvoInfo *info, char *buffer, uint32_t *length) {
    if (info == nullptr) return 0;
    return guarded(0u, [&] { return tarvo::commands::getCurrentFolder(*info, buffer, length); });
}

TARVO_API int32_t TARVO_CALL iPutFile(TarvoInfo *info, const char *localSource,
                                      const char *remoteDestination, uint32_t chunkSize) {
    if (info == nullptr) return 0;
    return guarded(0, [&] {
        return tarvo::transfer::putFile(*info, localSource, remoteDestination, chunkSize);
    });
}

TARVO_API int32_t TARVO_CALL iGetFile(TarvoInfo *info, const char *remoteSource,
                                      const char *localDestination, uint32_t chunkSize) {
    if (info == nullptr) return 0;
    return guarded(0, [&] {
        return tarvo::transfer::getFile(*info, remoteSource, localDestination, chunkSize);
    });
}

// Begins a search but leaves no entry to read yet: host.c calls iFindNextFile once before it asks
// for the first name.
TARVO_API int32_t TARVO_CALL iFindFile(TarvoInfo *info, const char *pattern) {
    if (info == nullptr) return 0;
    return guarded(0, [&] { return tarvo::find::findFile(*info, pattern); });
}

// The result tells whether more entries follow, not whether this one is valid. host.c therefore
// reads the entry first and tests the result afterwards; a loop that stopped at 0 before reading
// would lose the last entry. A failure is 0 as well, so the caller also checks what iGetFileName
// returns.
TARVO_API int32_t TARVO_CALL iFindNextFile(TarvoInfo *info) {
    if (info == nullptr) return 0;
    return guarded(0, [&] { return tarvo::find::findNextFile(*info); });
}

// No size is passed, so the caller must bring a buffer with room for the name; host.c uses 260
// bytes.
TARVO_API int32_t TARVO_CALL iGetFileName(TarvoInfo *info, char *buffer) {
    if (info == nullptr) return 0;
    return guarded(0, [&] { return tarvo::find::getFileName(*info, buffer); });
}

TARVO_API int32_t TARVO_CALL iGetFilePath(TarvoInfo *info, char *buffer) {
    if (info == nullptr) return 0;
    return guarded(0, [&] { return tarvo::find::getFilePath(*info, buffer); });
}

TARVO_API int32_t TARVO_CALL iGetRoot(TarvoInfo *info, char *buffer) {
    if (info == nullptr) return 0;
    return guarded(0, [&] { return tarvo::find::getRoot(*info, buffer); });
}

// The three time exports differ only in the TimeKind they pass, so a change in getTime reaches all
// of them.
TARVO_API int32_t TARVO_CALL iGetCreationTime(TarvoInfo *info, TarvoFileTime *time) {
    if (info == nullptr) return 0;
    return guarded(0, [&] { return tarvo::find::getTime(*info, TimeKind::Creation, time); });
}

TARVO_API int32_t TARVO_CALL iGetLastAccessTime(TarvoInfo *info, TarvoFileTime *time) {
    if (info == nullptr) return 0;
    return guarded(0, [&] { return tarvo::find::getTime(*info, TimeKind::LastAccess, time); });
}

TARVO_API int32_t TARVO_CALL iGetLastWriteTime(TarvoInfo *info, TarvoFileTime *time) {
    if (info == nullptr) return 0;
    return guarded(0, [&] { return tarvo::find::getTime(*info, TimeKind::LastWrite, time); });
}

// 0 is both the failure result and the length of an empty file.
TARVO_API uint32_t TARVO_CALL iGetLength(TarvoInfo *info) {
    if (info == nullptr) return 0;
    return guarded(0u, [&] { return tarvo::find::getLength(*info); });
}

// 0 means a plain file or a failure; host.c asks only after iGetFileName has succeeded.
TARVO_API int32_t TARVO_CALL iIsFolder(TarvoInfo *info) {
    if (info == nullptr) return 0;
    return guarded(0, [&] { return tarvo::find::isFolder(*info); });
}

// Works from a job instead of a connection record, so no iConnect is needed first.
TARVO_API int32_t TARVO_CALL iDownloadFile(DownloadJob *job, DownloadCallback callback) {
    if (job == nullptr) return 0;
    return guarded(0, [&] { return tarvo::download::downloadFile(*job, callback); });
}

// Takes no record, so the callback comes with the call. Null paths are let through on purpose of
// the outcome line: compressCommand reports a null source or destination itself and returns 0.
TARVO_API int32_t TARVO_CALL iCompress(const char *source, const char *destination,
                                       StatusCallback callback) {
    return guarded(0,
                   [&] { return tarvo::compress::compressCommand(source, destination, callback); });
}

TARVO_API int32_t TARVO_CALL iDecompress(const char *source, const char *destination,
                                         StatusCallback callback) {
    // The command catches FileError and reports it; guarded deals with other exceptions, such as
    // std::bad_alloc, and gives 0.
    return guarded(
        0, [&] { return tarvo::compress::decompressCommand(source, destination, callback); });
}

// Version 1.1 (symbol version TARVO_1.1)

TARVO_API int32_t TARVO_CALL iRenameFile(TarvoInfo *info, const char *from, const char *to) {
    if (info == nullptr) return 0;
    return guarded(0, [&] { return tarvo::commands::renameFile(*info, from, to); });
}

TARVO_API int32_t TARVO_CALL iRemoveFolder(TarvoInfo *info, const char *folder) {
    if (info == nullptr) return 0;
    return guarded(0, [&] { return tarvo::commands::removeFolder(*info, folder); });
}

TARVO_API int32_t TARVO_CALL iGetFileTime(TarvoInfo *info, const char *file,
                                          TarvoFileTime *lastWrite) {
    if (info == nullptr) return 0;
    return guarded(0, [&] { return tarvo::commands::getFileTime(*info, file, lastWrite); });
}

TARVO_API int32_t TARVO_CALL iSetFileTime(TarvoInfo *info, const char *file,
                                          const TarvoFileTime *lastWrite) {
    if (info == nullptr) return 0;
    return guarded(0, [&] { return tarvo::commands::setFileTime(*info, file, lastWrite); });
}

TARVO_API uint32_t TARVO_CALL iGetLengthHigh(TarvoInfo *info) {
    if (info == nullptr) return 0;
    return guarded(0u, [&] { return tarvo::find::getLengthHigh(*info); });
}

TARVO_API int32_t TARVO_CALL iResumeGetFile(TarvoInfo *info, const char *remoteSource,
                                            const char *localDestination, uint32_t chunkSize) {
    if (info == nullptr) return 0;
    return guarded(0, [&] {
        return tarvo::transfer::resumeGetFile(*info, remoteSource, localDestination, chunkSize);
    });
}

TARVO_API int32_t TARVO_CALL iResumePutFile(TarvoInfo *info, const char *localSource,
                                            const char *remoteDestination, uint32_t chunkSize) {
    if (info == nullptr) return 0;
    return guarded(0, [&] {
        return tarvo::transfer::resumePutFile(*info, localSource, remoteDestination, chunkSize);
    });
}

}  // extern "C"
