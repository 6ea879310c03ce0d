// POSIX internet session: URLs through libcurl; FTP goes through our own
// client (src/ftp/), as the session offers no system FTP client.
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/internet/download_spool.h"
#include "platform/internet/internet.h"
#include "platform/internet/module_name.h"
#include "platform/internet_backends/url_curl.h"

namespace tarvo::platform {

namespace {

// The library's own file name without folder and extension ("libtarvo").
std::string moduleName() {
    Dl_info info{};
    if (::dladdr(reinterpret_cast<void *>(&createInternetSession), &info) == 0 ||
        info.dli_fname == nullptr)
        return "tarvo";
    return moduleBaseName(info.dli_fname);
}

class PosixSession final : public InternetSession {
public:
    explicit PosixSession(std::string agent) : agent_(std::move(agent)) {}

    std::unique_ptr<UrlFile> openUrl(const char *url, UrlFlags flags) override {
        return openCurlUrl(url, flags, agent_);
    }

    void close() noexcept override {}

private:
    std::string agent_;
};

}  // namespace

// In the folder TMPDIR names, as POSIX has it for temporary files (the
// C library's tmpfile() ignores it), else in /tmp.  A TMPDIR that cannot take
// the file fails the download rather than falling back: a user who points
// it elsewhere may have no room in /tmp.  The file has no name from the
// start where the file system allows (O_TMPFILE), else it is unlinked at
// once: nothing is left behind, whatever ends the process.
std::FILE *openTemporaryFile() noexcept {
    try {
#ifdef __GLIBC__
        const char *env = ::secure_getenv("TMPDIR");  // not for set-user-ID programs
#else
        const char *env = std::getenv("TMPDIR");
#endif
        std::string folder = env != nullptr && *env != '\0' ? env : "/tmp";
        int fd = -1;
#ifdef O_TMPFILE
        fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_EXCL | O_CLOEXEC, 0600);
#endif
        if (fd < 0) {
            std::string name = folder + "/tarvo-spool-XXXXXX";
            fd = ::mkostemp(name.data(), O_CLOEXEC);
            if (fd < 0) return nullptr;
            ::unlink(name.c_str());
        }
        std::FILE *f = ::fdopen(fd, "w+b");
        if (f == nullptr) ::close(fd);
        return f;
    } catch (...) {
        return nullptr;
    }
}

std::unique_ptr<InternetSession> createInternetSession(const char *agent) noexcept {
    try {
        return std::make_unique<PosixSession>(agent != nullptr ? std::string(agent) : moduleName());
    } catch (...) {
        return nullptr;
    }
}

}  // namespace tarvo::platform
