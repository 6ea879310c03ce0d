// TLS streams on Windows with Schannel (SSPI) over non-blocking Winsock
// sockets, and the server verified against the Windows certificate store.
//
// Schannel is told to leave the server's certificate to us
// (SCH_CRED_MANUAL_CRED_VALIDATION): Wine's Schannel checks nothing (an
// unknown issuer, a wrong name and an expired certificate all complete its
// handshake), and Windows' own checks would end the handshake with codes
// that do not say which of the three it was.  After the handshake, before
// anything of the caller's is sent, the chain is built from the store: its
// trust status must be clean (the SSL policy alone passes a chain whose root
// is unknown), and the SSL policy must pass for the host name.  An address
// is matched against the certificate's subjectAltName here, as the policy
// matches names only.
//
// A data connection resumes the control connection's session where the
// system does: Windows resumes when the same credential and target name are
// used, which every stream of one TlsContext does.  (Wine never resumes.)
//
// The end of a stream: close_notify goes out through
// ApplyControlToken(SCHANNEL_SHUTDOWN).  One that comes in shows as
// SEC_I_CONTEXT_EXPIRED on Windows and, under Wine, as an alert record that
// decrypts to nothing; both are taken as the server's close.
#include <winsock2.h>
#define SECURITY_WIN32
// clang-format off
#include <windows.h>
#include <wincrypt.h>
#include <schannel.h>
#include <security.h>
#include <sspi.h>
// clang-format on

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/net/socket.h"
#include "platform/net/tls.h"

namespace tarvo::platform {

namespace {

// How long a stopped upload waits for the server's close.
constexpr int kStoppedCloseMs = 1000;
// How long a handshake message after the handshake may take to settle.
constexpr int kContinuationMs = 30000;
// Records gathered into one send: one record per send() costs Schannel
// under Wine half its speed.
constexpr size_t kRecordsPerSend = 16;
// The receive buffer: room for many records a call, and for the largest
// handshake message the client accepts (a certificate chain).
constexpr size_t kReceiveBuffer = 256 * 1024;
constexpr size_t kLongestHandshake = 1u << 20;
// The TLS record types that matter here.
constexpr unsigned char kAlertRecord = 21;

// True when the bytes may start a TLS record: a known content type (change
// cipher spec, alert, handshake, data) and major version 3.  Schannel under
// Wine takes any five bytes for a record header and waits for the length
// they give, so a server that answers in plain text (an FTP reply where TLS
// was asked for) would hold the handshake up for its whole timeout.
bool recordStart(const char *at, size_t have) {
    if (have == 0) return true;
    auto type = static_cast<unsigned char>(at[0]);
    if (type < 20 || type > 23) return false;
    return have < 2 || static_cast<unsigned char>(at[1]) == 3;
}

constexpr DWORD kContextFlags = ISC_REQ_SEQUENCE_DETECT | ISC_REQ_REPLAY_DETECT |
                                ISC_REQ_CONFIDENTIALITY | ISC_REQ_ALLOCATE_MEMORY | ISC_REQ_STREAM |
                                ISC_REQ_EXTENDED_ERROR | ISC_REQ_MANUAL_CRED_VALIDATION;

[[noreturn]] void raiseText(const std::string &text) { throw InternetError(text); }

std::string hex(unsigned long code) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08lx", code);
    return text;
}

SOCKET sock(int handle) { return static_cast<SOCKET>(static_cast<intptr_t>(handle)); }

class SchannelContext final : public TlsContext {
public:
    SchannelContext() {
        // TLS 1.2 and, where the system has it, 1.3; a system that refuses
        // the pair (SCHANNEL_CRED knows no 1.3 on older Windows, nor under
        // Wine) is asked for 1.2 alone.
        for (DWORD protocols :
             {DWORD{SP_PROT_TLS1_2_CLIENT | SP_PROT_TLS1_3_CLIENT}, DWORD{SP_PROT_TLS1_2_CLIENT}}) {
            SCHANNEL_CRED cred{};
            cred.dwVersion = SCHANNEL_CRED_VERSION;
            cred.grbitEnabledProtocols = protocols;
            cred.dwFlags =
                SCH_CRED_MANUAL_CRED_VALIDATION | SCH_CRED_NO_DEFAULT_CREDS | SCH_USE_STRONG_CRYPTO;
            TimeStamp expiry{};
            SECURITY_STATUS s = ::AcquireCredentialsHandleA(
                nullptr, const_cast<SEC_CHAR *>(UNISP_NAME_A), SECPKG_CRED_OUTBOUND, nullptr, &cred,
                nullptr, nullptr, &cred_, &expiry);
            if (s == SEC_E_OK) {
                held_ = true;
                return;
            }
        }
        raiseText("TLS is not available: Schannel gave no credential");
    }
    ~SchannelContext() override {
        if (held_) ::FreeCredentialsHandle(&cred_);
    }
    CredHandle *credential() { return &cred_; }

private:
    CredHandle cred_{};
    bool held_ = false;
};

// Frees what Schannel allocated for an output token.
struct OutputToken {
    SecBuffer buffers[2]{};
    SecBufferDesc desc{SECBUFFER_VERSION, 2, buffers};
    OutputToken() {
        buffers[0].BufferType = SECBUFFER_TOKEN;
        buffers[1].BufferType = SECBUFFER_ALERT;
    }
    ~OutputToken() {
        for (SecBuffer &b : buffers)
            if (b.pvBuffer != nullptr) ::FreeContextBuffer(b.pvBuffer);
    }
    const char *data() const { return static_cast<const char *>(buffers[0].pvBuffer); }
    size_t size() const { return buffers[0].pvBuffer != nullptr ? buffers[0].cbBuffer : 0; }
};

struct ChainFree {
    void operator()(const CERT_CHAIN_CONTEXT *c) const noexcept { ::CertFreeCertificateChain(c); }
};
struct CertFree {
    void operator()(const CERT_CONTEXT *c) const noexcept { ::CertFreeCertificateContext(c); }
};

std::wstring wide(const std::string &text) {
    int n = ::MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, nullptr, 0);
    if (n <= 0) return {};
    std::wstring out(static_cast<size_t>(n), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, out.data(), n);
    out.resize(static_cast<size_t>(n - 1));
    return out;
}

