// The internet client facility: a session, FTP connections with their remote
// files and find objects, and URL files.  The FTP connections come from the
// library's own client (src/ftp/, over platform/net's sockets and TLS) or, in
// a build that asks for it, from the system's (InternetSession::openFtp).
//
// Error convention of the platform layer (this facility, the local file, the
// find objects, the primitives): each call is documented as one of two kinds.
// Calls marked noexcept answer with their result (bool, null, -1) and raise
// nothing; the other calls raise InternetError (here) or FileError (the local
// file), which carry the failure's description.  The platform layer reports
// nothing itself: the lines belong to the commands above it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "platform/files/find.h"
#include "platform/internet/remote_time.h"

namespace tarvo::platform {

class InternetError : public std::runtime_error {
public:
    explicit InternetError(const std::string &text, uint32_t code = 0)
        : std::runtime_error(text), code_(code) {}
    uint32_t code() const noexcept { return code_; }
    // The description cut to fit a buffer of capacity bytes with its zero.
    void copyText(char *buffer, size_t capacity) const noexcept;

private:
    uint32_t code_;
};

// Why a server's TLS certificate was not trusted.
enum class CertificateFault {
    Name,      // issued for another name or address than the one connected to
    Validity,  // expired, or not valid yet
    Issuer,    // its issuer or chain is not trusted (unknown, self-signed, broken)
};

// A TLS handshake that ended because the server's certificate did not
// verify: told apart from the other ways a logon fails, since it is the one
// sign of someone between the client and the server.
class CertificateRefused : public InternetError {
public:
    CertificateRefused(CertificateFault fault, const std::string &text)
        : InternetError(text), fault_(fault) {}
    CertificateFault fault() const noexcept { return fault_; }

private:
    CertificateFault fault_;
};

// A wait that ended because the caller's stop check asked for it.
class TransferStopped : public InternetError {
public:
    TransferStopped() : InternetError("The transfer was stopped") {}
};

// Polled by a remote or URL file while it waits on the network (a few times
// a second); true ends the wait with TransferStopped.
using StopCheck = std::function<bool()>;

// The access a remote file is opened for.
enum class Access { Read, Write };

// How the bytes of a remote file travel: unchanged, or as text lines.
enum class TransferType { Ascii, Binary };

// How the opening of a transfer that continues at an offset went.
enum class Continuing {
    Opened,
    Refused,      // the transfer's command was refused (a missing file, no access)
    RestRefused,  // the server will not start at the offset
    Unsupported,  // this client cannot start a transfer at an offset
    Changed,      // a write: the file is no longer offset bytes long (SIZE, just before)
};

// How a URL is opened; the flags combine with |.
enum class UrlFlags : uint32_t {
    None = 0,
    Reload = 1u << 0,  // from the origin, never from a cache on the way
    Binary = 1u << 1,  // the bytes as they are
};
constexpr UrlFlags operator|(UrlFlags a, UrlFlags b) {
    return static_cast<UrlFlags>(static_cast<uint32_t>(a) | static_cast<uint32_t>(b));
}
constexpr bool has(UrlFlags flags, UrlFlags f) {
    return (static_cast<uint32_t>(flags) & static_cast<uint32_t>(f)) != 0;
}

class RemoteFile {
public:
    virtual ~RemoteFile() = default;
    // The size of the file in bytes, as the server gives it.
    virtual uint64_t length() = 0;
    // Reads exactly n bytes, or raises (the end of the data before n included).
    virtual void read(void *buffer, uint32_t n) = 0;
    // Writes all n bytes, or raises.
    virtual void write(const void *buffer, uint32_t n) = 0;
    // Ends the transfer on the server; a failed close after a complete
    // transfer raises.  Calling it again does nothing.
    virtual void close() = 0;
    // Installs the stop check for the waits of read, write and length.
    virtual void watch(StopCheck stop) { (void)stop; }
};

// What a rename on a server came to.
enum class Renaming {
    Renamed,
    Taken,      // the new name exists: nothing was sent that could change anything
    Unchecked,  // whether the new name exists could not be told: nothing changed
    Failed,     // refused (the old name is missing, no permission) or no answer
};

class FtpConnection {
public:
    virtual ~FtpConnection() = default;
    virtual bool createDirectory(const char *name) noexcept = 0;
    virtual bool removeFile(const char *name) noexcept = 0;
    virtual bool setCurrentDirectory(const char *name) noexcept = 0;
    // In: *length is the buffer's capacity with the zero.  Out: the count
    // copied, without the zero.  False when refused or when it does not fit.
    virtual bool currentDirectory(char *buffer, uint32_t *length) noexcept = 0;
    // The opened remote file, or null when it cannot be opened.
    virtual std::unique_ptr<RemoteFile> openFile(const char *name, Access access,
                                                 TransferType type) noexcept = 0;
    // The size of a remote file as the server tells it without a transfer,
    // or nothing when it does not (no such file, no answer).
    virtual std::optional<uint64_t> fileSize(const char *name) noexcept = 0;
    // A transfer that continues at offset: a read from there to the end
    // (REST, then RETR; length() counts the bytes from offset on), or a
    // write that adds to a file of offset bytes (REST, then STOR, where the
    // server restarts a STOR; APPE where it does not), once the server
    // has said again that the file is offset bytes long.  Offset 0 is a
    // plain openFile.  Null when it cannot be opened, with *why telling why.  A
    // client that cannot continue at an offset has Unsupported, and moves
    // nothing.
    virtual std::unique_ptr<RemoteFile> openFileAt(const char *name, Access access, uint64_t offset,
                                                   Continuing *why) noexcept {
        *why = Continuing::Unsupported;
        if (offset != 0) return nullptr;
        auto file = openFile(name, access, TransferType::Binary);
        *why = file ? Continuing::Opened : Continuing::Refused;
        return file;
    }
    // Installs (or with an empty check removes) the stop check of a
    // transfer's waits on the connection itself, for as long as the
    // transfer runs: the replies to its commands, its data connection's
    // connect, accept and handshake, and its final reply.  A wait that sees
    // the stop ends, the call fails, and the connection is settled at once
    // or closed.  A backend without such waits of its own ignores it.
    virtual void watchTransfer(StopCheck stop) noexcept { (void)stop; }
    // A find object on this connection (FindObject with '/' as separator), or null.
    virtual std::unique_ptr<FindObject> createFind() noexcept = 0;
    virtual void close() noexcept = 0;

