// TLS client streams over sockets that are already connected (OpenSSL), for
// FTP over TLS: the control connection's handshake verifies the server, and
// its data connections resume the control connection's session, as servers
// that insist on session reuse require.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

struct ssl_ctx_st;
struct ssl_st;
struct ssl_session_st;

namespace tarvo::platform {

// Polled while a stream waits on the network; true ends the wait, raised as
// a failure, so that a stopped transfer does not sit out a long timeout.
using CancelCheck = std::function<bool()>;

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

class TlsStream {
public:
    // Runs the handshake on fd (connected and non-blocking; the caller keeps
    // owning it) and verifies the server's chain and its name or address,
    // host.  resume, when set, is offered for resumption.  Raises
    // InternetError when the handshake or the verification fails, when
    // timeoutMs pass, or when cancelled() says so.  Nothing of the caller's
    // goes out before the handshake, the verification included, has ended.
    TlsStream(const TlsContext &context, int fd, const std::string &host, const TlsSession &resume,
              int timeoutMs, CancelCheck cancelled = {});
    ~TlsStream();
    TlsStream(const TlsStream &) = delete;
    TlsStream &operator=(const TlsStream &) = delete;

    // Up to n bytes; 0 at the end of the stream (the server's close).
    // Raises on failure or after timeoutMs of silence.
    size_t receiveSome(char *data, size_t n, int timeoutMs);
    // All n bytes, or raises (also when the peer takes nothing for timeoutMs).
    void sendAll(const char *data, size_t n, int timeoutMs);
    // The proper end: sends the close notification, then reads until the
    // server's own close, so that whatever the server still sends (a session
    // ticket, its close) does not meet a closed socket, which makes some
    // servers reset the connection and lose the tail of an upload.  Raises
    // when the notification cannot be sent; what follows it is bounded by
    // timeoutMs and its failures are ignored.  Calling it again does nothing.
    void close(int timeoutMs);
    // True when data has been decrypted and waits to be read, which a poll
    // on the socket cannot see.
    bool pending() const;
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
    // Until the socket is ready for want; raises after timeoutMs, or when
    // cancellable and the cancel check says so.
    void wait(Want want, int timeoutMs, bool cancellable);

    std::unique_ptr<Bio> bio_;  // before ssl_: the SSL's BIO points into it
    std::unique_ptr<ssl_st, SslFree> ssl_;
    CancelCheck cancelled_;
    bool closed_ = false;
    bool ended_ = false;  // the server's close has been read
};

}  // namespace tarvo::platform