// True when the certificate names the address (bytes, 4 or 16 of them)
// among its subjectAltName entries.
bool namesAddress(const CERT_CONTEXT *cert, const std::string &address) {
    const CERT_INFO *info = cert->pCertInfo;
    const CERT_EXTENSION *ext =
        ::CertFindExtension(szOID_SUBJECT_ALT_NAME2, info->cExtension, info->rgExtension);
    if (ext == nullptr) return false;
    CERT_ALT_NAME_INFO *names = nullptr;
    DWORD size = 0;
    if (!::CryptDecodeObjectEx(X509_ASN_ENCODING, X509_ALTERNATE_NAME, ext->Value.pbData,
                               ext->Value.cbData, CRYPT_DECODE_ALLOC_FLAG, nullptr, &names, &size))
        return false;
    bool found = false;
    for (DWORD i = 0; i < names->cAltEntry && !found; ++i) {
        const CERT_ALT_NAME_ENTRY &e = names->rgAltEntry[i];
        found = e.dwAltNameChoice == CERT_ALT_NAME_IP_ADDRESS &&
                e.IPAddress.cbData == address.size() &&
                std::memcmp(e.IPAddress.pbData, address.data(), address.size()) == 0;
    }
    ::LocalFree(names);
    return found;
}

class SchannelStream final : public TlsStream {
public:
    // The handshake is left to settingUp(), or to handshake() for a caller
    // that waits for it.
    SchannelStream(SchannelContext &context, std::unique_ptr<Transport> plain,
                   const std::string &host);
    ~SchannelStream() override { close(); }

    bool settingUp(short *events) override;
    // Runs the handshake (or its continuation, with what is already
    // buffered) to its end within timeoutMs.
    void handshake(int timeoutMs);

    size_t readSome(char *data, size_t n, int idleMs) override;
    void writeAll(const char *data, size_t n, int idleMs) override;
    void finishWrite(int timeoutMs) override;
    void close() noexcept override;
    bool isOpen() const noexcept override { return live_ && plain_ && plain_->isOpen(); }
    bool hasPending() const noexcept override;
    int handle() const noexcept override { return plain_ ? plain_->handle() : -1; }
    bool cutShort() const noexcept override { return cut_; }

private:
    enum class Got { Data, Nothing, More, End };
    // Sends what is left of the handshake's tokens without waiting; false
    // (with kWritable in *events) while some is left.
    bool flushToken(short *events);
    void verify();
    // Decrypts the record at the start of the buffered bytes.
    Got decryptOne();
    // Reads more bytes from the socket into the buffer; false at the end of
    // the stream.  Raises ReadIdle after idleMs without a byte.
    bool receive(int idleMs, bool stoppable);
    // Sends all n bytes, waiting for the socket up to idleMs at a time.
    void sendRaw(const char *data, size_t n, int idleMs, bool stoppable);
    // Until the socket is ready for events; raises after timeoutMs, or,
    // when stoppable, as soon as the stop check asks for it.
    void wait(short events, int timeoutMs, bool stoppable);
    // The close notification as Schannel makes it; empty when it cannot.
    std::vector<char> shutdownToken();
    [[noreturn]] void fail(const std::string &text);
    void compact();

