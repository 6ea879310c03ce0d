// The URL file's timeouts and trust store: fixed, unless the library is
// built for the test suite, which may change them while it runs.
#include "platform/internet_backends/url_curl.h"

#ifdef TARVO_TEST_HOOKS
#include <atomic>
#include <mutex>
#endif

namespace tarvo::platform {

#ifdef TARVO_TEST_HOOKS

namespace {
std::atomic<int64_t> gConnectMs{UrlTimeouts{}.connect.count()};
std::atomic<int64_t> gSilenceMs{UrlTimeouts{}.silence.count()};
std::mutex gTrustMutex;
std::string gTrustFile;  // empty: the system's trust store
}  // namespace

UrlTimeouts urlTimeouts() noexcept {
    return {std::chrono::milliseconds(gConnectMs.load(std::memory_order_relaxed)),
            std::chrono::milliseconds(gSilenceMs.load(std::memory_order_relaxed))};
}

std::string urlTrustFile() {
    std::lock_guard<std::mutex> lock(gTrustMutex);
    return gTrustFile;
}

void setUrlTimeouts(const UrlTimeouts &timeouts) noexcept {
    gConnectMs.store(timeouts.connect.count(), std::memory_order_relaxed);
    gSilenceMs.store(timeouts.silence.count(), std::memory_order_relaxed);
}

void setUrlTrustFile(const std::string &path) {
    std::lock_guard<std::mutex> lock(gTrustMutex);
    gTrustFile = path;
}

#else

UrlTimeouts urlTimeouts() noexcept { return {}; }
std::string urlTrustFile() { return {}; }

#endif

}  // namespace tarvo::platform
