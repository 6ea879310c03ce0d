// TLS streams with OpenSSL over non-blocking POSIX sockets.  The socket is
// reached through a small BIO of our own, which sends with MSG_NOSIGNAL
// (OpenSSL's socket BIO writes with write(), and a peer's reset would then
// raise SIGPIPE in the host's process).
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "platform/net/socket.h"
#include "platform/net/tls.h"

namespace tarvo::platform {

namespace {

// A session that further connections to the same server may resume; shared
// by the connection that made it and the ones that resume it.
using TlsSession = std::shared_ptr<SSL_SESSION>;

// OpenSSL's configuration: the peer verified against OpenSSL's default
// verify paths, which honour SSL_CERT_FILE and SSL_CERT_DIR.
class OpenSslContext final : public TlsContext {
public:
    OpenSslContext();  // raises InternetError
    SSL_CTX *get() const { return ctx_.get(); }

private:
    struct Free {
        void operator()(SSL_CTX *ctx) const noexcept { SSL_CTX_free(ctx); }
    };
    std::unique_ptr<SSL_CTX, Free> ctx_;
};

class TlsTransport final : public TlsStream {
public:
    // resume, when set, is offered for resumption.
    TlsTransport(const OpenSslContext &context, std::unique_ptr<Transport> plain,
                 const std::string &host, const TlsSession &resume, int timeoutMs);
    // The same stream with its handshake left to settingUp(), so that the
    // caller can wait on other connections meanwhile.
    struct Deferred {};
    TlsTransport(const OpenSslContext &context, std::unique_ptr<Transport> plain,
                 const std::string &host, const TlsSession &resume, Deferred);
    ~TlsTransport() override;

    bool settingUp(short *events) override;

    size_t readSome(char *data, size_t n, int idleMs) override;
    void writeAll(const char *data, size_t n, int idleMs) override;
    void finishWrite(int timeoutMs) override;
    void close() noexcept override;
    bool isOpen() const noexcept override { return ssl_ && plain_ && plain_->isOpen(); }
    bool hasPending() const noexcept override;
    int handle() const noexcept override { return plain_ ? plain_->handle() : -1; }
    bool cutShort() const noexcept override { return cut_; }

    // The session to resume on further connections; null until the server
    // has given a resumable one (TLS 1.3 sends its tickets after the
    // handshake, so they arrive with the first data read).
    TlsSession session() const;

private:
    enum class Want { Read, Write, End, Failed };
    struct Bio;
    struct SslFree {
        void operator()(SSL *ssl) const noexcept { SSL_free(ssl); }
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
    std::unique_ptr<SSL, SslFree> ssl_;
    bool handshaking_ = false;
    bool inOrder_ = true;     // no operation has failed
    bool sentClose_ = false;  // our close notification is out
    bool ended_ = false;      // the server's close has been read
    bool cut_ = false;        // the stream ended without the server's close notification
};

// How long a stopped upload waits for the server's close.
constexpr int kStoppedCloseMs = 1000;

[[noreturn]] void raiseText(const std::string &text) { throw InternetError(text); }

// The socket a BIO reads and writes, and whether it has seen the end.
struct BioState {
    int fd = -1;
    bool eof = false;
    bool reset = false;  // the peer reset the connection
};

BioState *state(BIO *bio) { return static_cast<BioState *>(BIO_get_data(bio)); }

int bioWrite(BIO *bio, const char *data, size_t n, size_t *written) {
    BIO_clear_retry_flags(bio);
    for (;;) {
        ssize_t w = ::send(state(bio)->fd, data, n, MSG_NOSIGNAL);
        if (w >= 0) {
            *written = static_cast<size_t>(w);
            return 1;
        }
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) BIO_set_retry_write(bio);
        if (errno == ECONNRESET || errno == EPIPE) state(bio)->reset = true;
        return 0;
    }
}

int bioRead(BIO *bio, char *data, size_t n, size_t *read) {
    BIO_clear_retry_flags(bio);
    for (;;) {
        ssize_t r = ::recv(state(bio)->fd, data, n, 0);
        if (r > 0) {
            *read = static_cast<size_t>(r);
            return 1;
        }
        if (r == 0) {
            state(bio)->eof = true;
            return 0;
        }
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) BIO_set_retry_read(bio);
        if (errno == ECONNRESET) state(bio)->reset = true;
        return 0;
    }
}

long bioCtrl(BIO *bio, int cmd, long, void *) {
    switch (cmd) {
        case BIO_CTRL_FLUSH: return 1;
        case BIO_CTRL_EOF: return state(bio)->eof ? 1 : 0;
        default: return 0;
    }
}

// Made once and kept for the life of the process, as OpenSSL's own are.
const BIO_METHOD *socketMethod() {
    static const BIO_METHOD *method = [] {
        BIO_METHOD *m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "tarvo socket");
        if (m == nullptr) return static_cast<BIO_METHOD *>(nullptr);
        BIO_meth_set_write_ex(m, bioWrite);
        BIO_meth_set_read_ex(m, bioRead);
        BIO_meth_set_ctrl(m, bioCtrl);
        return m;
    }();
    return method;
}