    SchannelContext &context_;
    std::unique_ptr<Transport> plain_;
    std::string host_;
    CtxtHandle ctx_{};
    bool live_ = false;  // ctx_ holds a context
    SecPkgContext_StreamSizes sizes_{};
    std::vector<char> in_;
    size_t rawAt_ = 0, rawEnd_ = 0;  // received bytes not yet decrypted
    const char *plainAt_ = nullptr;  // decrypted bytes not yet handed out,
    size_t plainLen_ = 0;            // in place inside in_
    std::vector<char> out_;
    std::vector<char> token_;  // handshake bytes for the server,
    size_t tokenAt_ = 0;       // sent up to here
    bool handshaking_ = true;  // the handshake (or a continuation) goes on
    bool started_ = false;     // its first token is made
    bool needInput_ = false;   // Schannel waits for more of the server's bytes
    bool shaken_ = false;      // Schannel is done, once the token is out
    bool verified_ = false;    // the server's certificate has been checked
    bool inOrder_ = true;      // no operation has failed
    bool sentClose_ = false;   // our close notification is out
    bool ended_ = false;       // the stream has ended
    bool cut_ = false;         // it ended without the server's close notification
};

SchannelStream::SchannelStream(SchannelContext &context, std::unique_ptr<Transport> plain,
                               const std::string &host)
    : context_(context), plain_(std::move(plain)), host_(host), in_(kReceiveBuffer) {
    if (!plain_ || !plain_->isOpen()) raiseText("The connection is closed");
}

void SchannelStream::handshake(int timeoutMs) {
    Deadline deadline(timeoutMs);
    short events = 0;
    while (settingUp(&events)) {
        if (!waitFor(plain_->handle(), events, Deadline(deadline.left())))
            fail("The TLS handshake took too long");
    }
}

void SchannelStream::fail(const std::string &text) {
    inOrder_ = false;
    raiseText(text);
}

void SchannelStream::compact() {
    if (plainLen_ != 0 || rawAt_ == 0) return;
    std::memmove(in_.data(), in_.data() + rawAt_, rawEnd_ - rawAt_);
    rawEnd_ -= rawAt_;
    rawAt_ = 0;
}

void SchannelStream::wait(short events, int timeoutMs, bool stoppable) {
    Deadline deadline(timeoutMs);
    for (;;) {
        if (stoppable && stopAsked()) {
            inOrder_ = false;
            throw TransferStopped();
        }
        int left = deadline.left();
        if (left == 0) {
            if (events == kReadable) throw ReadIdle();  // nothing lost: the stream goes on
            fail("The server stopped taking data");
        }
        if (waitFor(plain_->handle(), events, Deadline(std::min(left, kStopPollMs)))) return;
    }
}

bool SchannelStream::receive(int idleMs, bool stoppable) {
    compact();
    if (rawEnd_ == in_.size()) {
        // A record or handshake message longer than the buffer.
        if (in_.size() >= kLongestHandshake) fail("The server sent an overlong TLS record");
        in_.resize(std::min(in_.size() * 2, kLongestHandshake));
    }
    for (;;) {
        int room = static_cast<int>(std::min<size_t>(in_.size() - rawEnd_, INT_MAX));
        int r = ::recv(sock(plain_->handle()), in_.data() + rawEnd_, room, 0);
        if (r > 0) {
            rawEnd_ += static_cast<size_t>(r);
            return true;
        }
        if (r == 0) return false;
        int error = ::WSAGetLastError();
        if (error == WSAEINTR) continue;
        if (error != WSAEWOULDBLOCK) fail("Receiving from the server failed");
        wait(kReadable, idleMs, stoppable);
    }
}

