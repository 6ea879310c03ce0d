// Our own FTP client over POSIX sockets: the control connection, active and
// passive data connections, transfers streamed through RemoteFile, and the
// find object over MLSD or LIST.  Server bytes are untrusted throughout: the
// text side lives in ftp_reply/ftp_listing with hard caps, and every wait on
// the network has a deadline, so a silent or hostile server ends a command
// with its failure instead of hanging it.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <string>
#include <utility>
#include <vector>

#include "platform/ftp_client.h"
#include "platform/ftp_listing.h"
#include "platform/ftp_reply.h"
#include "platform/ftp_timeouts.h"

namespace tarvo::platform {

namespace {

using namespace ftp;
using Clock = std::chrono::steady_clock;

// Largest listing accepted from a server, and the most entries kept.
constexpr size_t kMaxListingBytes = 64u << 20;
constexpr size_t kMaxListingEntries = 200000;
// Extra bytes past the announced size drained before a transfer counts as
// ended early.
constexpr size_t kMaxDrain = 1u << 20;
// A download of unknown size is held in memory; beyond the data model it is refused.
constexpr uint64_t kMaxUnsizedDownload = 0xFFFFFFFFu;
// The longest root a search may report (the host's buffer less its zero).
constexpr size_t kMaxFtpRoot = 2047;
// Preliminary (1xx) replies accepted before the final one of a command.
constexpr int kMaxPreliminary = 8;

[[noreturn]] void raise(const std::string &text) { throw InternetError(text); }

class Deadline {
public:
    explicit Deadline(int ms) : end_(Clock::now() + std::chrono::milliseconds(ms)) {}
    int left() const {
        auto ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(end_ - Clock::now()).count();
        return ms <= 0 ? 0 : ms > 1000000000 ? 1000000000 : static_cast<int>(ms);
    }

private:
    Clock::time_point end_;
};

class Socket {
public:
    Socket() = default;
    explicit Socket(int fd) : fd_(fd) {}
    ~Socket() { reset(); }
    Socket(Socket &&o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
    Socket &operator=(Socket &&o) noexcept {
        if (this != &o) {
            reset();
            fd_ = std::exchange(o.fd_, -1);
        }
        return *this;
    }
    int fd() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    void reset() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_ = -1;
};

// A socket address with its length.
struct Address {
    sockaddr_storage storage{};
    socklen_t length = 0;
    const sockaddr *sa() const { return reinterpret_cast<const sockaddr *>(&storage); }
    sockaddr *sa() { return reinterpret_cast<sockaddr *>(&storage); }
    int family() const { return storage.ss_family; }
    void setPort(uint16_t port) {
        if (family() == AF_INET)
            reinterpret_cast<sockaddr_in *>(&storage)->sin_port = htons(port);
        else
            reinterpret_cast<sockaddr_in6 *>(&storage)->sin6_port = htons(port);
    }
    uint16_t port() const {
        return ntohs(family() == AF_INET
                         ? reinterpret_cast<const sockaddr_in *>(&storage)->sin_port
                         : reinterpret_cast<const sockaddr_in6 *>(&storage)->sin6_port);
    }
    // The same host: equal addresses, ports not compared.
    bool sameHost(const Address &o) const {
        if (family() != o.family()) return false;
        if (family() == AF_INET)
            return reinterpret_cast<const sockaddr_in *>(&storage)->sin_addr.s_addr ==
                   reinterpret_cast<const sockaddr_in *>(&o.storage)->sin_addr.s_addr;
        if (family() == AF_INET6)
            return std::memcmp(&reinterpret_cast<const sockaddr_in6 *>(&storage)->sin6_addr,
                               &reinterpret_cast<const sockaddr_in6 *>(&o.storage)->sin6_addr,
                               sizeof(in6_addr)) == 0;
        return false;
    }
    std::string host() const {
        char text[INET6_ADDRSTRLEN] = {};
        const void *a = family() == AF_INET
                            ? static_cast<const void *>(
                                  &reinterpret_cast<const sockaddr_in *>(&storage)->sin_addr)
                            : static_cast<const void *>(
                                  &reinterpret_cast<const sockaddr_in6 *>(&storage)->sin6_addr);
        return ::inet_ntop(family(), a, text, sizeof text) ? text : "";
    }
};

Address localAddress(int fd) {
    Address a;
    a.length = sizeof a.storage;
    if (::getsockname(fd, a.sa(), &a.length) != 0) raise("Cannot read the local address");
    return a;
}

Address peerAddress(int fd) {
    Address a;
    a.length = sizeof a.storage;
    if (::getpeername(fd, a.sa(), &a.length) != 0) raise("Cannot read the peer address");
    return a;
}

// Waits until fd is ready for events; false when the deadline passed first.
bool waitFor(int fd, short events, const Deadline &deadline) {
    for (;;) {
        pollfd p{fd, events, 0};
        int r = ::poll(&p, 1, deadline.left());
        if (r > 0) return true;
        if (r == 0) return false;
        if (errno != EINTR) raise("Waiting on the network failed");
    }
}

Socket newSocket(int family) {
    Socket s(::socket(family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_TCP));
    if (!s.valid()) raise("Cannot create a socket");
    return s;
}

// Connects within timeoutMs; nothing when the address does not answer.
Socket connectTo(const Address &addr, int timeoutMs) {
    Socket s = newSocket(addr.family());
    if (::connect(s.fd(), addr.sa(), addr.length) != 0) {
        if (errno != EINPROGRESS) return Socket();
        if (!waitFor(s.fd(), POLLOUT, Deadline(timeoutMs))) return Socket();
        int err = 0;
        socklen_t len = sizeof err;
        if (::getsockopt(s.fd(), SOL_SOCKET, SO_ERROR, &err, &len) != 0 || err != 0)
            return Socket();
    }
    return s;
}

// Sends all n bytes; raises on failure or when the peer takes none for the
// whole timeout.
void sendAll(int fd, const char *data, size_t n, int timeoutMs) {
    while (n > 0) {
        ssize_t w = ::send(fd, data, n, MSG_NOSIGNAL);
        if (w > 0) {
            data += w;
            n -= static_cast<size_t>(w);
            continue;
        }
        if (w < 0 && errno == EINTR) continue;
        if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (!waitFor(fd, POLLOUT, Deadline(timeoutMs))) raise("The server stopped taking data");
            continue;
        }
        raise("Sending to the server failed");
    }
}

// Receives up to n bytes: 0 at the end of the stream.  Raises on failure or
// after timeoutMs of silence.
size_t receiveSome(int fd, char *data, size_t n, int timeoutMs) {
    for (;;) {
        ssize_t r = ::recv(fd, data, n, 0);
        if (r >= 0) return static_cast<size_t>(r);
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            if (!waitFor(fd, POLLIN, Deadline(timeoutMs))) raise("The server stopped sending");
            continue;
        }
        raise("Receiving from the server failed");
    }
}

// "host", "host:port", "[v6]", "[v6]:port" or a bare IPv6 address.
bool splitServer(const std::string &server, std::string &host, uint16_t &port) {
    std::string p;
    if (!server.empty() && server[0] == '[') {
        size_t close = server.find(']');
        if (close == std::string::npos) return false;
        host = server.substr(1, close - 1);
        std::string rest = server.substr(close + 1);
        if (!rest.empty()) {
            if (rest[0] != ':') return false;
            p = rest.substr(1);
        }
    } else {
        size_t colon = server.find(':');
        if (colon != std::string::npos && server.find(':', colon + 1) == std::string::npos) {
            host = server.substr(0, colon);
            p = server.substr(colon + 1);
        } else {
            host = server;  // no port, or an IPv6 address without brackets
        }
    }
    if (host.empty()) return false;
    if (!p.empty()) {
        if (p.size() > 5) return false;
        unsigned v = 0;
        for (char c : p) {
            if (c < '0' || c > '9') return false;
            v = v * 10 + static_cast<unsigned>(c - '0');
        }
        if (v == 0 || v > 65535) return false;
        port = static_cast<uint16_t>(v);
    }
    return true;
}

class FtpClient;

// One open data connection and what the transfer has moved on it.
class PosixRemoteFile final : public RemoteFile {
public:
    PosixRemoteFile(FtpClient &client, Socket data, bool reading, std::optional<uint64_t> size)
        : client_(client), data_(std::move(data)), reading_(reading), size_(size) {}
    ~PosixRemoteFile() override {
        try {
            close();
        } catch (...) {
        }
    }
    uint64_t length() override;
    void read(void *buffer, uint32_t n) override;
    void write(const void *buffer, uint32_t n) override;
    void close() override;

private:
    void closeDownload();
    void closeUpload();

