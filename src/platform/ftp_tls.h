// FTP over TLS: the encrypted byte stream beside the plain one (OpenSSL).
// The control connection's handshake verifies the server; its data
// connections resume the control connection's session, as servers that
// insist on session reuse require.
#pragma once

#include <memory>
#include <string>

#include "platform/ftp_transport.h"

struct ssl_ctx_st;
struct ssl_st;
struct ssl_session_st;

namespace tarvo::platform::ftp {

// A session that further connections to the same server may resume; shared
// by the connection that made it and the ones that resume it.
using TlsSession = std::shared_ptr<ssl_session_st>;

// The client's configuration: TLS 1.2 or later, the peer verified against
// the system's trust store (OpenSSL's default verify paths, which honour
// SSL_CERT_FILE and SSL_CERT_DIR).  One per control connection, shared by
// its data connections.
class TlsContext {
public:
    TlsContext();  // raises InternetError
    ssl_ctx_st *get() const { return ctx_.get(); }

private:
    struct Free {
        void operator()(ssl_ctx_st *ctx) const noexcept;
    };
    std::unique_ptr<ssl_ctx_st, Free> ctx_;
};

class TlsTransport final : public Transport {
public:
    // Runs the handshake over plain (a connected stream, which the TLS
    // stream then owns and reaches only through its handle) and verifies
    // the server's chain and its name or address, host.  resume, when set,
    // is offered for resumption.  Raises InternetError when the handshake
    // or the verification fails or timeoutMs pass.  Nothing of the caller's
    // goes out before the handshake, the verification included, has ended.
    TlsTransport(const TlsContext &context, std::unique_ptr<Transport> plain,
                 const std::string &host, const TlsSession &resume, int timeoutMs);
    // The same stream with its handshake left to settingUp(), so that the
    // caller can wait on other connections meanwhile.
    struct Deferred {};
    TlsTransport(const TlsContext &context, std::unique_ptr<Transport> plain,
                 const std::string &host, const TlsSession &resume, Deferred);
    ~TlsTransport() override;

    bool settingUp(short *events) override;

    size_t readSome(char *data, size_t n, int idleMs) override;
    void writeAll(const char *data, size_t n, int idleMs) override;
    // The proper end of an upload: the close notification, then reading
    // until the server's own close, so that what the server still sends (a
    // session ticket, its close) does not meet a closed socket, which makes
    // some servers reset the connection and lose the tail of the data.
    // Raises when the notification cannot be sent.
    void finishWrite() override;
    // Sends the close notification when the stream is in order (a stream
    // that failed or was stopped is dropped), then closes the socket.
    void close() noexcept override;
    bool isOpen() const noexcept override { return ssl_ && plain_ && plain_->isOpen(); }
    bool hasPending() const noexcept override;
    int handle() const noexcept override { return plain_ ? plain_->handle() : -1; }
    bool cutShort() const noexcept override { return cut_; }

    // The session to resume on further connections; null until the server
    // has given a resumable one (TLS 1.3 sends its tickets after the
    // handshake, so they arrive with the first data read).
    TlsSession session() const;
    // True when the handshake resumed the offered session.
    bool resumed() const;

private:
    enum class Want { Read, Write, End, Failed };
    struct Bio;
    struct SslFree {
        void operator()(ssl_st *ssl) const noexcept;
    };
    // What an OpenSSL call that returned result needs before it can go on.
    Want step(int result);
    // After a failed read: the failure is the end of the connection without
    // the server's close notification.
    bool endedWithoutClose() const;
    // Until the socket is ready for want; raises after timeoutMs, or, when
    // stoppable, as soon as the stop check asks for it.
    void wait(Want want, int timeoutMs, bool stoppable);
    // The failure of an operation: the stream is no longer in order.
    [[noreturn]] void fail(const std::string &text);

    std::unique_ptr<Transport> plain_;
    std::unique_ptr<Bio> bio_;  // before ssl_: the SSL's BIO points into it
    std::unique_ptr<ssl_st, SslFree> ssl_;
    bool handshaking_ = false;
    bool inOrder_ = true;     // no operation has failed
    bool sentClose_ = false;  // our close notification is out
    bool ended_ = false;      // the server's close has been read
    bool cut_ = false;        // the stream ended without the server's close notification
};

}  // namespace tarvo::platform::ftp
