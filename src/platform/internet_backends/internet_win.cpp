// Windows backend of the internet facility, over WinInet.
//
// WinInet keeps one transfer per FTP connection: while a find handle or a
// remote file is open, every other call on the connection fails.  So a
// search is read whole and its handle closed before find-first returns, and
// a file's size is asked for (SIZE) before the file is opened.
//
// Names, user names, passwords and URLs that hold a line break are refused
// here, before WinInet sees them: on the FTP control connection a line
// break would end the command and start another one of the sender's choice.
#include <windows.h>
#include <wininet.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/internet/download_spool.h"
#include "platform/internet/internet.h"
#include "platform/internet/module_name.h"
#include "platform/internet/remote_name.h"
#include "platform/internet/remote_rename.h"
#include "platform/internet/remote_search.h"
#include "platform/internet/remote_size.h"
#include "platform/internet/remote_time.h"

namespace tarvo::platform {

namespace {

constexpr DWORD_PTR kContext = 1;
// The FTP of the facility goes through WinInet only in a build configured
// with TARVO_WININET_FTP; by default it is the library's own client, which
// has FTP over TLS, IPv6, stops inside a read and the fault handling that
// WinInet lacks.  WinInet's URL files are used either way.
#ifdef TARVO_WININET_FTP
constexpr bool kWinInetFtp = true;
#else
constexpr bool kWinInetFtp = false;
#endif
// WinInet keeps a copy of what it downloads in the user's cache unless told
// not to: a whole file, in the clear, that the host never asked for.  (Wine's
// WinInet honours this for http but not for FTP opens.)
constexpr DWORD kNoCache = INTERNET_FLAG_NO_CACHE_WRITE;

// Some WinInet answers run to several lines; the description is kept
// without the line breaks at its end.
std::string trimmed(std::string text) {
    while (!text.empty() && (text.back() == '\r' || text.back() == '\n' || text.back() == ' '))
        text.pop_back();
    return text;
}

// The last response of the server on this thread (FTP), without line breaks at the end.
std::string lastResponse() {
    DWORD error = 0, size = 0;
    ::InternetGetLastResponseInfoA(&error, nullptr, &size);
    if (size == 0) return {};
    std::string text(size + 1, '\0');
    DWORD got = size + 1;
    if (!::InternetGetLastResponseInfoA(&error, text.data(), &got)) return {};
    text.resize(std::min<size_t>(got, std::strlen(text.c_str())));
    return trimmed(text);
}

// The description of a WinInet failure: the system's text for the code, or
// the server's own answer where WinInet has none (a refused login, a server
// error).
std::string describe(DWORD code) {
    if (code != ERROR_INTERNET_EXTENDED_ERROR) {
        char *text = nullptr;
        DWORD n = ::FormatMessageA(FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_IGNORE_INSERTS |
                                       FORMAT_MESSAGE_ALLOCATE_BUFFER,
                                   ::GetModuleHandleA("wininet.dll"), code, 0,
                                   reinterpret_cast<char *>(&text), 0, nullptr);
        if (n == 0)
            n = ::FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS |
                                     FORMAT_MESSAGE_ALLOCATE_BUFFER,
                                 nullptr, code, 0, reinterpret_cast<char *>(&text), 0, nullptr);
        std::string result = n && text ? trimmed(std::string(text, n)) : std::string();
        if (text) ::LocalFree(text);
        if (!result.empty()) return result;
    }
    std::string response = lastResponse();
    if (!response.empty()) return response;
    // Codes that a WinInet build may carry no text for.
    switch (code) {
        case ERROR_INTERNET_SEC_CERT_DATE_INVALID:
        case ERROR_INTERNET_SEC_CERT_CN_INVALID:
        case ERROR_INTERNET_INVALID_CA:
        case ERROR_INTERNET_SEC_CERT_ERRORS:
        case ERROR_INTERNET_SEC_CERT_NO_REV:
        case ERROR_INTERNET_SEC_CERT_REV_FAILED:
        case ERROR_INTERNET_SEC_CERT_REVOKED:
        case 12175:  // ERROR_INTERNET_SECURE_FAILURE, not in every SDK
        case ERROR_INTERNET_CLIENT_AUTH_CERT_NEEDED:
            return "The secure connection failed: the server's certificate is not trusted (error " +
                   std::to_string(code) + ").";
        default:
            return code ? "The internet facility failed (error " + std::to_string(code) + ")." : "";
    }
}

[[noreturn]] void raiseLast() {
    DWORD code = ::GetLastError();
    throw InternetError(describe(code), code);
}

// A text that may travel on a control connection or in a request line.
bool safe(const char *text) { return text != nullptr && std::strpbrk(text, "\r\n") == nullptr; }

void requireSafe(const char *text, const char *what) {
    if (text != nullptr && !safe(text))
        throw InternetError(std::string(what) + " holds a line break", ERROR_INVALID_PARAMETER);
}

struct HandleCloser {
    void operator()(void *h) const noexcept { ::InternetCloseHandle(h); }
};
using Handle = std::unique_ptr<void, HandleCloser>;

// The reply code at the start of an FTP response, 0 when there is none.
int replyCode(const std::string &response) {
    if (response.size() < 3) return 0;
    int code = 0;
    for (int i = 0; i < 3; ++i) {
        if (response[i] < '0' || response[i] > '9') return 0;
        code = code * 10 + (response[i] - '0');
    }
    return code;
}

// The text after the code of the last line of a response, as the shared
// reply parsers take it.
std::string replyText(const std::string &response) {
    size_t last = response.find_last_of('\n');
    std::string line = last == std::string::npos ? response : response.substr(last + 1);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line.size() > 4 ? line.substr(4) : std::string();
}

// Sends one command on the control connection; the server's answer.
bool command(HINTERNET ftp, const std::string &line, std::string &response) {
    if (!::FtpCommandA(ftp, FALSE, FTP_TRANSFER_TYPE_BINARY, line.c_str(), kContext, nullptr))
        return false;
    response = lastResponse();
    return true;
}

// SIZE, asked in binary mode: in ASCII mode some servers refuse it.
bool remoteSize(HINTERNET ftp, const char *name, uint64_t &size) {
    std::string response;
    if (!command(ftp, "TYPE I", response) || replyCode(response) != 200) return false;
    if (!command(ftp, std::string("SIZE ") + name, response) || replyCode(response) != 213)
        return false;
    auto value = parseSize(replyText(response));
    if (value) size = *value;
    return value.has_value();
}

// The size that an opening reply may announce: "150 ... (1234 bytes)".
bool openingSize(const std::string &reply, uint64_t &size) {
    int code = replyCode(reply);
    if (code != 125 && code != 150) return false;
    auto value = parseOpeningBytes(replyText(reply));
    if (value) size = *value;
    return value.has_value();
}

// One command on the control connection and the server's answer, for the
// rules of remote_time.h and remote_rename.h.  WinInet fails a command that
// the server refused with ERROR_INTERNET_EXTENDED_ERROR and keeps the
// answer; any other failure means that no answer came.
std::optional<RemoteAnswer> answer(HINTERNET ftp, const std::string &line) {
    if (!::FtpCommandA(ftp, FALSE, FTP_TRANSFER_TYPE_BINARY, line.c_str(), kContext, nullptr) &&
        ::GetLastError() != ERROR_INTERNET_EXTENDED_ERROR)
        return std::nullopt;
    std::string response = lastResponse();
    RemoteAnswer a;
    a.code = replyCode(response);
    if (a.code == 0) return std::nullopt;
    size_t start = 0;
    while (start <= response.size()) {
        size_t end = response.find('\n', start);
        std::string l = response.substr(start, end == std::string::npos ? end : end - start);
        if (!l.empty() && l.back() == '\r') l.pop_back();
        a.lines.push_back(std::move(l));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return a;
}

RemoteCommand commandsOn(HINTERNET ftp) {
    return [ftp](const std::string &line) { return answer(ftp, line); };
}

// MDTM's answer "213 YYYYMMDDHHMMSS[.fraction]" (UTC) as a file time, read
// strictly; nothing for any other answer.
bool modificationTime(HINTERNET ftp, const std::string &path, uint64_t &time) {
    if (!safe(path.c_str()) || !timeCommandName(path)) return false;
    auto a = answer(ftp, "MDTM " + path);
    if (!a || a->code != 213) return false;
    auto t = parseFtpTime(a->text());
    if (t) time = *t;
    return t.has_value();
}

// The server's current folder, however long.
bool currentFolder(HINTERNET ftp, std::string &folder) {
    std::string buffer(MAX_PATH + 1, '\0');
    for (;;) {
        DWORD length = static_cast<DWORD>(buffer.size());
        if (::FtpGetCurrentDirectoryA(ftp, buffer.data(), &length)) break;
        if (::GetLastError() != ERROR_INSUFFICIENT_BUFFER || buffer.size() > 65536) return false;
        buffer.assign(buffer.size() * 4, '\0');
    }
    // Some WinInet versions leave the length as it came in: the text decides.
    folder.assign(buffer.c_str(), strnlen(buffer.c_str(), buffer.size()));
    return true;
}

class WinRemoteFile final : public RemoteFile {
public:
    WinRemoteFile(Handle file, bool upload, bool sizeKnown, uint64_t size)
        : file_(std::move(file)), upload_(upload), sizeKnown_(sizeKnown), size_(size) {}

    // Neither SIZE nor the opening reply told the size (FtpGetFileSize is no
    // help: some WinInet builds answer 0 for every file): the file is read
    // to its end now, onto disk, and the reads are served from there.
    // WinInet's reads block, so the stop is seen between them.
    uint64_t length() override {
        if (sizeKnown_) return size_;
        if (upload_) return 0;
        spool_ = DownloadSpool::readWhole([this](char *into, size_t n) -> size_t {
            if (stop_ && stop_()) throw TransferStopped();
            DWORD got = 0;
            if (!::InternetReadFile(file_.get(), into, static_cast<DWORD>(n), &got)) raiseLast();
            return got;
        });
        sizeKnown_ = true;
        size_ = spool_->size();
        return size_;
    }

    void read(void *buffer, uint32_t n) override {
        auto *p = static_cast<char *>(buffer);
        if (spool_) {
            spool_->read(p, n);
            return;
        }
        uint32_t done = 0;
        while (done < n) {
            if (stop_ && stop_()) throw TransferStopped();
            DWORD got = 0;
            if (!::InternetReadFile(file_.get(), p + done, n - done, &got)) raiseLast();
            if (got == 0) throw InternetError("The data ended before the file's size was reached.");
            done += got;
        }
    }

    void watch(StopCheck stop) override { stop_ = std::move(stop); }

    void write(const void *buffer, uint32_t n) override {
        const auto *p = static_cast<const char *>(buffer);
        uint32_t done = 0;
        while (done < n) {
            DWORD put = 0;
            if (!::InternetWriteFile(file_.get(), p + done, n - done, &put)) raiseLast();
            if (put == 0) throw InternetError("The server took none of the data.");
            done += put;
        }
    }

    void close() override {
        if (!file_) return;
        bool closed = ::InternetCloseHandle(file_.release());
        if (!closed) raiseLast();
        if (upload_) {
            // Closing an upload waits for the server's verdict on the stored
            // file; a 4xx or 5xx there means the file is not complete.  (The
            // last answer before it was the 1xx of the open.)
            std::string response = lastResponse();
            if (replyCode(response) >= 400) throw InternetError(response);
        }
    }

private:
    Handle file_;
    bool upload_;
    bool sizeKnown_;
    uint64_t size_;
    std::unique_ptr<DownloadSpool> spool_;
    StopCheck stop_;
};

class WinFtpConnection;

class WinFtpFind final : public FindObject {
public:
    explicit WinFtpFind(WinFtpConnection &ftp) : FindObject('/'), ftp_(ftp) {}

protected:
    Listing list(const char *pattern, std::vector<FindEntry> &out, std::string &root) override;

private:
    WinFtpConnection &ftp_;
};

class WinFtpConnection final : public FtpConnection {
public:
    explicit WinFtpConnection(Handle ftp) : ftp_(std::move(ftp)) {}

    HINTERNET handle() const { return ftp_.get(); }

    // Whether the server has a machine-readable listing (MLSD), whose times
    // are exact to the second; asked once per connection.  MLSD of a folder
    // that does not exist needs no data connection: a server without MLSD
    // answers 500 or 502, one with it anything else (501, 550, 425).
    bool machineListing() {
        if (machineListing_ < 0) {
            ::FtpCommandA(ftp_.get(), FALSE, FTP_TRANSFER_TYPE_BINARY,
                          "MLSD /.tarvo-no-such-folder", kContext, nullptr);
            int code = replyCode(lastResponse());
            machineListing_ = code != 0 && code != 500 && code != 502;
        }
        return machineListing_ == 1;
    }

    bool createDirectory(const char *name) noexcept override {
        return ftp_ && safe(name) && ::FtpCreateDirectoryA(ftp_.get(), name);
    }

    bool removeFile(const char *name) noexcept override {
        return ftp_ && safe(name) && ::FtpDeleteFileA(ftp_.get(), name);
    }

    bool setCurrentDirectory(const char *name) noexcept override {
        return ftp_ && safe(name) && ::FtpSetCurrentDirectoryA(ftp_.get(), name);
    }

    bool currentDirectory(char *buffer, uint32_t *length) noexcept override {
        if (!ftp_ || buffer == nullptr || length == nullptr) return false;
        try {
            std::string folder;
            if (!currentFolder(ftp_.get(), folder) || folder.size() + 1 > *length) return false;
            std::memcpy(buffer, folder.c_str(), folder.size() + 1);
            *length = static_cast<uint32_t>(folder.size());
            return true;
        } catch (...) {
            return false;
        }
    }

    std::unique_ptr<RemoteFile> openFile(const char *name, Access access,
                                         TransferType type) noexcept override {
        if (!ftp_ || !safe(name)) return nullptr;
        try {
            uint64_t size = 0;
            bool upload = access == Access::Write;
            bool sizeKnown = !upload && remoteSize(ftp_.get(), name, size);
            Handle file(::FtpOpenFileA(ftp_.get(), name, upload ? GENERIC_WRITE : GENERIC_READ,
                                       (type == TransferType::Binary ? FTP_TRANSFER_TYPE_BINARY
                                                                     : FTP_TRANSFER_TYPE_ASCII) |
                                           kNoCache,
                                       kContext));
            if (!file) return nullptr;
            if (!upload && !sizeKnown) sizeKnown = openingSize(lastResponse(), size);
            return std::make_unique<WinRemoteFile>(std::move(file), upload, sizeKnown, size);
        } catch (...) {
            return nullptr;
        }
    }

    std::optional<uint64_t> fileSize(const char *name) noexcept override {
        try {
            uint64_t size = 0;
            if (ftp_ && safe(name) && remoteSize(ftp_.get(), name, size)) return size;
        } catch (...) {
        }
        return std::nullopt;
    }

    std::unique_ptr<FindObject> createFind() noexcept override {
        try {
            return std::make_unique<WinFtpFind>(*this);
        } catch (...) {
            return nullptr;
        }
    }

    void close() noexcept override { ftp_.reset(); }
    // Closes a connection whose replies can no longer be matched to its
    // commands.
    void drop() noexcept { ftp_.reset(); }

    // Every entry of the listing that request asks for ("folder/*"), with
    // the names that can stand for one entry; a listing cut short drops
    // the connection.
    Listing listAll(const std::string &request, std::vector<FindEntry> &out);

    Renaming rename(const char *from, const char *to) noexcept override {
        if (!ftp_ || !safe(from) || !safe(to) || *from == 0 || *to == 0) return Renaming::Failed;
        try {
            HINTERNET ftp = ftp_.get();
            // MLST is asked whatever FEAT says (Wine's WinInet keeps only a
            // reply's last line, so FEAT cannot be read): a server without
            // it answers 500, which says nothing.
            NameProbes probes;
            probes.machineEntry = [ftp](const std::string &n) {
                auto a = answer(ftp, "MLST " + n);
                return a && a->kind() == 2 ? Presence::Present : Presence::Absent;
            };
            probes.fileSize = [ftp](const std::string &n) {
                auto type = answer(ftp, "TYPE I");
                auto a = type && type->kind() == 2 ? answer(ftp, "SIZE " + n) : std::nullopt;
                return a && a->code == 213 ? Presence::Present : Presence::Absent;
            };
            probes.folderNames =
                [this](const std::string &folder) -> std::optional<std::vector<std::string>> {
                std::string request = folder;
                if (!request.empty() && request.back() != '/') request += '/';
                std::vector<FindEntry> entries;
                if (listAll(request + "*", entries) != Listing::Listed) return std::nullopt;
                std::vector<std::string> names;
                for (auto &e : entries) names.push_back(std::move(e.name));
                return names;
            };
            // Wine's WinInet cuts listed names at their first blank and a
            // LIST may leave out names with a dot in front: a folder is
            // also found by going into it.
            probes.enterFolder = [this](const std::string &n) {
                std::string back;
                if (!ftp_ || !currentFolder(ftp_.get(), back) || back.empty())
                    return Presence::Unknown;
                if (!::FtpSetCurrentDirectoryA(ftp_.get(), n.c_str())) return Presence::Absent;
                if (!::FtpSetCurrentDirectoryA(ftp_.get(), back.c_str())) drop();
                return Presence::Present;
            };
            Presence taken = lookUpTarget(to, probes);
            if (taken == Presence::Present) return Renaming::Taken;
            if (taken == Presence::Unknown || !ftp_) return Renaming::Unchecked;
            return ::FtpRenameFileA(ftp_.get(), from, to) ? Renaming::Renamed : Renaming::Failed;
        } catch (...) {
            return Renaming::Failed;
        }
    }

    bool removeDirectory(const char *name) noexcept override {
        return ftp_ && safe(name) && ::FtpRemoveDirectoryA(ftp_.get(), name);
    }

    std::optional<uint64_t> fileTime(const char *name) noexcept override {
        if (!ftp_ || !safe(name)) return std::nullopt;
        try {
            // MLST is tried where MDTM is refused; it gives the time where
            // WinInet hands on the whole answer (Wine's keeps its last line).
            return remoteFileTime(name, true, commandsOn(ftp_.get()));
        } catch (...) {
            return std::nullopt;
        }
    }

    // Setting a time needs FEAT's list (for MFMT), which Wine's WinInet
    // does not hand on whole, and SITE commands; WinInet's FTP is not
    // asked for either.
    TimeSetting setFileTime(const char *, uint64_t) noexcept override {
        return TimeSetting::Unsupported;
    }

private:
    Handle ftp_;
    int machineListing_ = -1;
};

Listing WinFtpConnection::listAll(const std::string &request, std::vector<FindEntry> &out) {
    if (!ftp_) return Listing::Failed;
    WIN32_FIND_DATAA data{};
    Handle find(
        ::FtpFindFirstFileA(ftp_.get(), request.c_str(), &data, INTERNET_FLAG_RELOAD, kContext));
    if (!find) {
        // An empty folder ends with no error (or "no more files") and the
        // listing's own final reply; a refused one with an error and the
        // refusal.
        DWORD error = ::GetLastError();
        int code = replyCode(lastResponse());
        if ((error == ERROR_SUCCESS || error == ERROR_NO_MORE_FILES) && code / 100 == 2)
            return Listing::Listed;
        // A listing cut short leaves its final reply unread (the last one
        // read is the opening 1xx).  That reply would answer the next
        // command, and each later one the reply of the one before: the
        // connection is closed instead, and every later command on it fails.
        if (code / 100 == 1) drop();
        return Listing::Failed;
    }
    do {
        std::string name(data.cFileName, strnlen(data.cFileName, sizeof data.cFileName));
        if (!isSingleRemoteName(name)) continue;
        FindEntry e;
        e.name = std::move(name);
        e.size = (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
        e.creationTime = (static_cast<uint64_t>(data.ftCreationTime.dwHighDateTime) << 32) |
                         data.ftCreationTime.dwLowDateTime;
        e.lastAccessTime = (static_cast<uint64_t>(data.ftLastAccessTime.dwHighDateTime) << 32) |
                           data.ftLastAccessTime.dwLowDateTime;
        e.lastWriteTime = (static_cast<uint64_t>(data.ftLastWriteTime.dwHighDateTime) << 32) |
                          data.ftLastWriteTime.dwLowDateTime;
        e.attributes = data.dwFileAttributes;
        out.push_back(std::move(e));
    } while (::InternetFindNextFileA(find.get(), &data));
    if (::GetLastError() != ERROR_NO_MORE_FILES) return Listing::Failed;
    find.reset();  // the connection takes commands again
    // WinInet hands over the entries of a listing whose final reply is a
    // failure: what came is not known to be the whole folder.
    if (replyCode(lastResponse()) >= 400) return Listing::Failed;
    return Listing::Listed;
}

Listing WinFtpFind::list(const char *pattern, std::vector<FindEntry> &out, std::string &root) {
    HINTERNET ftp = ftp_.handle();
    std::string pat = pattern ? pattern : "*";
    if (pat.empty() || !safe(pat.c_str())) return Listing::Unlisted;
    if (ftp == nullptr) return Listing::Failed;

    // The folder to list (empty: the current one) and the names to keep
    // from it.  WinInet is asked for the whole folder and the pattern is
    // applied here, so that every server is searched the same way whether or
    // not it filters.
    auto target = resolveSearch(pat, {[&]() -> std::optional<std::string> {
                                          std::string here;
                                          if (!currentFolder(ftp, here)) return std::nullopt;
                                          return here;
                                      },
                                      [&](const std::string &f) {
                                          return ::FtpSetCurrentDirectoryA(ftp, f.c_str()) != 0;
                                      }});
    if (!target) return Listing::Failed;
    root = target->root;
    std::string folder = target->folder, mask = target->mask;
    // WinInet splits its search name at the last "/": the folder goes before it.
    if (!folder.empty() && folder.back() != '/' && folder.back() != '\\') folder += '/';

    std::vector<FindEntry> all;
    Listing listed = ftp_.listAll(folder + "*", all);
    if (listed != Listing::Listed) return listed;
    for (FindEntry &e : all)
        if (wildcardMatch(mask, e.name, false)) out.push_back(std::move(e));

    // WinInet reads LIST, whose lines tell the time to the minute at best
    // (only the day for older files).  Where the server has a listing with
    // exact times, the files' times are taken to the second from MDTM, which
    // gives the same time as that listing.  Folders have no MDTM on most
    // servers and keep the LIST time.
    if (!ftp_.machineListing()) {
        // A LIST line of an older file gives its day only; WinInet's LIST
        // reader (Wine's) puts such a day at noon, where the day alone means
        // its start.  A LIST line with a time of day is only given for files
        // of the last months, so noon to the 100 ns on an older file is a
        // day-only line.
        FILETIME nowFt{};
        ::GetSystemTimeAsFileTime(&nowFt);
        uint64_t now = (static_cast<uint64_t>(nowFt.dwHighDateTime) << 32) | nowFt.dwLowDateTime;
        constexpr uint64_t kDay = 864000000000ull, kNoon = kDay / 2, kOld = 150 * kDay;
        for (FindEntry &e : out) {
            if (e.lastWriteTime % kDay == kNoon && e.lastWriteTime + kOld < now &&
                e.creationTime == e.lastWriteTime && e.lastAccessTime == e.lastWriteTime)
                e.creationTime = e.lastAccessTime = e.lastWriteTime -= kNoon;
        }
        return Listing::Listed;
    }
    for (FindEntry &e : out) {
        if (e.attributes & kAttributeFolder) continue;
        uint64_t t;
        if (modificationTime(ftp, folder + e.name, t))
            e.creationTime = e.lastAccessTime = e.lastWriteTime = t;
    }
    return Listing::Listed;
}

// A URL file.  WinInet cannot move the read position of a URL that it does
// not cache, so the length comes from the response (HTTP) or from SIZE
// (FTP, which is opened here through a connection of its own for that).
class WinUrlFile final : public UrlFile {
public:
    // sizeKnown/size: the resource's length as the server announced it.
    WinUrlFile(Handle connection, Handle file, bool sizeKnown, uint64_t size)
        : connection_(std::move(connection)),
          file_(std::move(file)),
          sizeKnown_(sizeKnown),
          size_(size) {}

    int64_t seekEnd() override {
        if (!sizeKnown_)
            throw InternetError("The server did not give the length of the resource in advance.");
        return static_cast<int64_t>(size_);
    }

    void seekStart() override {
        // Nothing has been read when the length is asked for, so the read
        // position is still at the start; only a real move can fail.
        if (consumed_ == 0) return;
        if (::InternetSetFilePointer(file_.get(), 0, nullptr, FILE_BEGIN, 0) ==
            INVALID_SET_FILE_POINTER)
            raiseLast();
        consumed_ = 0;
    }

    uint32_t read(void *buffer, uint32_t max) override {
        // WinInet's read blocks; the stop is seen before each one, except
        // the read that can only find the end (a stop then is not seen).
        if (stop_ && !(sizeKnown_ && consumed_ >= size_) && stop_()) throw TransferStopped();
        DWORD got = 0;
        if (!::InternetReadFile(file_.get(), buffer, max, &got)) raiseLast();
        // WinInet ends the data quietly when the server closes early; short
        // of the announced length that is a failure, not the end.
        if (got == 0 && max != 0 && sizeKnown_ && consumed_ < size_)
            throw InternetError("The connection closed with " + std::to_string(size_ - consumed_) +
                                " bytes remaining to read.");
        consumed_ += got;
        return got;
    }

    void close() noexcept override {
        file_.reset();
        connection_.reset();
    }

    void watch(StopCheck stop) override { stop_ = std::move(stop); }

private:
    Handle connection_;  // FTP URLs only
    Handle file_;
    StopCheck stop_;
    bool sizeKnown_;
    uint64_t size_;
    uint64_t consumed_ = 0;
};

std::string percentDecoded(const char *text, DWORD length) {
    std::string out;
    auto hex = [](char c) {
        return c >= '0' && c <= '9'   ? c - '0'
               : c >= 'a' && c <= 'f' ? c - 'a' + 10
               : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                      : -1;
    };
    for (DWORD i = 0; i < length; ++i) {
        if (text[i] == '%' && i + 2 < length && hex(text[i + 1]) >= 0 && hex(text[i + 2]) >= 0) {
            out += static_cast<char>(hex(text[i + 1]) * 16 + hex(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

class WinSession final : public InternetSession {
public:
    explicit WinSession(Handle session) : session_(std::move(session)) {}

    bool systemFtp() const noexcept override { return kWinInetFtp; }

    // The caller has taken the scheme off (WinInet has no FTP over TLS, so
    // only plain FTP reaches here) and split the port from the host.
    std::unique_ptr<FtpConnection> openFtp(const std::string &host, uint16_t port, const char *user,
                                           const char *password, bool passive) override {
        if (!session_) throw InternetError("The session is closed.");
        requireSafe(host.c_str(), "The server name");
        requireSafe(user, "The user name");
        requireSafe(password, "The password");
        INTERNET_PORT use = port ? port : INTERNET_DEFAULT_FTP_PORT;
        HINTERNET ftp =
            ::InternetConnectA(session_.get(), host.c_str(), use, user, password,
                               INTERNET_SERVICE_FTP, passive ? INTERNET_FLAG_PASSIVE : 0, kContext);
        if (ftp == nullptr) raiseLast();
        return std::make_unique<WinFtpConnection>(Handle(ftp));
    }

    std::unique_ptr<UrlFile> openUrl(const char *url, UrlFlags urlFlags) override {
        if (!session_) throw InternetError("The session is closed.");
        const DWORD flags = (has(urlFlags, UrlFlags::Reload) ? INTERNET_FLAG_RELOAD : 0) |
                            (has(urlFlags, UrlFlags::Binary) ? INTERNET_FLAG_TRANSFER_BINARY : 0);
        if (url == nullptr) throw InternetError("No URL was given.", ERROR_INVALID_PARAMETER);
        requireSafe(url, "The URL");
        if (_strnicmp(url, "ftp://", 6) == 0) return openFtpUrl(url, flags);
        if (!webScheme(url)) {
            std::string scheme(url, std::strcspn(url, ":"));
            throw InternetError("The URL scheme is not supported: " + scheme,
                                ERROR_INTERNET_UNRECOGNIZED_SCHEME);
        }
        return openWebUrl(url, flags);
    }

    void close() noexcept override { session_.reset(); }

private:
    static bool webScheme(const char *url) {
        return _strnicmp(url, "http://", 7) == 0 || _strnicmp(url, "https://", 8) == 0;
    }

    static std::string header(HINTERNET file, DWORD which) {
        DWORD size = 0, index = 0;
        ::HttpQueryInfoA(file, which, nullptr, &size, &index);
        if (size == 0) return {};
        std::string text(size + 1, '\0');
        DWORD got = size + 1;
        index = 0;
        if (!::HttpQueryInfoA(file, which, text.data(), &got, &index)) return {};
        text.resize(std::strlen(text.c_str()));
        return text;
    }

    // http and https: redirects are followed here, up to ten and only to
    // http and https, so that a redirect cannot lead the download to another
    // kind of resource.  An error status is a failure, not the resource.
    std::unique_ptr<UrlFile> openWebUrl(const char *url, uint32_t flags) {
        // The origin is asked, past every cache on the way.
        static const char kHeaders[] = "Cache-Control: no-cache\r\nPragma: no-cache\r\n";
        std::string current = url;
        for (int redirects = 0;; ++redirects) {
            Handle file(::InternetOpenUrlA(
                session_.get(), current.c_str(), kHeaders, static_cast<DWORD>(-1),
                flags | INTERNET_FLAG_NO_AUTO_REDIRECT | kNoCache, kContext));
            if (!file) raiseLast();
            std::string status = header(file.get(), HTTP_QUERY_STATUS_CODE);
            int code = std::atoi(status.c_str());
            std::string location = header(file.get(), HTTP_QUERY_LOCATION);
            if (code >= 300 && code < 400 && !location.empty()) {
                if (redirects == 10) throw InternetError("The server sent more than 10 redirects.");
                char combined[INTERNET_MAX_URL_LENGTH + 1] = {};
                DWORD length = INTERNET_MAX_URL_LENGTH;
                if (!::InternetCombineUrlA(current.c_str(), location.c_str(), combined, &length,
                                           ICU_NO_ENCODE))
                    raiseLast();
                if (!webScheme(combined) || !safe(combined))
                    throw InternetError(std::string("The redirect to ") + combined +
                                        " is not followed: only http and https are.");
                current = combined;
                continue;
            }
            if (code >= 400) {
                std::string reason = header(file.get(), HTTP_QUERY_STATUS_TEXT);
                throw InternetError("The server refused the request: HTTP " + status +
                                    (reason.empty() ? "" : " " + reason));
            }
            std::string length = header(file.get(), HTTP_QUERY_CONTENT_LENGTH);
            uint64_t size = 0;
            bool known = !length.empty();
            for (char c : length) {
                if (c < '0' || c > '9' || size > (UINT64_MAX - 9) / 10) {
                    known = false;
                    break;
                }
                size = size * 10 + static_cast<uint64_t>(c - '0');
            }
            return std::make_unique<WinUrlFile>(Handle(), std::move(file), known, size);
        }
    }

    // ftp://[user[:password]@]host[:port]/path, opened as InternetOpenUrl
    // would, but with the size asked for before the file is opened.
    std::unique_ptr<UrlFile> openFtpUrl(const char *url, uint32_t flags) {
        URL_COMPONENTSA parts{};
        parts.dwStructSize = sizeof parts;
        parts.dwHostNameLength = parts.dwUserNameLength = parts.dwPasswordLength =
            parts.dwUrlPathLength = 1;
        if (!::InternetCrackUrlA(url, 0, 0, &parts)) raiseLast();
        std::string host(parts.lpszHostName ? parts.lpszHostName : "", parts.dwHostNameLength);
        std::string user =
            percentDecoded(parts.lpszUserName, parts.lpszUserName ? parts.dwUserNameLength : 0);
        std::string password =
            percentDecoded(parts.lpszPassword, parts.lpszPassword ? parts.dwPasswordLength : 0);
        std::string path =
            percentDecoded(parts.lpszUrlPath, parts.lpszUrlPath ? parts.dwUrlPathLength : 0);
        if (host.empty() || path.empty() || !safe(user.c_str()) || !safe(password.c_str()) ||
            !safe(path.c_str()))
            throw InternetError("The URL is invalid.", ERROR_INTERNET_INVALID_URL);
        INTERNET_PORT port = parts.nPort ? parts.nPort : INTERNET_DEFAULT_FTP_PORT;
        Handle ftp(::InternetConnectA(
            session_.get(), host.c_str(), port, user.empty() ? nullptr : user.c_str(),
            user.empty() ? nullptr : password.c_str(), INTERNET_SERVICE_FTP,
            flags & INTERNET_FLAG_PASSIVE, kContext));
        if (!ftp) raiseLast();
        uint64_t size = 0;
        bool sizeKnown = remoteSize(ftp.get(), path.c_str(), size);
        Handle file(::FtpOpenFileA(
            ftp.get(), path.c_str(), GENERIC_READ,
            FTP_TRANSFER_TYPE_BINARY | (flags & INTERNET_FLAG_RELOAD) | kNoCache, kContext));
        if (!file) raiseLast();
        if (!sizeKnown) sizeKnown = openingSize(lastResponse(), size);
        return std::make_unique<WinUrlFile>(std::move(ftp), std::move(file), sizeKnown, size);
    }

    Handle session_;
};

}  // namespace

// In the user's temporary folder, removed by the system when it is closed
// ("D"), so nothing is left behind.
std::FILE *openTemporaryFile() noexcept {
    char folder[MAX_PATH + 1] = {};
    char name[MAX_PATH + 1] = {};
    DWORD n = ::GetTempPathA(MAX_PATH, folder);
    if (n == 0 || n > MAX_PATH || ::GetTempFileNameA(folder, "trv", 0, name) == 0) return nullptr;
    std::FILE *f = std::fopen(name, "w+bD");
    if (f == nullptr) ::DeleteFileA(name);
    return f;
}

namespace {

// The file name of the module that holds this code, without folder and extension.
std::string moduleName() {
    HMODULE module = nullptr;
    if (!::GetModuleHandleExA(
            GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
            reinterpret_cast<LPCSTR>(&moduleName), &module))
        return "tarvo";
    char path[MAX_PATH + 1] = {};
    DWORD n = ::GetModuleFileNameA(module, path, MAX_PATH);
    if (n == 0 || n >= MAX_PATH) return "tarvo";
    return moduleBaseName(std::string_view(path, n));
}

}  // namespace

std::unique_ptr<InternetSession> createInternetSession(const char *agent) noexcept {
    try {
        if (agent != nullptr && !safe(agent)) return nullptr;
        std::string name = agent != nullptr ? std::string(agent) : moduleName();
        HINTERNET session =
            ::InternetOpenA(name.c_str(), INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0);
        if (session == nullptr) return nullptr;
        return std::make_unique<WinSession>(Handle(session));
    } catch (...) {
        return nullptr;
    }
}

}  // namespace tarvo::platform