    FtpClient &client_;
    Socket data_;
    bool reading_;
    std::optional<uint64_t> size_;
    uint64_t moved_ = 0;
    bool eof_ = false;
    bool failed_ = false;  // a read or write failed: the transfer ends early
    bool closed_ = false;
    std::string held_;  // a download of unknown size, read whole by length()
    size_t heldAt_ = 0;
    static constexpr size_t kReadBlock = 65536;
    std::unique_ptr<char[]> buf_;  // data received ahead of small reads
    size_t bufAt_ = 0, bufLen_ = 0;
};

class FtpFind;

class FtpClient final : public FtpConnection {
public:
    FtpClient(Socket control, bool passive)
        : control_(std::move(control)), mode_(passive ? DataMode::Epsv : DataMode::Active) {
        local_ = localAddress(control_.fd());
        peer_ = peerAddress(control_.fd());
    }
    ~FtpClient() override { close(); }

    void logon(const std::string &user, const std::string &password);

    bool createDirectory(const char *name) noexcept override {
        return simple("MKD", name, [](const Reply &r) { return r.code == 257 || r.kind() == 2; });
    }
    bool removeFile(const char *name) noexcept override {
        return simple("DELE", name, [](const Reply &r) { return r.kind() == 2; });
    }
    bool setCurrentDirectory(const char *name) noexcept override {
        return simple("CWD", name, [](const Reply &r) { return r.kind() == 2; });
    }
    bool currentDirectory(char *buffer, uint32_t *length) noexcept override;
    std::unique_ptr<RemoteFile> openFile(const char *name, Access access,
                                         TransferType type) noexcept override;
    std::optional<uint64_t> fileSize(const char *name) noexcept override;
    std::unique_ptr<FindObject> createFind() noexcept override;
    void close() noexcept override;