void SchannelStream::sendRaw(const char *data, size_t n, int idleMs, bool stoppable) {
    while (n > 0) {
        int w =
            ::send(sock(plain_->handle()), data, static_cast<int>(std::min<size_t>(n, INT_MAX)), 0);
        if (w > 0) {
            data += w;
            n -= static_cast<size_t>(w);
            continue;
        }
        int error = w < 0 ? ::WSAGetLastError() : 0;
        if (error == WSAEINTR) continue;
        if (error != WSAEWOULDBLOCK) fail("Sending to the server failed");
        wait(kWritable, idleMs, stoppable);
    }
}

bool SchannelStream::flushToken(short *events) {
    while (tokenAt_ < token_.size()) {
        int w = ::send(sock(plain_->handle()), token_.data() + tokenAt_,
                       static_cast<int>(token_.size() - tokenAt_), 0);
        if (w > 0) {
            tokenAt_ += static_cast<size_t>(w);
            continue;
        }
        int error = w < 0 ? ::WSAGetLastError() : 0;
        if (error == WSAEINTR) continue;
        if (error == WSAEWOULDBLOCK) {
            *events = kWritable;
            return false;
        }
        // The connection failed under the handshake: reset, or closed (Wine
        // reports a peer's reset as several codes).
        inOrder_ = false;
        throw SetUpCut("The connection failed during the TLS handshake");
    }
    token_.clear();
    tokenAt_ = 0;
    return true;
}

bool SchannelStream::settingUp(short *events) {
    if (!handshaking_) return false;
    SEC_CHAR *target = const_cast<SEC_CHAR *>(host_.c_str());
    for (;;) {
        if (!flushToken(events)) return true;
        if (shaken_) {
            if (::QueryContextAttributesA(&ctx_, SECPKG_ATTR_STREAM_SIZES, &sizes_) != SEC_E_OK)
                fail("The TLS stream's record sizes are unknown");
            // Nothing of the caller's goes out before this.
            if (!verified_) verify();
            verified_ = true;
            handshaking_ = false;
            shaken_ = false;
            return false;
        }
        if (!started_) {
            OutputToken out;
            ULONG attributes = 0;
            SECURITY_STATUS s = ::InitializeSecurityContextA(context_.credential(), nullptr, target,
                                                             kContextFlags, 0, 0, nullptr, 0, &ctx_,
                                                             &out.desc, &attributes, nullptr);
            if (s != SEC_I_CONTINUE_NEEDED) fail("The TLS handshake could not start: " + hex(s));
            live_ = true;
            started_ = true;
            token_.assign(out.data(), out.data() + out.size());
            needInput_ = true;
            continue;
        }
        if (needInput_ || rawEnd_ == rawAt_) {
            compact();
            if (rawEnd_ == in_.size()) fail("The server's TLS handshake is overlong");
            int room = static_cast<int>(std::min<size_t>(in_.size() - rawEnd_, INT_MAX));
            int r = ::recv(sock(plain_->handle()), in_.data() + rawEnd_, room, 0);
            if (r < 0) {
                int error = ::WSAGetLastError();
                if (error == WSAEINTR) continue;
                if (error == WSAEWOULDBLOCK) {
                    *events = kReadable;
                    return true;
                }
            }
            if (r <= 0) {
                inOrder_ = false;
                throw SetUpCut("The server closed the connection during the TLS handshake");
            }
            rawEnd_ += static_cast<size_t>(r);
            needInput_ = false;
        }
        if (!recordStart(in_.data() + rawAt_, rawEnd_ - rawAt_))
            fail("The server does not answer in TLS");
        SecBuffer inBuffers[2]{};
        inBuffers[0].BufferType = SECBUFFER_TOKEN;
        inBuffers[0].pvBuffer = in_.data() + rawAt_;
        inBuffers[0].cbBuffer = static_cast<unsigned long>(rawEnd_ - rawAt_);
        inBuffers[1].BufferType = SECBUFFER_EMPTY;
        SecBufferDesc inDesc{SECBUFFER_VERSION, 2, inBuffers};
        OutputToken out;
        ULONG attributes = 0;
        SECURITY_STATUS s =
            ::InitializeSecurityContextA(context_.credential(), &ctx_, target, kContextFlags, 0, 0,
                                         &inDesc, 0, nullptr, &out.desc, &attributes, nullptr);
        if (s == SEC_E_INCOMPLETE_MESSAGE) {
            needInput_ = true;
            continue;
        }
        token_.insert(token_.end(), out.data(), out.data() + out.size());
        if (inBuffers[1].BufferType == SECBUFFER_EXTRA && inBuffers[1].cbBuffer > 0)
            rawAt_ = rawEnd_ - inBuffers[1].cbBuffer;
        else
            rawAt_ = rawEnd_;
        compact();
        if (s == SEC_E_OK) {
            shaken_ = true;  // what follows in the buffer, if anything, is data
            continue;
        }
        if (s == SEC_I_INCOMPLETE_CREDENTIALS) continue;  // no client certificate: go on
        if (s != SEC_I_CONTINUE_NEEDED) {
            // The token is the alert that tells the server why; one try.
            if (!token_.empty())
                ::send(sock(plain_->handle()), token_.data(), static_cast<int>(token_.size()), 0);
            fail("The TLS handshake failed: " + hex(s));
        }
        needInput_ = rawEnd_ == rawAt_;
    }
}