// The last error OpenSSL queued on this thread, as text.
std::string sslReason() {
    unsigned long e = ERR_peek_last_error();
    if (e == 0) return "the connection was closed";
    char text[256];
    ERR_error_string_n(e, text, sizeof text);
    return text;
}

// The verification's verdict in the three kinds a user can act on.
CertificateFault certificateFault(long verify) {
    switch (verify) {
        case X509_V_ERR_HOSTNAME_MISMATCH:
        case X509_V_ERR_IP_ADDRESS_MISMATCH:
        case X509_V_ERR_EMAIL_MISMATCH: return CertificateFault::Name;
        case X509_V_ERR_CERT_HAS_EXPIRED:
        case X509_V_ERR_CERT_NOT_YET_VALID:
        case X509_V_ERR_ERROR_IN_CERT_NOT_BEFORE_FIELD:
        case X509_V_ERR_ERROR_IN_CERT_NOT_AFTER_FIELD: return CertificateFault::Validity;
        // An unknown or self-signed issuer, a broken or untrusted chain,
        // a bad signature, a certificate not meant for a server.
        default: return CertificateFault::Issuer;
    }
}

OpenSslContext::OpenSslContext() {
    ctx_.reset(SSL_CTX_new(TLS_client_method()));
    if (!ctx_) raiseText("TLS is not available: " + sslReason());
    SSL_CTX *c = ctx_.get();
    SSL_CTX_set_min_proto_version(c, TLS1_2_VERSION);
    SSL_CTX_set_verify(c, SSL_VERIFY_PEER, nullptr);
    // Security level 2 at the least, whatever the system's configuration
    // says: RSA, DSA and DH keys of 2048 bits or more, EC keys of 224, and
    // no SHA-1 or MD5 signature but the trusted root's own, anywhere in the
    // chain.  The Windows build holds the server to the same.
    if (SSL_CTX_get_security_level(c) < 2) SSL_CTX_set_security_level(c, 2);
    if (SSL_CTX_set_default_verify_paths(c) != 1)
        raiseText("The system's trusted certificates cannot be loaded");
    // Partial writes let a write that the socket cannot take whole be
    // resumed from where it stopped.  A stream that ends without the
    // server's close notification is not taken as a clean end by OpenSSL
    // (no SSL_OP_IGNORE_UNEXPECTED_EOF): readSome tells it apart, and the
    // caller decides whether the announced size still makes it whole.
    SSL_CTX_set_mode(c, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
}

struct TlsTransport::Bio {
    BioState state;
};

TlsTransport::TlsTransport(const OpenSslContext &context, std::unique_ptr<Transport> plain,
                           const std::string &host, const TlsSession &resume, int timeoutMs)
    : TlsTransport(context, std::move(plain), host, resume, Deferred{}) {
    Deadline deadline(timeoutMs);
    short events = 0;
    while (settingUp(&events))
        wait(events == kReadable ? Want::Read : Want::Write, deadline.left(), false);
}

TlsTransport::TlsTransport(const OpenSslContext &context, std::unique_ptr<Transport> plain,
                           const std::string &host, const TlsSession &resume, Deferred)
    : plain_(std::move(plain)), bio_(std::make_unique<Bio>()) {
    if (!plain_ || !plain_->isOpen()) raiseText("The connection is closed");
    bio_->state.fd = plain_->handle();
    ssl_.reset(SSL_new(context.get()));
    const BIO_METHOD *method = socketMethod();
    if (!ssl_ || method == nullptr) raiseText("TLS is not available: " + sslReason());
    BIO *bio = BIO_new(method);
    if (bio == nullptr) raiseText("TLS is not available: " + sslReason());
    BIO_set_data(bio, &bio_->state);
    BIO_set_init(bio, 1);
    SSL_set_bio(ssl_.get(), bio, bio);  // the SSL owns the BIO from here

    X509_VERIFY_PARAM *param = SSL_get0_param(ssl_.get());
    X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    bool named = !isAddressText(host);
    if (named ? X509_VERIFY_PARAM_set1_host(param, host.c_str(), host.size()) != 1 ||
                    SSL_set_tlsext_host_name(ssl_.get(), host.c_str()) != 1
              : X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str()) != 1)
        raiseText("The server's name cannot be checked");
    if (resume) SSL_set_session(ssl_.get(), resume.get());
    SSL_set_connect_state(ssl_.get());
    handshaking_ = true;
}