    // Used by the remote files and the find object.
    void send(const std::string &line);
    Reply reply(int timeoutMs = -1);
    // The next reply that is not a preliminary one; a server that sends
    // nothing but preliminary replies is out of step and is dropped.
    Reply finalReply() {
        Reply r = reply();
        for (int i = 0; r.kind() == 1; ++i) {
            if (i == kMaxPreliminary) {
                markBroken();
                raise("The FTP server sent no final reply");
            }
            r = reply();
        }
        return r;
    }
    Reply command(const std::string &line) {
        send(line);
        return finalReply();
    }
    bool usable() const { return !broken_ && control_.valid(); }
    void markBroken() noexcept {
        broken_ = true;
        control_.reset();
    }
    // The current folder as PWD gives it.
    std::optional<std::string> printDirectory();
    // Entries of folder (empty: the current folder); nothing on failure.
    std::optional<std::vector<FindEntry>> listFolder(const std::string &folder);
    // Brings the control connection back in step after a download ended early.
    void resync() noexcept;

private:
    enum class DataMode { Active, Epsv, Pasv };
    template <class Ok>
    bool simple(const char *verb, const char *name, Ok ok) noexcept;
    bool setType(TransferType type);
    // Opens a data connection for command; nothing when the server refused
    // the command (its reply in *opening).  Raises on network failures.
    Socket openData(const std::string &command, Reply *opening);
    Socket acceptFrom(Socket &listener);

