#include "connection/staged_write.h"

#include <filesystem>
#include <system_error>

namespace cli {

// A local target that is not written: it is handed to the library as it
// is, which refuses it at once with the command's own line, before anything
// is read or sent; then the host says what is there.
bool refuseTarget(const std::string &target, const std::string &why) {
    return complain(target + " " + why + "; nothing was written to it");
}

DownloadWatch *&downloadWatch() {
    static thread_local DownloadWatch *watch = nullptr;
    return watch;
}

uint64_t PartKeeper::arrivedBytes() const {
    std::error_code ec;
    const uint64_t n = std::filesystem::file_size(staged_, ec);
    return ec ? 0 : n;
}

void PartKeeper::arrived(uint32_t index) {
    if (!os::keepsWhileWriting() || static_cast<uint64_t>(index) * chunk_ < os::kKeptFrom) return;
    std::lock_guard<std::mutex> g(m_);
    if (named_ || failed_) return;
    if (os::keepAs(staged_, part_, why_))
        named_ = true;
    else
        failed_ = true;  // asked once: what is in the way stays there
}

uint64_t PartKeeper::keep(bool ended, std::string &why) {
    std::lock_guard<std::mutex> g(m_);
    const uint64_t n = arrivedBytes();
    if (named_) return n;
    why = why_;
    // A call left behind still writes the file; and below the first MiB
    // nothing is left, as though nothing had arrived.
    if (failed_ || !ended || n < os::kKeptFrom) return 0;
    if (!os::keepAs(staged_, part_, why)) return 0;
    named_ = true;
    return n;
}

bool PartKeeper::named() const {
    std::lock_guard<std::mutex> g(m_);
    return named_;
}

}  // namespace cli