    // Renames a file or folder; to may lie in another folder.  Nothing is
    // ever replaced: the new name is looked up first (remote_rename.h).
    virtual Renaming rename(const char *from, const char *to) noexcept = 0;
    // Removes an empty folder (RMD); the server refuses a folder with
    // entries, a file and a missing name.
    virtual bool removeDirectory(const char *name) noexcept = 0;
    // The last-write time of a file (100 ns since 1601, UTC), as
    // remote_time.h asks for it; nothing when the server does not tell.
    virtual std::optional<uint64_t> fileTime(const char *name) noexcept = 0;
    // Sets the last-write time of an existing file (remote_time.h).
    virtual TimeSetting setFileTime(const char *name, uint64_t time) noexcept = 0;
};

class UrlFile {
public:
    virtual ~UrlFile() = default;
    // Moves to the end of the data and gives its position: the resource's length.
    virtual int64_t seekEnd() = 0;
    virtual void seekStart() = 0;
    // Up to max bytes; 0 at the end of the data.
    virtual uint32_t read(void *buffer, uint32_t max) = 0;
    virtual void close() noexcept = 0;
    // Installs the stop check for the waits of seekEnd (which may still
    // wait for the response's headers) and read.
    virtual void watch(StopCheck stop) { (void)stop; }
};

class InternetSession {
public:
    virtual ~InternetSession() = default;
    // True where the build's FTP goes through the system's own client
    // (WinInet, in a Windows build with TARVO_WININET_FTP) in place of the
    // library's (src/ftp/); false everywhere else.
    virtual bool systemFtp() const noexcept { return false; }
    // A plain FTP logon through the system's own client, where systemFtp():
    // host is a name or an address without scheme or port.  Raises
    // InternetError.
    virtual std::unique_ptr<FtpConnection> openFtp(const std::string &host, uint16_t port,
                                                   const char *user, const char *password,
                                                   bool passive) {
        (void)host, (void)port, (void)user, (void)password, (void)passive;
        throw InternetError("This build has no system FTP client");
    }
    virtual std::unique_ptr<UrlFile> openUrl(const char *url, UrlFlags flags) = 0;
    virtual void close() noexcept = 0;
};

// agent null: the library's module file name without its extension.
std::unique_ptr<InternetSession> createInternetSession(const char *agent) noexcept;

}  // namespace tarvo::platform