void SchannelStream::verify() {
    const CERT_CONTEXT *raw = nullptr;
    if (::QueryContextAttributesA(&ctx_, SECPKG_ATTR_REMOTE_CERT_CONTEXT, &raw) != SEC_E_OK ||
        raw == nullptr)
        fail("The server showed no certificate");
    std::unique_ptr<const CERT_CONTEXT, CertFree> cert(raw);
    auto refuse = [this](CertificateFault fault, const std::string &why) {
        inOrder_ = false;
        throw CertificateRefused(fault, "The server's certificate is refused: " + why);
    };

    // The chain up to a root in the store, for a server's use.
    char serverAuth[] = szOID_PKIX_KP_SERVER_AUTH;
    char *usages[] = {serverAuth};
    CERT_CHAIN_PARA para{};
    para.cbSize = sizeof para;
    para.RequestedUsage.dwType = USAGE_MATCH_TYPE_AND;
    para.RequestedUsage.Usage.cUsageIdentifier = 1;
    para.RequestedUsage.Usage.rgpszUsageIdentifier = usages;
    const CERT_CHAIN_CONTEXT *rawChain = nullptr;
    if (!::CertGetCertificateChain(nullptr, cert.get(), nullptr, cert->hCertStore, &para, 0,
                                   nullptr, &rawChain) ||
        rawChain == nullptr)
        refuse(CertificateFault::Issuer, "its chain cannot be built");
    std::unique_ptr<const CERT_CHAIN_CONTEXT, ChainFree> chain(rawChain);
    DWORD status = chain->TrustStatus.dwErrorStatus;
    if (status & CERT_TRUST_IS_NOT_TIME_VALID)
        refuse(CertificateFault::Validity, "it has expired or is not valid yet");
    if (status != 0)
        refuse(CertificateFault::Issuer,
               "its issuer is not trusted (chain status " + hex(status) + ")");

    // The SSL policy for the name connected to; an address is matched below.
    std::string address = addressBytes(host_);
    std::wstring name = address.empty() ? wide(host_) : std::wstring();
    SSL_EXTRA_CERT_CHAIN_POLICY_PARA ssl{};
    ssl.cbSize = sizeof ssl;
    ssl.dwAuthType = AUTHTYPE_SERVER;
    ssl.pwszServerName = address.empty() ? name.data() : nullptr;
    CERT_CHAIN_POLICY_PARA policy{};
    policy.cbSize = sizeof policy;
    policy.pvExtraPolicyPara = &ssl;
    CERT_CHAIN_POLICY_STATUS verdict{};
    verdict.cbSize = sizeof verdict;
    if (!::CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_SSL, chain.get(), &policy, &verdict))
        refuse(CertificateFault::Issuer, "its chain cannot be checked");
    const auto error = static_cast<unsigned long>(verdict.dwError);
    if (error == static_cast<unsigned long>(CERT_E_CN_NO_MATCH))
        refuse(CertificateFault::Name, "it is for another name");
    if (error == static_cast<unsigned long>(CERT_E_EXPIRED))
        refuse(CertificateFault::Validity, "it has expired or is not valid yet");
    if (error != 0) refuse(CertificateFault::Issuer, "the SSL policy says " + hex(error));
    if (!address.empty() && !namesAddress(cert.get(), address))
        refuse(CertificateFault::Name, "it is not for the address " + host_);
}

