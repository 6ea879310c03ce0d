// The URL file over libcurl.
//
// libcurl pushes the data it receives into callbacks, while the URL file is
// pulled by its caller a few hundred bytes at a time.  The transfer therefore
// runs on a multi handle that this object drives only while its caller waits
// for data: the write callback copies into a buffer of bounded size and
// pauses the transfer when the buffer is full, and a read that finds too
// little in the buffer resumes the transfer and runs it until enough arrived
// or the transfer ended.  No thread of our own is involved.
#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <mutex>
#include <vector>

#include "platform/internet_backends/url_curl.h"

namespace tarvo::platform {

namespace {

using Clock = std::chrono::steady_clock;

// The buffer between libcurl and the reader.  libcurl hands over at most
// CURL_MAX_WRITE_SIZE bytes a call, so a buffer many times that size keeps
// the transfer running between the reader's visits.
constexpr size_t kBufferCapacity = 256 * 1024;
// What libcurl receives from the socket in one go.
constexpr long kReceiveBufferSize = 64 * 1024;
constexpr long kMaxRedirects = 10;
// The most header lines and header bytes accepted over all the responses of
// one request (redirects and interim answers included): a server that sends
// headers without end is cut off.
constexpr size_t kMaxHeaderLines = 1000;
constexpr size_t kMaxHeaderBytes = 256 * 1024;
// How often a wait looks at the stop check.
constexpr int64_t kStopPollMs = 100;

void initialiseCurl() {
    // Once per process and never undone: the library does nothing when it is
    // unloaded, and curl_global_cleanup would race with other users.
    static const CURLcode result = curl_global_init(CURL_GLOBAL_DEFAULT);
    if (result != CURLE_OK)
        throw InternetError(
            std::string("The internet facility could not start: ") + curl_easy_strerror(result),
            static_cast<uint32_t>(result));
}

struct EasyDeleter {
    void operator()(CURL *h) const noexcept { curl_easy_cleanup(h); }
};
struct MultiDeleter {
    void operator()(CURLM *h) const noexcept { curl_multi_cleanup(h); }
};
struct SlistDeleter {
    void operator()(curl_slist *l) const noexcept { curl_slist_free_all(l); }
};

bool startsWithNoCase(const char *text, size_t length, const char *prefix) {
    size_t n = std::strlen(prefix);
    if (length < n) return false;
    for (size_t i = 0; i < n; ++i) {
        char a = text[i], b = prefix[i];
        if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
        if (b >= 'A' && b <= 'Z') b = static_cast<char>(b - 'A' + 'a');
        if (a != b) return false;
    }
    return true;
}

std::string trimLineEnd(std::string s) {
    while (!s.empty() && (s.back() == '\r' || s.back() == '\n' || s.back() == ' ')) s.pop_back();
    return s;
}

class CurlUrlFile final : public UrlFile {
public:
    CurlUrlFile(const char *url, UrlFlags flags, const std::string &agent);
    ~CurlUrlFile() override { close(); }
    CurlUrlFile(const CurlUrlFile &) = delete;
    CurlUrlFile &operator=(const CurlUrlFile &) = delete;

    int64_t seekEnd() override;
    void seekStart() override;
    uint32_t read(void *buffer, uint32_t max) override;
    void close() noexcept override;
    void watch(StopCheck stop) override { stop_ = std::move(stop); }

private:
    // Waits for the response's headers (or the failure that ends it).
    void awaitHeaders();
    static size_t onHeader(char *data, size_t size, size_t count, void *self);
    static size_t onBody(char *data, size_t size, size_t count, void *self);
    size_t header(char *data, size_t length);
    size_t body(char *data, size_t length);

    void open(const char *url, UrlFlags flags, const std::string &agent);
    template <class T>
    void set(CURLoption option, T value);
    // Runs the transfer until ready() holds or the transfer has ended.
    void runUntil(const std::function<bool()> &ready);
    void finish(CURLcode result);
    bool failed() const {
        return done_ && (result_ != CURLE_OK || !ownError_.empty() || outOfResources_);
    }
    [[noreturn]] void raiseFailure() const;
    size_t buffered() const { return end_ - begin_; }