bool TlsTransport::settingUp(short *events) {
    if (!handshaking_) return false;
    ERR_clear_error();
    int r = SSL_do_handshake(ssl_.get());
    if (r == 1) {
        handshaking_ = false;
        return false;
    }
    Want want = step(r);
    bool cut = want == Want::End || bio_->state.eof || bio_->state.reset;
    if (want == Want::Failed && !cut) {
        long verify = SSL_get_verify_result(ssl_.get());
        if (verify != X509_V_OK) {
            inOrder_ = false;
            throw CertificateRefused(certificateFault(verify),
                                     std::string("The server's certificate is refused: ") +
                                         X509_verify_cert_error_string(verify));
        }
        fail("The TLS handshake failed: " + sslReason());
    }
    if (cut) {
        inOrder_ = false;
        throw SetUpCut("The server closed the connection during the TLS handshake");
    }
    *events = want == Want::Read ? kReadable : kWritable;
    return true;
}

TlsTransport::~TlsTransport() { close(); }

void TlsTransport::fail(const std::string &text) {
    inOrder_ = false;
    raiseText(text);
}

TlsTransport::Want TlsTransport::step(int result) {
    switch (SSL_get_error(ssl_.get(), result)) {
        case SSL_ERROR_WANT_READ: return Want::Read;
        case SSL_ERROR_WANT_WRITE: return Want::Write;
        case SSL_ERROR_ZERO_RETURN: return Want::End;
        default: return Want::Failed;
    }
}

void TlsTransport::wait(Want want, int timeoutMs, bool stoppable) {
    Deadline deadline(timeoutMs);
    short events = want == Want::Read ? POLLIN : POLLOUT;
    for (;;) {
        if (stoppable && stopAsked()) {
            inOrder_ = false;
            throw TransferStopped();
        }
        int left = deadline.left();
        if (left == 0) {
            if (want == Want::Read) throw ReadIdle();  // nothing lost: the stream goes on
            fail("The server stopped taking data");
        }
        pollfd p{bio_->state.fd, events, 0};
        int r = ::poll(&p, 1, std::min(left, kStopPollMs));
        if (r > 0) return;
        if (r < 0 && errno != EINTR) fail("Waiting on the network failed");
    }
}

size_t TlsTransport::readSome(char *data, size_t n, int idleMs) {
    if (!isOpen()) raiseText("The connection is closed");
    if (ended_ || n == 0) return 0;
    for (;;) {
        ERR_clear_error();
        size_t got = 0;
        int r = SSL_read_ex(ssl_.get(), data, n, &got);
        if (r == 1) return got;
        Want want = step(r);
        if (want == Want::End) {
            ended_ = true;
            return 0;
        }
        if (want == Want::Failed && endedWithoutClose()) {
            // The connection ended with no close notification.  The
            // session is no longer in order (no close of ours follows), but
            // the data before the end is sound: an end, marked as cut.
            inOrder_ = false;
            ended_ = true;
            cut_ = true;
            return 0;
        }
        if (want == Want::Failed) fail("Receiving from the server failed: " + sslReason());
        wait(want, idleMs, true);
    }
}

