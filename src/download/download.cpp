// The URL download into a local file.  The host owns the DownloadJob record
// and watches it; the library fills it in chunk by chunk and calls the host's
// callback after each chunk and once more at a complete or failed end.
#include "download/download.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "core/outcome_lines.h"
#include "platform/files/local_file.h"
#include "platform/files/staged_file.h"
#include "platform/internet/internet.h"

namespace tarvo::download {

namespace {

using platform::FileError;
using platform::InternetError;
using platform::LocalFile;
using Clock = std::chrono::steady_clock;

constexpr uint32_t kChunk = 512;
// Chunks are gathered here and written to the local file in larger pieces;
// everything gathered is in the file before any ending is reported.
constexpr uint32_t kWriteBehind = 64 * 1024;
// The record's error text holds at most this much, its zero included.
constexpr size_t kErrorTextCapacity = 255;

// The host writes the stop flag from its own thread while the download reads it.
// The public record declares it volatile for C hosts; inside the library it
// is an atomic 32-bit word, which a plain aligned int32_t is on every target.
static_assert(std::atomic_ref<int32_t>::is_always_lock_free);
std::atomic_ref<int32_t> stopFlag(DownloadJob &job) {
    return std::atomic_ref<int32_t>(const_cast<int32_t &>(job.stopRequested));
}
int32_t loadStop(DownloadJob &job) { return stopFlag(job).load(std::memory_order_relaxed); }
void storeStop(DownloadJob &job, int32_t value) {
    stopFlag(job).store(value, std::memory_order_relaxed);
}

void setErrorText(DownloadJob &job, const std::string &text) {
    InternetError(text).copyText(job.errorText, kErrorTextCapacity);
}

// The local file behind its write-behind buffer.
class LocalTarget {
public:
    LocalTarget() : buffer_(new char[kWriteBehind]) {}

    bool create(const char *path) { return file_.open(path, platform::OpenMode::Create); }
    // Room for the next chunk, flushing first when the buffer cannot take it.
    char *space() {
        if (kWriteBehind - fill_ < kChunk) flush();
        return buffer_.get() + fill_;
    }
    void commit(uint32_t n) { fill_ += n; }
    // Writes what is gathered; raises FileError.
    void flush() {
        if (fill_ == 0) return;
        uint32_t n = fill_;
        fill_ = 0;  // a failed write is not tried again
        file_.write(buffer_.get(), n);
    }
    // Writes what is gathered and closes; raises FileError, the file closed.
    void finish() {
        struct Closer {
            LocalFile &f;
            ~Closer() { f.close(); }
        } closer{file_};
        flush();
    }
    // For endings that already have a failure to report: keeps what it can.
    void finishQuietly() noexcept {
        try {
            finish();
        } catch (...) {
        }
    }

private:
    LocalFile file_;
    std::unique_ptr<char[]> buffer_;
    uint32_t fill_ = 0;
};

class Download {
public:
    Download(DownloadJob &job, DownloadCallback callback) : job_(job), callback_(callback) {}

    int32_t run() {
        auto session = platform::createInternetSession(nullptr);
        if (!session) {
            job_.failed = 1;
            job_.finished = 0;
            setErrorText(job_, core::lines::kDownloadNoSession);
            notify();
            return 0;
        }
        struct SessionCloser {
            platform::InternetSession &s;
            ~SessionCloser() { s.close(); }
        } sessionCloser{*session};

        job_.failed = 0;
        storeStop(job_, 0);
        job_.finished = 0;

        struct UrlCloser {
            Download &d;
            ~UrlCloser() { d.closeUrl(); }
        } urlCloser{*this};
        auto &url = url_;
        LocalTarget local;
        // The local file is looked at before the network is touched: one
        // that is refused (a folder, FIFO, device or socket, a link that
        // leads nowhere, a file that another open holds) fails at once, as a
        // local file that cannot be created does, and stays what it is.
        if (!platform::writable(platform::lookAtDestination(job_.localPath)))
            return localFailure(local, core::lines::kDownloadNoLocalFile);
        try {
            url = session->openUrl(urlText().c_str(),
                                   platform::UrlFlags::Reload | platform::UrlFlags::Binary);
            // The stop flag is looked at while the network is waited on too
            // (the response's headers, a chunk that trickles in), so that a
            // stop is seen within a fraction of a second.
            url->watch([this] { return loadStop(job_) != 0; });
            const auto start = Clock::now();
            int64_t length = url->seekEnd();
            // Sizes are 32-bit signed in the record: an empty resource and
            // one too long for it are not downloaded.
            if (length < 1 || length > INT32_MAX) return 0;
            const auto expected = static_cast<int32_t>(length);
            url->seekStart();

            if (!local.create(job_.localPath))
                return localFailure(local, core::lines::kDownloadNoLocalFile);
            job_.bytesDone = 0;
            job_.bytesTotal = expected;

            for (;;) {
                char *chunk = local.space();
                uint32_t n = url->read(chunk, kChunk);
                if (n == 0) break;
                if (loadStop(job_) != 0) {
                    // The chunk just read is dropped: it stays uncommitted.
                    local.finish();
                    return 0;
                }
                auto elapsed =
                    std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - start).count();
                // Wraps rather than overflows if a server sends past 2 GiB.
                job_.bytesDone = static_cast<int32_t>(static_cast<uint32_t>(job_.bytesDone) + n);
                local.commit(n);
                job_.percent =
                    static_cast<int32_t>(static_cast<int64_t>(job_.bytesDone) * 100 / expected);
                job_.kbDone = job_.bytesDone / 1024;
                if (elapsed != 0) job_.kbPerSecond = static_cast<int32_t>(job_.kbDone / elapsed);
                notify();
            }
            local.finish();
            closeUrl();
            job_.finished = 1;
            notify();
            return 1;
        } catch (const platform::TransferStopped &) {
            // A stop seen inside a wait ends the download as a stop seen
            // after a read does: no flag, no callback.
            local.finishQuietly();
            closeUrl();
            return 0;
        } catch (const InternetError &e) {
            local.finishQuietly();
            closeUrl();
            e.copyText(job_.errorText, kErrorTextCapacity);
            job_.failed = 1;
            notify();
            return 0;
        } catch (const FileError &e) {
            return localFailure(local, std::string(core::lines::kDownloadWriteFailed) + e.what());
        }
    }

private:
    void notify() {
        if (callback_ != nullptr) callback_(&job_);
    }

    // A local file that cannot be created or written ends like a network
    // failure, so that the host sees why the download stopped.
    int32_t localFailure(LocalTarget &local, const std::string &text) {
        local.finishQuietly();
        closeUrl();
        setErrorText(job_, text);
        job_.failed = 1;
        notify();
        return 0;
    }

    // The URL field is fixed in size; a host that fills it without a zero
    // still gives a bounded name.
    std::string urlText() const {
        return std::string(job_.url, ::strnlen(job_.url, sizeof job_.url));
    }

    void closeUrl() noexcept {
        if (url_) {
            url_->close();
            url_.reset();
        }
    }

    DownloadJob &job_;
    DownloadCallback callback_;
    std::unique_ptr<platform::UrlFile> url_;
};

}  // namespace

int32_t downloadFile(DownloadJob &job, DownloadCallback callback) {
    return Download(job, callback).run();
}

}  // namespace tarvo::download
