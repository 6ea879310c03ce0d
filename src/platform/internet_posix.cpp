// POSIX internet session: FTP through our own client, URLs through libcurl.
#include <dlfcn.h>

#include <cstring>
#include <string>

#include "platform/ftp_client.h"
#include "platform/internet.h"
#include "platform/url_curl.h"

namespace tarvo::platform {

namespace {

// The library's own file name without folder and extension ("libtarvo").
std::string moduleName() {
    Dl_info info{};
    // dladdr looks up the loaded module that holds this function's address, so the name is that of
    // the binary this code was linked into. If the lookup fails, the fixed name is used.
    if (::dladdr(reinterpret_cast<void *>(&createInternetSession), &info) == 0 ||
        info.dli_fname == nullptr)
        return "tarvo";
    std::string name = info.dli_fname;
    if (auto slash = name.find_last_of('/'); slash != std::string::npos) name.erase(0, slash + 1);
    // The cut is at the first dot, not the last, so "/usr/lib/libtarvo.so.1" ends as "libtarvo". A
    // dot in front cuts nothing, or the name would become empty.
    if (auto dot = name.find('.'); dot != std::string::npos && dot > 0) name.erase(dot);
    return name.empty() ? "tarvo" : name;
}

class PosixSession final : public InternetSession {
public:
    explicit PosixSession(std::string agent) : agent_(std::move(agent)) {}

    std::unique_ptr<FtpConnection> openFtp(const char *server, const char *user,
                                           const char *password, uint16_t port,
                                           bool passive) override {
        return connectFtp(server, user, password, port, passive);
    }

    std::unique_ptr<UrlFile> openUrl(const char *url, UrlFlags flags) override {
        return openCurlUrl(url, flags, agent_);
    }

    // The session keeps nothing open itself, only the agent text.
    void close() noexcept override {}

private:
    std::string agent_;
};

}  // namespace

// A null agent selects the module's name, while an empty one is passed on as given. Any exception,
// such as failed allocation, becomes a null result because none may leave a noexcept function.
std::unique_ptr<InternetSession> createInternetSession(const char *agent) noexcept {
    try {
        return std::make_unique<PosixSession>(agent != nullptr ? std::string(agent) : moduleName());
    } catch (...) {
        return nullptr;
    }
}

}  // namespace tarvo::platform