    std::unique_ptr<CURLM, MultiDeleter> multi_;
    std::unique_ptr<CURL, EasyDeleter> easy_;
    std::unique_ptr<curl_slist, SlistDeleter> headers_;
    bool attached_ = false;
    char errorBuffer_[CURL_ERROR_SIZE] = {};

    std::vector<char> buffer_;
    size_t begin_ = 0, end_ = 0;
    uint64_t consumed_ = 0;
    bool paused_ = false;

    // The response being received (a redirect or an interim answer may come
    // before the one that carries the resource).
    bool httpResponse_ = false;
    bool sawLocation_ = false;
    std::string statusLine_;

    bool headersDone_ = false;
    bool headersAwaited_ = false;
    size_t headerLines_ = 0, headerBytes_ = 0;
    StopCheck stop_;
    bool done_ = false;
    CURLcode result_ = CURLE_OK;
    std::string ownError_;
    bool outOfResources_ = false;
    Clock::time_point lastActivity_;
};

template <class T>
void CurlUrlFile::set(CURLoption option, T value) {
    CURLcode rc = curl_easy_setopt(easy_.get(), option, value);
    if (rc != CURLE_OK)
        throw InternetError(std::string("The URL could not be opened: ") + curl_easy_strerror(rc),
                            static_cast<uint32_t>(rc));
}

CurlUrlFile::CurlUrlFile(const char *url, UrlFlags flags, const std::string &agent)
    : buffer_(kBufferCapacity) {
    try {
        open(url, flags, agent);
    } catch (...) {
        close();  // the handles go in the right order: easy out of multi first
        throw;
    }
}

void CurlUrlFile::open(const char *url, UrlFlags flags, const std::string &agent) {
    initialiseCurl();
    easy_.reset(curl_easy_init());
    multi_.reset(curl_multi_init());
    if (!easy_ || !multi_) throw InternetError("The internet facility is out of resources.");

    set(CURLOPT_ERRORBUFFER, errorBuffer_);
    set(CURLOPT_URL, url != nullptr ? url : "");
    set(CURLOPT_PROTOCOLS_STR, "http,https,ftp");
    set(CURLOPT_FOLLOWLOCATION, 1L);
    set(CURLOPT_MAXREDIRS, kMaxRedirects);
    set(CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    set(CURLOPT_SSL_VERIFYPEER, 1L);
    set(CURLOPT_SSL_VERIFYHOST, 2L);
    if (std::string trust = urlTrustFile(); !trust.empty()) {
        set(CURLOPT_CAINFO, trust.c_str());  // copied by libcurl
        set(CURLOPT_CAPATH, static_cast<const char *>(nullptr));
    }
    // Proxies are left out on purpose, those of the environment included:
    // the download goes straight to the host that the URL names.
    set(CURLOPT_PROXY, "");
    set(CURLOPT_NOSIGNAL, 1L);
    set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(urlTimeouts().connect.count()));
    set(CURLOPT_BUFFERSIZE, kReceiveBufferSize);
    set(CURLOPT_USERAGENT, agent.c_str());
    if (has(flags, UrlFlags::Reload)) {
        // Reload: the resource comes from its origin, never from a cache on the way.
        curl_slist *list = curl_slist_append(nullptr, "Cache-Control: no-cache");
        if (list != nullptr) headers_.reset(list);
        if (list == nullptr || curl_slist_append(list, "Pragma: no-cache") == nullptr)
            throw InternetError("The internet facility is out of resources.");
        set(CURLOPT_HTTPHEADER, headers_.get());
    }
    set(CURLOPT_HEADERFUNCTION, &CurlUrlFile::onHeader);
    set(CURLOPT_HEADERDATA, this);
    set(CURLOPT_WRITEFUNCTION, &CurlUrlFile::onBody);
    set(CURLOPT_WRITEDATA, this);

    CURLMcode mc = curl_multi_add_handle(multi_.get(), easy_.get());
    if (mc != CURLM_OK) throw InternetError(curl_multi_strerror(mc), static_cast<uint32_t>(mc));
    attached_ = true;
}

void CurlUrlFile::awaitHeaders() {
    if (headersAwaited_) return;
    // The answer to the request is known, as a failure or with the headers
    // of the resource, before the length is given.  This wait is the first
    // one the stop check can see, so it is not made while opening.
    runUntil([this] { return headersDone_; });
    headersAwaited_ = true;
    // A failure after the headers belongs to the reads that meet it.
    if (!headersDone_ && failed()) raiseFailure();
}

// The callbacks run inside libcurl's C code, which no exception may cross:
// anything thrown ends the transfer as a failure instead.
size_t CurlUrlFile::onHeader(char *data, size_t size, size_t count, void *p) {
    auto *self = static_cast<CurlUrlFile *>(p);
    try {
        return self->header(data, size * count);
    } catch (...) {
        self->outOfResources_ = true;
        return 0;
    }
}

size_t CurlUrlFile::onBody(char *data, size_t size, size_t count, void *p) {
    auto *self = static_cast<CurlUrlFile *>(p);
    try {
        return self->body(data, size * count);
    } catch (...) {
        self->outOfResources_ = true;
        return 0;
    }
}

size_t CurlUrlFile::header(char *data, size_t length) {
    lastActivity_ = Clock::now();
    headerBytes_ += length;
    if (++headerLines_ > kMaxHeaderLines || headerBytes_ > kMaxHeaderBytes) {
        ownError_ = "The server sent too many header lines.";
        return 0;
    }
    if (startsWithNoCase(data, length, "HTTP/")) {
        httpResponse_ = true;
        sawLocation_ = false;
        statusLine_ = trimLineEnd(std::string(data, length));
        return length;
    }
    if (!httpResponse_) return length;  // the FTP server's replies
    if (startsWithNoCase(data, length, "Location:")) {
        sawLocation_ = true;
        return length;
    }
    bool endOfHeaders =
        (length == 2 && data[0] == '\r' && data[1] == '\n') || (length == 1 && data[0] == '\n');
    if (!endOfHeaders) return length;

    long code = 0;
    curl_easy_getinfo(easy_.get(), CURLINFO_RESPONSE_CODE, &code);
    httpResponse_ = false;
    if (code >= 100 && code < 200) return length;                  // an interim answer
    if (code >= 300 && code < 400 && sawLocation_) return length;  // followed
    if (code >= 400) {
        // An error page is not the resource: the transfer ends here.
        std::string reason;
        if (auto sp = statusLine_.find(' '); sp != std::string::npos)
            reason = statusLine_.substr(sp + 1);
        if (reason.empty()) reason = std::to_string(code);
        ownError_ = "The server refused the request: HTTP " + reason;
        return 0;
    }
    headersDone_ = true;
    return length;
}

size_t CurlUrlFile::body(char *data, size_t length) {
    lastActivity_ = Clock::now();
    headersDone_ = true;
    if (length == 0) return 0;
    auto &buf = buffer_;
    if (buf.size() - end_ < length && begin_ > 0) {
        std::memmove(buf.data(), buf.data() + begin_, buffered());
        end_ -= begin_;
        begin_ = 0;
    }
    if (buf.size() - end_ < length) {
        if (end_ > 0) {
            // Full: libcurl keeps this piece and hands it over again once
            // the reader has made room and resumed the transfer.
            paused_ = true;
            return CURL_WRITEFUNC_PAUSE;
        }
        buf.resize(length);  // a single piece larger than the whole buffer
    }
    std::memcpy(buf.data() + end_, data, length);
    end_ += length;
    return length;
}

void CurlUrlFile::finish(CURLcode result) {
    done_ = true;
    result_ = result;
    if (attached_) {
        curl_multi_remove_handle(multi_.get(), easy_.get());
        attached_ = false;
    }
}

void CurlUrlFile::runUntil(const std::function<bool()> &ready) {
    // Only the time spent waiting here counts as silence: a caller that is
    // slow between reads does not make the server look stalled.
    const auto silence = urlTimeouts().silence;
    lastActivity_ = Clock::now();
    while (!done_ && !ready()) {
        if (stop_ && stop_()) throw TransferStopped();
        if (paused_) {
            paused_ = false;
            // May call onBody at once with the piece held back.
            curl_easy_pause(easy_.get(), CURLPAUSE_CONT);
            if (ready()) break;
        }
        int running = 0;
        CURLMcode mc = curl_multi_perform(multi_.get(), &running);
        if (mc != CURLM_OK) {
            ownError_ = curl_multi_strerror(mc);
            finish(CURLE_RECV_ERROR);
            break;
        }
        int left = 0;
        while (CURLMsg *msg = curl_multi_info_read(multi_.get(), &left))
            if (msg->msg == CURLMSG_DONE && msg->easy_handle == easy_.get())
                finish(msg->data.result);
        if (done_ || ready()) break;

        auto quiet = Clock::now() - lastActivity_;
        if (quiet >= silence) {
            ownError_ =
                "The server sent nothing for " +
                std::to_string(std::chrono::duration_cast<std::chrono::seconds>(silence).count()) +
                " seconds.";
            finish(CURLE_OPERATION_TIMEDOUT);
            break;
        }
        auto wait =
            std::chrono::duration_cast<std::chrono::milliseconds>(silence - quiet).count() + 1;
        int numfds = 0;
        curl_multi_poll(multi_.get(), nullptr, 0,
                        static_cast<int>(std::min<int64_t>(wait, kStopPollMs)), &numfds);
    }
}

void CurlUrlFile::raiseFailure() const {
    std::string text;
    if (!ownError_.empty())
        text = ownError_;
    else if (errorBuffer_[0] != '\0')
        text = trimLineEnd(errorBuffer_);
    else
        text = curl_easy_strerror(result_);
    throw InternetError(text, static_cast<uint32_t>(result_));
}

int64_t CurlUrlFile::seekEnd() {
    if (!easy_) throw InternetError("The URL file is closed.");
    awaitHeaders();
    curl_off_t length = -1;
    if (curl_easy_getinfo(easy_.get(), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) != CURLE_OK ||
        length < 0)
        throw InternetError("The server did not give the length of the resource in advance.");
    return static_cast<int64_t>(length);
}

void CurlUrlFile::seekStart() {
    if (!easy_) throw InternetError("The URL file is closed.");
    awaitHeaders();
    // The data is read as it streams in: the start is only reachable before
    // the first read.
    if (consumed_ != 0) throw InternetError("The read position cannot be moved back.");
}

uint32_t CurlUrlFile::read(void *buffer, uint32_t max) {
    if (!easy_) throw InternetError("The URL file is closed.");
    awaitHeaders();
    if (max == 0) return 0;
    // Whole reads however the network cuts the data, short only at the end.
    if (buffered() < max) runUntil([this, max] { return buffered() >= max; });
    size_t n = std::min<size_t>(buffered(), max);
    if (n == 0) {
        if (failed()) raiseFailure();
        return 0;
    }
    std::memcpy(buffer, buffer_.data() + begin_, n);
    begin_ += n;
    if (begin_ == end_) begin_ = end_ = 0;
    consumed_ += n;
    return static_cast<uint32_t>(n);
}

void CurlUrlFile::close() noexcept {
    if (attached_) {
        curl_multi_remove_handle(multi_.get(), easy_.get());
        attached_ = false;
    }
    easy_.reset();
    multi_.reset();
    headers_.reset();
}

}  // namespace

std::unique_ptr<UrlFile> openCurlUrl(const char *url, UrlFlags flags, const std::string &agent) {
    return std::make_unique<CurlUrlFile>(url, flags, agent);
}

}  // namespace tarvo::platform
