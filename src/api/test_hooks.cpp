// Entry points of a library built for the test suite (TARVO_TEST_HOOKS):
// they shorten the network timeouts (in milliseconds) and name a trust
// store, so that tests driving the loaded module see stalled servers fail in
// seconds and verified HTTPS downloads succeed.  A shipped library has none
// of them; the tests find them by name, as they find the exports.  The URL
// knobs are libcurl's: a Windows build, whose URLs go through WinInet, has
// the FTP timeouts alone.
#include <chrono>
#include <cstdint>
#include <string>

#include "ftp/timeouts.h"
#ifndef _WIN32
#include "platform/internet_backends/url_curl.h"
#endif
#include "tarvo.h"

namespace {

// A value of 0 or less puts back the fixed value.
template <class T>
T orFixed(int32_t value, T fixed) {
    return value > 0 ? T(value) : fixed;
}

}  // namespace

extern "C" {

TARVO_API void TARVO_CALL tarvoTestSetFtpTimeouts(int32_t connectMs, int32_t replyMs,
                                                  int32_t dataMs) {
    const tarvo::ftp::Timeouts fixed;
    tarvo::ftp::setTimeouts({orFixed(connectMs, fixed.connectMs), orFixed(replyMs, fixed.replyMs),
                             orFixed(dataMs, fixed.dataMs)});
}

#ifndef _WIN32
TARVO_API void TARVO_CALL tarvoTestSetUrlTimeouts(int32_t connectMs, int32_t silenceMs) {
    const tarvo::platform::UrlTimeouts fixed;
    tarvo::platform::setUrlTimeouts(
        {orFixed(connectMs, fixed.connect), orFixed(silenceMs, fixed.silence)});
}

// path: a file of trusted certificates; null or empty for the system's store.
TARVO_API void TARVO_CALL tarvoTestSetUrlTrustFile(const char *path) {
    try {
        tarvo::platform::setUrlTrustFile(path != nullptr ? path : "");
    } catch (...) {
        // Out of memory: the previous trust store stays.
    }
}

#endif

}  // extern "C"