    Socket control_;
    ReplyReader reader_;
    Address local_, peer_;
    DataMode mode_;
    bool broken_ = false;
    bool mlsd_ = false;
    bool mlsdRefused_ = false;
    char type_ = 0;  // 'I' or 'A' once set
};

void FtpClient::send(const std::string &line) {
    if (!usable()) raise("The FTP connection is closed");
    std::string wire = line + "\r\n";
    try {
        sendAll(control_.fd(), wire.data(), wire.size(), timeouts().replyMs);
    } catch (...) {
        markBroken();
        throw;
    }
}

Reply FtpClient::reply(int timeoutMs) {
    if (!usable()) raise("The FTP connection is closed");
    try {
        Deadline deadline(timeoutMs >= 0 ? timeoutMs : timeouts().replyMs);
        for (;;) {
            if (auto r = reader_.next()) return std::move(*r);
            char buf[4096];
            if (!waitFor(control_.fd(), POLLIN, deadline)) raise("The FTP server did not answer");
            size_t n = receiveSome(control_.fd(), buf, sizeof buf, deadline.left());
            if (n == 0) raise("The FTP server closed the connection");
            reader_.feed(buf, n);
        }
    } catch (...) {
        markBroken();
        throw;
    }
}

void FtpClient::logon(const std::string &user, const std::string &password) {
    Reply greeting = reply();
    for (int i = 0; greeting.code == 120 && i < kMaxPreliminary; ++i) greeting = reply();
    if (greeting.code != 220) raise("The FTP server refused the connection");
    Reply r = command("USER " + user);
    if (r.code == 331) r = command("PASS " + password);
    // 332 asks for an account, which a logon here never has.
    if (r.code != 230 && r.code != 202) raise("The FTP server refused the logon");
    Reply feat = command("FEAT");
    mlsd_ = featHasMlsd(feat);
    if (!setType(TransferType::Binary)) raise("The FTP server refused binary transfers");
}

template <class Ok>
bool FtpClient::simple(const char *verb, const char *name, Ok ok) noexcept {
    try {
        if (name == nullptr || !safeArgument(name) || !usable()) return false;
        return ok(command(std::string(verb) + " " + name));
    } catch (...) {
        return false;
    }
}

std::optional<std::string> FtpClient::printDirectory() {
    Reply r = command("PWD");
    if (r.code != 257) return std::nullopt;
    // The name is on the reply's first line.
    std::string_view first = r.lines.front();
    return parse257(first.size() > 4 ? first.substr(4) : std::string_view());
}

bool FtpClient::currentDirectory(char *buffer, uint32_t *length) noexcept {
    try {
        if (buffer == nullptr || length == nullptr || !usable()) return false;
        auto name = printDirectory();
        if (!name || name->size() + 1 > *length) return false;
        std::memcpy(buffer, name->c_str(), name->size() + 1);
        *length = static_cast<uint32_t>(name->size());
        return true;
    } catch (...) {
        return false;
    }
}

bool FtpClient::setType(TransferType type) {
    char want = type == TransferType::Binary ? 'I' : 'A';
    if (type_ == want) return true;
    Reply r = command(std::string("TYPE ") + want);
    if (r.kind() != 2) return false;
    type_ = want;
    return true;
}

Socket FtpClient::acceptFrom(Socket &listener) {
    Deadline deadline(timeouts().dataMs);
    for (;;) {
        if (!waitFor(listener.fd(), POLLIN, deadline)) return Socket();
        Address from;
        from.length = sizeof from.storage;
        Socket s(::accept4(listener.fd(), from.sa(), &from.length, SOCK_NONBLOCK | SOCK_CLOEXEC));
        if (!s.valid()) {
            if (errno == EINTR || errno == EAGAIN || errno == ECONNABORTED) continue;
            raise("Accepting the data connection failed");
        }
        // Only the server we talk to may deliver the data; anyone else is
        // turned away and the transfer keeps waiting for the real one.
        if (from.sameHost(peer_)) return s;
    }
}

Socket FtpClient::openData(const std::string &cmd, Reply *opening) {
    for (;;) {
        if (mode_ == DataMode::Active) {
            Address here = local_;
            here.setPort(0);
            Socket listener = newSocket(here.family());
            if (::bind(listener.fd(), here.sa(), here.length) != 0 ||
                ::listen(listener.fd(), 4) != 0)
                raise("Cannot listen for the data connection");
            Address bound = localAddress(listener.fd());
            std::string announce;
            if (bound.family() == AF_INET) {
                std::string h = bound.host();
                for (char &c : h)
                    if (c == '.') c = ',';
                announce = "PORT " + h + "," + std::to_string(bound.port() >> 8) + "," +
                           std::to_string(bound.port() & 0xFF);
            } else {
                announce = "EPRT |2|" + bound.host() + "|" + std::to_string(bound.port()) + "|";
            }
            Reply r = command(announce);
            if (r.code == 421) raise("The FTP server closed the session");
            if (r.kind() != 2) {
                mode_ = DataMode::Epsv;  // the server will not connect to us
                continue;
            }
            send(cmd);
            Reply open = reply();
            if (open.code == 425) {
                mode_ = DataMode::Epsv;
                continue;
            }
            *opening = open;
            if (open.kind() != 1) return Socket();
            Socket data = acceptFrom(listener);
            if (!data.valid()) {
                // The server announced a transfer it never delivered; its
                // replies can no longer be matched to our commands.
                markBroken();
                raise("The FTP server did not open the data connection");
            }
            return data;
        }
        uint16_t port = 0;
        if (mode_ == DataMode::Epsv) {
            Reply r = command("EPSV");
            auto p = r.code == 229 ? parseEpsvPort(r.text()) : std::nullopt;
            if (!p) {
                if (r.code == 421) raise("The FTP server closed the session");
                mode_ = DataMode::Pasv;
                continue;
            }
            port = *p;
        } else {
            if (peer_.family() != AF_INET) raise("The FTP server offers no data connection");
            Reply r = command("PASV");
            auto p = r.code == 227 ? parsePasvPort(r.text()) : std::nullopt;
            if (!p) raise("The FTP server offers no data connection");
            port = *p;
        }
        // The address in a passive reply is never used: the data goes to
        // the host we logged on to.
        Address there = peer_;
        there.setPort(port);
        Socket data = connectTo(there, timeouts().connectMs);
        if (!data.valid()) raise("Cannot open the data connection");
        send(cmd);
        Reply open = reply();
        *opening = open;
        if (open.kind() != 1) return Socket();
        return data;
    }
}

std::unique_ptr<RemoteFile> FtpClient::openFile(const char *name, Access access,
                                                TransferType type) noexcept {
    try {
        if (name == nullptr || !safeArgument(name) || !usable()) return nullptr;
        if (access != Access::Read && access != Access::Write) return nullptr;
        if (!setType(type)) return nullptr;
        bool reading = access == Access::Read;
        std::optional<uint64_t> size;
        if (reading) {
            Reply r = command(std::string("SIZE ") + name);
            if (r.code == 213) size = parseSize(r.text());
        }
        Reply opening;
        Socket data = openData(std::string(reading ? "RETR " : "STOR ") + name, &opening);
        if (!data.valid()) return nullptr;
        if (reading && !size) size = parseOpeningBytes(opening.text());
        return std::make_unique<PosixRemoteFile>(*this, std::move(data), reading, size);
    } catch (...) {
        return nullptr;
    }
}

std::optional<uint64_t> FtpClient::fileSize(const char *name) noexcept {
    try {
        if (name == nullptr || !safeArgument(name) || !usable()) return std::nullopt;
        // Some servers refuse SIZE in ASCII mode.
        if (!setType(TransferType::Binary)) return std::nullopt;
        Reply r = command(std::string("SIZE ") + name);
        if (r.code == 213) return parseSize(r.text());
    } catch (...) {
    }
    return std::nullopt;
}

std::optional<std::vector<FindEntry>> FtpClient::listFolder(const std::string &folder) {
    if (!safeArgument(folder)) return std::nullopt;
    std::string arg = folder.empty() ? std::string() : " " + folder;
    bool machine = mlsd_ && !mlsdRefused_;
    Reply opening;
    Socket data = openData((machine ? "MLSD" : "LIST") + arg, &opening);
    if (!data.valid() && machine && opening.kind() == 5) {
        if (opening.code == 500 || opening.code == 502) mlsdRefused_ = true;
        machine = false;
        data = openData("LIST" + arg, &opening);
    }
    if (!data.valid()) return std::nullopt;

    std::time_t now = std::time(nullptr);
    std::tm utc{};
    ::gmtime_r(&now, &utc);
    std::vector<FindEntry> entries;
    std::string line;
    bool overlong = false;
    size_t total = 0;
    auto take = [&] {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!overlong && !line.empty() && entries.size() < kMaxListingEntries) {
            auto e = machine ? parseMlsdLine(line)
                             : parseListLine(line, utc.tm_year + 1900, utc.tm_mon + 1);
            if (e) entries.push_back(std::move(*e));
        }
        line.clear();
        overlong = false;
    };
    char buf[16384];
    for (;;) {
        size_t n = receiveSome(data.fd(), buf, sizeof buf, timeouts().dataMs);
        if (n == 0) break;
        total += n;
        if (total > kMaxListingBytes) {
            data.reset();
            resync();
            return std::nullopt;
        }
        for (size_t i = 0; i < n; ++i) {
            if (buf[i] == '\n') {
                take();
            } else if (line.size() < kMaxLine) {
                line += buf[i];
            } else {
                overlong = true;  // the line is skipped
            }
        }
    }
    if (!line.empty()) take();
    data.reset();
    Reply done = finalReply();
    if (done.kind() != 2) return std::nullopt;
    return entries;
}

