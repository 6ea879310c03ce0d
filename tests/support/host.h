// The tests drive the library the way a host does: load the built module and
// find every export by its plain name.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "tarvo.h"

namespace tarvo::test {

struct Api {
    decltype(&::iConnect) iConnect;
    decltype(&::iDisconnect) iDisconnect;
    decltype(&::iStopTransfer) iStopTransfer;
    decltype(&::iCreateFolder) iCreateFolder;
    decltype(&::iRemoveFile) iRemoveFile;
    decltype(&::iSetCurrentFolder) iSetCurrentFolder;
    decltype(&::iGetCurrentFolder) iGetCurrentFolder;
    decltype(&::iPutFile) iPutFile;
    decltype(&::iGetFile) iGetFile;
    decltype(&::iFindFile) iFindFile;
    decltype(&::iFindNextFile) iFindNextFile;
    decltype(&::iGetFileName) iGetFileName;
    decltype(&::iGetFilePath) iGetFilePath;
    decltype(&::iGetRoot) iGetRoot;
    decltype(&::iGetCreationTime) iGetCreationTime;
    decltype(&::iGetLastAccessTime) iGetLastAccessTime;
    decltype(&::iGetLastWriteTime) iGetLastWriteTime;
    decltype(&::iGetLength) iGetLength;
    decltype(&::iIsFolder) iIsFolder;
    decltype(&::iDownloadFile) iDownloadFile;
    decltype(&::iCompress) iCompress;
    decltype(&::iDecompress) iDecompress;
    // Version 1.1
    decltype(&::iRenameFile) iRenameFile;
    decltype(&::iRemoveFolder) iRemoveFolder;
    decltype(&::iResumeGetFile) iResumeGetFile;
    decltype(&::iResumePutFile) iResumePutFile;
    decltype(&::iGetFileTime) iGetFileTime;
    decltype(&::iSetFileTime) iSetFileTime;
    decltype(&::iGetLengthHigh) iGetLengthHigh;
};

// The 22 export names of version 1.0 (symbol version TARVO_1), in the order
// of Api.
const std::array<const char *, 22> &exportNames();
// The names of the exports that version 1.1 added (symbol version TARVO_1.1),
// in the order of Api.
const std::vector<std::string> &exportNames11();

// The library loaded once per test process; aborts the test run if a name is missing.
const Api &api();

// The entry points of a library built with TARVO_TEST_HOOKS (the test
// build; a Windows build has the FTP timeouts only, its URLs go through
// WinInet).  Found by name like the exports; the test run aborts if one is
// missing.  A value of 0 puts back the fixed one.
struct TestHooks {
    void(TARVO_CALL *setFtpTimeouts)(int32_t connectMs, int32_t replyMs, int32_t dataMs);
#ifndef _WIN32
    void(TARVO_CALL *setUrlTimeouts)(int32_t connectMs, int32_t silenceMs);
    void(TARVO_CALL *setUrlTrustFile)(const char *path);
#endif
};
const TestHooks &testHooks();

// The loaded library's FTP timeouts, shortened while the object lives.
struct ShortFtpTimeouts {
    explicit ShortFtpTimeouts(int32_t ms) { testHooks().setFtpTimeouts(ms, ms, ms); }
    // Only the data timeout: a stalled data connection ends soon, while a
    // wrongful wait for a reply would still take the fixed 60 s.
    static constexpr struct DataOnly {
    } dataOnly{};
    ShortFtpTimeouts(DataOnly, int32_t dataMs) { testHooks().setFtpTimeouts(0, 0, dataMs); }
    ~ShortFtpTimeouts() { testHooks().setFtpTimeouts(0, 0, 0); }
    ShortFtpTimeouts(const ShortFtpTimeouts &) = delete;
    ShortFtpTimeouts &operator=(const ShortFtpTimeouts &) = delete;
};

#ifndef _WIN32

// The loaded library's URL timeouts, shortened while the object lives.
struct ShortUrlTimeouts {
    ShortUrlTimeouts(int32_t connectMs, int32_t silenceMs) {
        testHooks().setUrlTimeouts(connectMs, silenceMs);
    }
    ~ShortUrlTimeouts() { testHooks().setUrlTimeouts(0, 0); }
    ShortUrlTimeouts(const ShortUrlTimeouts &) = delete;
    ShortUrlTimeouts &operator=(const ShortUrlTimeouts &) = delete;
};

// HTTPS servers verified against the certificates in `file` while the object
// lives, and against the system's store again afterwards.
struct UrlTrust {
    explicit UrlTrust(const std::string &file) { testHooks().setUrlTrustFile(file.c_str()); }
    ~UrlTrust() { testHooks().setUrlTrustFile(nullptr); }
    UrlTrust(const UrlTrust &) = delete;
    UrlTrust &operator=(const UrlTrust &) = delete;
};
#endif

// True for a Windows build running under Wine, whose system libraries
// differ from Windows' own in a few documented places.
bool underWine();

// Every callback call, in order, as the host saw it.
struct Report {
    std::string message;
    int32_t kind;
    uint32_t current;
    uint32_t total;
    bool operator==(const Report &) const = default;
};
std::vector<Report> &reports();
void TARVO_CALL recordReport(const char *message, int32_t kind, uint32_t current, uint32_t total);

// Shorthands for expected sequences.
inline Report msg(const std::string &m) { return {m, StatusMessage, 0, 0}; }
inline Report progress(const std::string &m, uint32_t cur, uint32_t total) {
    return {m, StatusProgress, cur, total};
}

}  // namespace tarvo::test