SchannelStream::Got SchannelStream::decryptOne() {
    if (!recordStart(in_.data() + rawAt_, rawEnd_ - rawAt_))
        fail("The server sent something else than a TLS record");
    const unsigned char type = static_cast<unsigned char>(in_[rawAt_]);
    SecBuffer buffers[4]{};
    buffers[0].BufferType = SECBUFFER_DATA;
    buffers[0].pvBuffer = in_.data() + rawAt_;
    buffers[0].cbBuffer = static_cast<unsigned long>(rawEnd_ - rawAt_);
    for (int i = 1; i < 4; ++i) buffers[i].BufferType = SECBUFFER_EMPTY;
    SecBufferDesc desc{SECBUFFER_VERSION, 4, buffers};
    SECURITY_STATUS s = ::DecryptMessage(&ctx_, &desc, 0, nullptr);
    if (s == SEC_E_INCOMPLETE_MESSAGE) return Got::More;
    if (s == SEC_I_CONTEXT_EXPIRED) {
        rawAt_ = rawEnd_;
        return Got::End;
    }
    if (s != SEC_E_OK && s != SEC_I_RENEGOTIATE)
        fail("Decrypting the server's data failed: " + hex(s));
    const SecBuffer *data = nullptr, *extra = nullptr;
    for (const SecBuffer &b : buffers) {
        if (b.BufferType == SECBUFFER_DATA) data = &b;
        if (b.BufferType == SECBUFFER_EXTRA) extra = &b;
    }
    rawAt_ = extra != nullptr ? rawEnd_ - extra->cbBuffer : rawEnd_;
    if (s == SEC_I_RENEGOTIATE) {
        // A handshake message after the handshake (a TLS 1.3 session
        // ticket, a key update): Schannel takes it as a continuation.
        handshaking_ = true;
        needInput_ = rawEnd_ == rawAt_;
        handshake(kContinuationMs);
        return Got::Nothing;
    }
    if (data != nullptr && data->cbBuffer > 0) {
        plainAt_ = static_cast<const char *>(data->pvBuffer);
        plainLen_ = data->cbBuffer;
        return Got::Data;
    }
    // An alert that decrypts to nothing is the server's close, as Wine
    // reports close_notify.
    return type == kAlertRecord ? Got::End : Got::Nothing;
}

size_t SchannelStream::readSome(char *data, size_t n, int idleMs) {
    if (!isOpen()) raiseText("The connection is closed");
    if (n == 0) return 0;
    // Looked at before every read too: data that never pauses must not
    // outrun a stop.
    if (stopAsked()) {
        inOrder_ = false;
        throw TransferStopped();
    }
    for (;;) {
        if (plainLen_ > 0) {
            size_t k = std::min(n, plainLen_);
            std::memcpy(data, plainAt_, k);
            plainAt_ += k;
            plainLen_ -= k;
            compact();
            return k;
        }
        if (ended_) return 0;
        Got got = rawEnd_ > rawAt_ ? decryptOne() : Got::More;
        if (got == Got::End) {
            ended_ = true;
            return 0;
        }
        if (got != Got::More) continue;
        if (!receive(idleMs, true)) {
            // The connection ended with no close notification.  The data
            // before the end is sound: an end, marked as cut.
            inOrder_ = false;
            ended_ = true;
            cut_ = true;
            return 0;
        }
    }
}

bool SchannelStream::hasPending() const noexcept {
    if (plainLen_ > 0) return true;
    // A whole record already received: a wait on the socket would not see it.
    size_t have = rawEnd_ - rawAt_;
    if (have < 5) return false;
    const auto *h = reinterpret_cast<const unsigned char *>(in_.data() + rawAt_);
    return have >= 5 + ((size_t{h[3]} << 8) | h[4]);
}