void FtpClient::resync() noexcept {
    try {
        if (!usable()) return;
        // The data connection is gone, so the server stops sending; ABOR
        // ends the transfer on its side and NOOP marks where the replies
        // meant for the transfer (426, 226, 225 in whatever mix) end.
        send("ABOR\r\nNOOP");
        Deadline deadline(timeouts().replyMs);
        for (int i = 0; i < 8 && deadline.left() > 0; ++i) {
            Reply r = reply();
            if (r.code == 200) return;
        }
        markBroken();
    } catch (...) {
        markBroken();
    }
}

void FtpClient::close() noexcept {
    if (!control_.valid()) return;
    try {
        if (usable()) {
            // A polite goodbye, but a server that does not answer it
            // holds nobody up for long.
            send("QUIT");
            reply(std::min(timeouts().replyMs, 5000));
        }
    } catch (...) {
    }
    control_.reset();
}

// PosixRemoteFile

uint64_t PosixRemoteFile::length() {
    if (!reading_) return moved_;
    if (size_) return *size_;
    // Neither SIZE nor the opening reply told the size: read it all now.
    if (!data_.valid()) raise("The transfer is closed");
    char buf[65536];
    for (;;) {
        size_t n;
        try {
            n = receiveSome(data_.fd(), buf, sizeof buf, timeouts().dataMs);
        } catch (...) {
            failed_ = true;
            throw;
        }
        if (n == 0) break;
        if (held_.size() + n > kMaxUnsizedDownload) {
            failed_ = true;
            raise("The remote file is too large");
        }
        held_.append(buf, n);
    }
    eof_ = true;
    size_ = held_.size();
    return *size_;
}

