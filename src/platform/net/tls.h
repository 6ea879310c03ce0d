// FTP over TLS: the encrypted byte stream beside the plain one, with the
// system's TLS library (OpenSSL on Linux, tls_openssl.cpp; Schannel on
// Windows, tls_schannel_win.cpp).  The control connection's handshake
// verifies the server; its data connections offer to resume the control
// connection's session, as servers that insist on session reuse require.
#pragma once

#include <memory>
#include <string>

#include "platform/net/transport.h"

namespace tarvo::platform {

// The client's configuration: TLS 1.2 or later, the peer verified against
// the system's trust store.  One per control connection, shared by its data
// connections (on Windows the one credential is what lets them resume).
class TlsContext {
public:
    virtual ~TlsContext() = default;
};

// Raises InternetError when the system has no TLS to offer.
std::unique_ptr<TlsContext> newTlsContext();

class TlsStream : public Transport {
public:
    // The proper end of an upload: the close notification, then reading
    // until the server's own close (for up to timeoutMs), so that what the
    // server still sends (a session ticket, its close) does not meet a
    // closed socket, which makes some servers reset the connection and lose
    // the tail of the data.  Raises when the notification cannot be sent.
    void finishWrite(int timeoutMs) override = 0;
    // Sends the close notification when the stream is in order (a stream
    // that failed or was stopped is dropped), then closes the socket.
    void close() noexcept override = 0;
};

// Runs the handshake over plain (a connected stream, which the TLS stream
// then owns and reaches only through its handle) and verifies the server's
// chain and its name or address, host.  resumeFrom, when set, is the stream
// whose session this one offers to resume.  Raises CertificateRefused when
// the server's certificate does not verify, InternetError when the
// handshake fails or timeoutMs pass.  Nothing of the caller's goes out
// before the handshake, the verification included, has ended.
std::unique_ptr<TlsStream> startTls(TlsContext &context, std::unique_ptr<Transport> plain,
                                    const std::string &host, TlsStream *resumeFrom, int timeoutMs);
// The same stream with its handshake left to the stream's settingUp(), so
// that the caller can wait on other connections meanwhile (the reply to the
// command of a data connection).  Raises SetUpCut there when the server ends
// the connection during the handshake, CertificateRefused and InternetError
// as above.
std::unique_ptr<TlsStream> startTlsDeferred(TlsContext &context, std::unique_ptr<Transport> plain,
                                            const std::string &host, TlsStream *resumeFrom);

}  // namespace tarvo::platform