bool TlsTransport::endedWithoutClose() const {
    // OpenSSL 3 names it; older releases report a system error with an
    // empty queue at the socket's end.
    unsigned long e = ERR_peek_last_error();
    if (e == 0) return bio_->state.eof;
    return ERR_GET_LIB(e) == ERR_LIB_SSL && ERR_GET_REASON(e) == SSL_R_UNEXPECTED_EOF_WHILE_READING;
}

void TlsTransport::writeAll(const char *data, size_t n, int idleMs) {
    if (!isOpen() || sentClose_) raiseText("The connection is closed");
    while (n > 0) {
        ERR_clear_error();
        size_t put = 0;
        int r = SSL_write_ex(ssl_.get(), data, n, &put);
        if (r == 1) {
            data += put;
            n -= put;
            continue;
        }
        Want want = step(r);
        if (want == Want::Failed || want == Want::End)
            fail("Sending to the server failed: " + sslReason());
        wait(want, idleMs, true);
    }
}

void TlsTransport::finishWrite(int timeoutMs) {
    if (!isOpen() || sentClose_) return;
    // After a stop the server's close is waited for only briefly.
    Deadline deadline(stopAsked() ? std::min(timeoutMs, kStoppedCloseMs) : timeoutMs);
    for (;;) {
        ERR_clear_error();
        int r = SSL_shutdown(ssl_.get());
        if (r >= 0) break;  // sent; 1: the server's close had come already
        Want want = step(r);
        if (want != Want::Read && want != Want::Write)
            fail("Closing the TLS connection failed: " + sslReason());
        wait(want, deadline.left(), false);
    }
    sentClose_ = true;
    // Whatever still comes is read and dropped until the server closes; a
    // server that never does holds the upload up for the data timeout at
    // most, and its silence costs nothing once our close is out.
    try {
        char buf[4096];
        for (;;) {
            ERR_clear_error();
            size_t got = 0;
            int r = SSL_read_ex(ssl_.get(), buf, sizeof buf, &got);
            if (r == 1) continue;
            Want want = step(r);
            if (want != Want::Read && want != Want::Write) break;
            wait(want, deadline.left(), false);
        }
    } catch (const InternetError &) {
    }
    ended_ = true;
}

void TlsTransport::close() noexcept {
    if (ssl_ && inOrder_ && !handshaking_ && !sentClose_ && plain_ && plain_->isOpen()) {
        // One try, without waiting: the notification goes out if the
        // socket takes it at once, and the socket is closed either way.
        ERR_clear_error();
        SSL_shutdown(ssl_.get());
        sentClose_ = true;
    }
    ssl_.reset();
    if (plain_) plain_->close();
}

bool TlsTransport::hasPending() const noexcept { return ssl_ && SSL_pending(ssl_.get()) > 0; }

TlsSession TlsTransport::session() const {
    if (!ssl_) return nullptr;
    SSL_SESSION *s = SSL_get1_session(ssl_.get());
    if (s == nullptr) return nullptr;
    if (SSL_SESSION_is_resumable(s) != 1) {
        SSL_SESSION_free(s);
        return nullptr;
    }
    return TlsSession(s, SSL_SESSION_free);
}

}  // namespace

std::unique_ptr<TlsContext> newTlsContext() { return std::make_unique<OpenSslContext>(); }

std::unique_ptr<TlsStream> startTls(TlsContext &context, std::unique_ptr<Transport> plain,
                                    const std::string &host, TlsStream *resumeFrom, int timeoutMs) {
    // Only this file makes contexts and streams: they are OpenSSL's.
    TlsSession resume =
        resumeFrom != nullptr ? static_cast<TlsTransport *>(resumeFrom)->session() : nullptr;
    return std::make_unique<TlsTransport>(static_cast<OpenSslContext &>(context), std::move(plain),
                                          host, resume, timeoutMs);
}

std::unique_ptr<TlsStream> startTlsDeferred(TlsContext &context, std::unique_ptr<Transport> plain,
                                            const std::string &host, TlsStream *resumeFrom) {
    TlsSession resume =
        resumeFrom != nullptr ? static_cast<TlsTransport *>(resumeFrom)->session() : nullptr;
    return std::make_unique<TlsTransport>(static_cast<OpenSslContext &>(context), std::move(plain),
                                          host, resume, TlsTransport::Deferred{});
}

}  // namespace tarvo::platform