void PosixRemoteFile::read(void *buffer, uint32_t n) {
    if (closed_ || !reading_) raise("The transfer is closed");
    char *out = static_cast<char *>(buffer);
    if (eof_) {
        if (held_.size() - heldAt_ < n) {
            failed_ = true;
            raise("The remote file ended early");
        }
        std::memcpy(out, held_.data() + heldAt_, n);
        heldAt_ += n;
        moved_ += n;
        return;
    }
    size_t got = 0;
    try {
        while (got < n) {
            if (bufAt_ < bufLen_) {
                size_t k = std::min<size_t>(bufLen_ - bufAt_, n - got);
                std::memcpy(out + got, buf_.get() + bufAt_, k);
                bufAt_ += k;
                got += k;
                continue;
            }
            // Large reads go straight into the caller's buffer; small ones
            // are served from a block, so a small chunk size does not cost
            // one system call per chunk.
            bool direct = n - got >= kReadBlock;
            if (!direct && !buf_) buf_ = std::make_unique<char[]>(kReadBlock);
            char *into = direct ? out + got : buf_.get();
            size_t r =
                receiveSome(data_.fd(), into, direct ? n - got : kReadBlock, timeouts().dataMs);
            if (r == 0) {
                eof_ = true;
                raise("The remote file ended early");
            }
            if (direct) {
                got += r;
            } else {
                bufAt_ = 0;
                bufLen_ = r;
            }
        }
    } catch (...) {
        failed_ = true;
        throw;
    }
    moved_ += n;
}

void PosixRemoteFile::write(const void *buffer, uint32_t n) {
    if (closed_ || reading_) raise("The transfer is closed");
    try {
        sendAll(data_.fd(), static_cast<const char *>(buffer), n, timeouts().dataMs);
    } catch (...) {
        failed_ = true;
        throw;
    }
    moved_ += n;
}

void PosixRemoteFile::close() {
    if (closed_) return;
    closed_ = true;
    if (reading_)
        closeDownload();
    else
        closeUpload();
}

void PosixRemoteFile::closeUpload() {
    // Closing the data connection marks the end of the file; the server
    // then confirms (or not) what it stored.
    if (data_.valid()) ::shutdown(data_.fd(), SHUT_WR);
    data_.reset();
    if (!client_.usable()) raise("The FTP connection is closed");
    Reply done = client_.finalReply();
    if (done.kind() != 2 && !failed_) raise("The FTP server did not store the file");
}