void SchannelStream::writeAll(const char *data, size_t n, int idleMs) {
    if (!isOpen() || sentClose_) raiseText("The connection is closed");
    const size_t record = sizes_.cbHeader + sizes_.cbMaximumMessage + sizes_.cbTrailer;
    if (out_.size() < record * kRecordsPerSend) out_.resize(record * kRecordsPerSend);
    while (n > 0) {
        size_t len = 0;
        for (size_t i = 0; i < kRecordsPerSend && n > 0; ++i) {
            size_t k = std::min<size_t>(n, sizes_.cbMaximumMessage);
            char *at = out_.data() + len;
            std::memcpy(at + sizes_.cbHeader, data, k);
            SecBuffer buffers[4]{};
            buffers[0] = {sizes_.cbHeader, SECBUFFER_STREAM_HEADER, at};
            buffers[1] = {static_cast<unsigned long>(k), SECBUFFER_DATA, at + sizes_.cbHeader};
            buffers[2] = {sizes_.cbTrailer, SECBUFFER_STREAM_TRAILER, at + sizes_.cbHeader + k};
            buffers[3].BufferType = SECBUFFER_EMPTY;
            SecBufferDesc desc{SECBUFFER_VERSION, 4, buffers};
            SECURITY_STATUS s = ::EncryptMessage(&ctx_, 0, &desc, 0);
            if (s != SEC_E_OK) fail("Encrypting the data failed: " + hex(s));
            len += buffers[0].cbBuffer + buffers[1].cbBuffer + buffers[2].cbBuffer;
            data += k;
            n -= k;
        }
        sendRaw(out_.data(), len, idleMs, true);
    }
}

std::vector<char> SchannelStream::shutdownToken() {
    DWORD type = SCHANNEL_SHUTDOWN;
    SecBuffer control{sizeof type, SECBUFFER_TOKEN, &type};
    SecBufferDesc controlDesc{SECBUFFER_VERSION, 1, &control};
    if (::ApplyControlToken(&ctx_, &controlDesc) != SEC_E_OK) return {};
    OutputToken out;
    ULONG attributes = 0;
    SECURITY_STATUS s = ::InitializeSecurityContextA(
        context_.credential(), &ctx_, const_cast<SEC_CHAR *>(host_.c_str()), kContextFlags, 0, 0,
        nullptr, 0, nullptr, &out.desc, &attributes, nullptr);
    if ((s != SEC_E_OK && s != SEC_I_CONTEXT_EXPIRED) || out.size() == 0) return {};
    return std::vector<char>(out.data(), out.data() + out.size());
}

void SchannelStream::finishWrite(int timeoutMs) {
    if (!isOpen() || sentClose_) return;
    // After a stop the server's close is waited for only briefly.
    Deadline deadline(stopAsked() ? std::min(timeoutMs, kStoppedCloseMs) : timeoutMs);
    std::vector<char> token = shutdownToken();
    if (token.empty()) fail("Closing the TLS connection failed");
    sendRaw(token.data(), token.size(), deadline.left(), false);
    sentClose_ = true;
    // Whatever still comes is read and dropped until the server closes; a
    // server that never does holds the upload up for the timeout at most,
    // and its silence costs nothing once our close is out.
    try {
        while (!ended_) {
            plainLen_ = 0;
            compact();
            Got got = rawEnd_ > rawAt_ ? decryptOne() : Got::More;
            if (got == Got::End) break;
            if (got == Got::More && !receive(deadline.left(), false)) break;
        }
    } catch (const InternetError &) {
    }
    ended_ = true;
}

void SchannelStream::close() noexcept {
    if (live_ && inOrder_ && !handshaking_ && !sentClose_ && plain_ && plain_->isOpen()) {
        // One try, without waiting: the notification goes out if the socket
        // takes it at once, and the socket is closed either way.
        try {
            std::vector<char> token = shutdownToken();
            if (!token.empty())
                ::send(sock(plain_->handle()), token.data(), static_cast<int>(token.size()), 0);
        } catch (...) {
        }
        sentClose_ = true;
    }
    if (live_) ::DeleteSecurityContext(&ctx_);
    live_ = false;
    if (plain_) plain_->close();
}

}  // namespace

std::unique_ptr<TlsContext> newTlsContext() { return std::make_unique<SchannelContext>(); }

// Resumption needs nothing of the earlier stream: Schannel finds the
// session by the credential and the target name.
std::unique_ptr<TlsStream> startTlsDeferred(TlsContext &context, std::unique_ptr<Transport> plain,
                                            const std::string &host, TlsStream *resumeFrom) {
    (void)resumeFrom;
    return std::make_unique<SchannelStream>(static_cast<SchannelContext &>(context),
                                            std::move(plain), host);
}

std::unique_ptr<TlsStream> startTls(TlsContext &context, std::unique_ptr<Transport> plain,
                                    const std::string &host, TlsStream *resumeFrom, int timeoutMs) {
    (void)resumeFrom;
    auto stream = std::make_unique<SchannelStream>(static_cast<SchannelContext &>(context),
                                                   std::move(plain), host);
    stream->handshake(timeoutMs);
    return stream;
}

}  // namespace tarvo::platform