void PosixRemoteFile::closeDownload() {
    bool complete = !failed_ && size_ && moved_ >= *size_;
    if (complete && !eof_ && data_.valid()) {
        // All the announced bytes came; the end of the stream must follow.
        char buf[16384];
        size_t extra = 0;
        try {
            for (;;) {
                size_t n = receiveSome(data_.fd(), buf, sizeof buf, timeouts().dataMs);
                if (n == 0) break;
                extra += n;
                if (extra > kMaxDrain) {
                    complete = false;
                    break;
                }
            }
        } catch (...) {
            complete = false;
        }
    }
    data_.reset();
    if (!client_.usable()) {
        if (complete) raise("The FTP connection is closed");
        return;
    }
    if (!complete) {
        client_.resync();
        return;
    }
    Reply done = client_.finalReply();
    if (done.kind() != 2) raise("The FTP server ended the transfer with a failure");
}

// The find object: lists the folder on the server and filters the names here.

class FtpFind final : public FindObject {
public:
    explicit FtpFind(FtpClient &client) : FindObject('/'), client_(client) {}

protected:
    bool list(const char *pattern, std::vector<FindEntry> &out, std::string &root) override;

private:
    FtpClient &client_;
};

bool FtpFind::list(const char *pattern, std::vector<FindEntry> &out, std::string &root) {
    try {
        std::string p = pattern != nullptr ? pattern : "*";
        if (p.empty() || !safeArgument(p) || !client_.usable()) return false;
        std::string folder, names;
        size_t sep = p.find_last_of("/\\");
        if (sep != std::string::npos) {
            root = p.substr(0, sep == 0 ? 1 : sep);
            folder = root;
            names = p.substr(sep + 1);
            if (names.empty()) names = "*";
        } else {
            auto here = client_.printDirectory();
            if (!here) return false;
            bool wild = p.find_first_of("*?") != std::string::npos;
            if (!wild && client_.command("CWD " + p).kind() == 2) {
                // The pattern names a folder: its entries are listed, under
                // the folder's full name as the server gives it.
                auto inside = client_.printDirectory();
                if (client_.command("CWD " + *here).kind() != 2 || !inside) return false;
                root = *inside;
                folder = *inside;
                names = "*";
            } else {
                root = *here;
                names = p;
            }
        }
        // The host's buffer for a root holds 2048 bytes; a longer name from
        // the server is refused rather than handed on.
        if (root.size() > kMaxFtpRoot) return false;
        auto entries = client_.listFolder(folder);
        if (!entries) return false;
        for (auto &e : *entries)
            if (wildcardMatch(names, e.name, false)) out.push_back(std::move(e));
        return true;
    } catch (...) {
        return false;
    }
}

std::unique_ptr<FindObject> FtpClient::createFind() noexcept {
    try {
        return std::make_unique<FtpFind>(*this);
    } catch (...) {
        return nullptr;
    }
}

void setKeepalive(int fd) {
    int on = 1, idle = 60, interval = 15, count = 4;
    ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &count, sizeof count);
    // Commands are small and each waits for its reply: no coalescing delay.
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

}  // namespace

std::unique_ptr<FtpConnection> connectFtp(const char *server, const char *user,
                                          const char *password, uint16_t port, bool passive) {
    if (server == nullptr) raise("No FTP server was named");
    std::string host;
    uint16_t usePort = port != 0 ? port : 21;
    if (!splitServer(server, host, usePort)) raise("The FTP server's name is malformed");
    // A logon without a user name is an anonymous one (RFC 1635).
    std::string userName = user != nullptr ? user : "anonymous";
    std::string pass = password != nullptr ? password : (user == nullptr ? "anonymous@" : "");
    if (!safeArgument(host) || !safeArgument(userName) || !safeArgument(pass))
        raise("The logon holds a line break");

    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    addrinfo *found = nullptr;
    std::string service = std::to_string(usePort);
    if (::getaddrinfo(host.c_str(), service.c_str(), &hints, &found) != 0 || found == nullptr)
        raise("The FTP server's name could not be resolved");
    std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> list(found, ::freeaddrinfo);

    Socket control;
    for (addrinfo *ai = found; ai != nullptr && !control.valid(); ai = ai->ai_next) {
        if (ai->ai_addrlen > sizeof(sockaddr_storage)) continue;
        Address a;
        std::memcpy(&a.storage, ai->ai_addr, ai->ai_addrlen);
        a.length = ai->ai_addrlen;
        control = connectTo(a, timeouts().connectMs);
    }
    if (!control.valid()) raise("The attempt to connect to the server failed");
    setKeepalive(control.fd());
    auto client = std::make_unique<FtpClient>(std::move(control), passive);
    client->logon(userName, pass);
    return client;
}

}  // namespace tarvo::platform
