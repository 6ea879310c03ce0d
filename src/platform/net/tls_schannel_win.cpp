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
// is unknown), and the SSL policy must pass.  On the chain the engine built,
// whatever its policy says, the library then holds the server to what the
// Linux build's OpenSSL holds it to at security level 2 (the chain engine
// and the SSL policy pass RSA 1024 keys, SHA-1 signatures and `*.test`):
// every key of the chain, the trusted root's included, of 2048 bits or more
// (RSA, DSA, DH) or 224 (EC); every signature but the trusted root's own
// over itself made with SHA-224 or stronger; and the name or address
// matched by OpenSSL's rules (see namesHost), here and not by the policy.
// The checks run in OpenSSL's order, so that a certificate with more than
// one fault is refused with the same line on both builds: the chain and its
// keys and signatures (the issuer's line), the name, then the dates.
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
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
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

// A reader of DER, the certificates' own encoding, for the few fields that
// are checked as they are encoded (the names, RSA-PSS's hash): the Windows
// decoders hand names out as NUL-terminated text, which would hide a NUL
// inside one.  Every length is checked against what is left; a malformed
// element reads as the end.
struct Der {
    const unsigned char *at = nullptr;
    size_t left = 0;

    // The next element: its tag (one byte; longer tags read as malformed)
    // and its contents.
    bool next(unsigned char *tag, Der *contents) {
        if (left < 2 || (at[0] & 0x1f) == 0x1f) return false;
        *tag = at[0];
        size_t length = at[1], head = 2;
        if (length & 0x80) {
            size_t bytes = length & 0x7f;
            if (bytes == 0 || bytes > 4 || left - 2 < bytes) return false;
            length = 0;
            for (size_t i = 0; i < bytes; ++i) length = (length << 8) | at[2 + i];
            head += bytes;
        }
        if (length > left - head) return false;
        *contents = Der{at + head, length};
        at += head + length;
        left -= head + length;
        return true;
    }
    std::string text() const { return std::string(reinterpret_cast<const char *>(at), left); }
};

// The contents of the only element of blob when its tag is tag.
bool derOne(const BYTE *data, DWORD size, unsigned char tag, Der *contents) {
    Der whole{data, size};
    unsigned char got = 0;
    return whole.next(&got, contents) && got == tag && whole.left == 0;
}

void appendUtf8(std::string &out, uint32_t c) {
    if (c < 0x80) {
        out += char(c);
    } else if (c < 0x800) {
        out += char(0xc0 | (c >> 6));
        out += char(0x80 | (c & 0x3f));
    } else if (c < 0x10000) {
        out += char(0xe0 | (c >> 12));
        out += char(0x80 | ((c >> 6) & 0x3f));
        out += char(0x80 | (c & 0x3f));
    } else {
        out += char(0xf0 | ((c >> 18) & 0x07));
        out += char(0x80 | ((c >> 12) & 0x3f));
        out += char(0x80 | ((c >> 6) & 0x3f));
        out += char(0x80 | (c & 0x3f));
    }
}

// A directory string in UTF-8, as OpenSSL converts a common name before it
// compares it: UTF8String as it is, the 8-bit kinds as Latin-1, BMPString
// and UniversalString from their 2- and 4-byte characters.  False for a
// kind that holds no text.
bool directoryText(unsigned char tag, const Der &value, std::string *out) {
    out->clear();
    switch (tag) {
        case 0x0c: *out = value.text(); return true;  // UTF8String
        case 0x12:
        case 0x13:
        case 0x14:
        case 0x16:
        case 0x1a:  // Numeric, Printable, T61, IA5, Visible
            for (size_t i = 0; i < value.left; ++i) appendUtf8(*out, value.at[i]);
            return true;
        case 0x1e:  // BMPString
            if (value.left % 2) return false;
            for (size_t i = 0; i < value.left; i += 2)
                appendUtf8(*out, (uint32_t{value.at[i]} << 8) | value.at[i + 1]);
            return true;
        case 0x1c:  // UniversalString
            if (value.left % 4) return false;
            for (size_t i = 0; i < value.left; i += 4) {
                uint32_t c = (uint32_t{value.at[i]} << 24) | (uint32_t{value.at[i + 1]} << 16) |
                             (uint32_t{value.at[i + 2]} << 8) | value.at[i + 3];
                if (c > 0x10ffff) return false;
                appendUtf8(*out, c);
            }
            return true;
        default: return false;
    }
}

// What a certificate is for: the DNS names and the addresses (4 or 16
// bytes) of its subjectAltName, and the common names of its subject.
struct CertificateNames {
    std::vector<std::string> dns, addresses, common;
};

CertificateNames certificateNames(const CERT_CONTEXT *cert) {
    CertificateNames names;
    const CERT_INFO *info = cert->pCertInfo;
    const CERT_EXTENSION *ext =
        ::CertFindExtension(szOID_SUBJECT_ALT_NAME2, info->cExtension, info->rgExtension);
    Der list;
    if (ext != nullptr && derOne(ext->Value.pbData, ext->Value.cbData, 0x30, &list)) {
        unsigned char tag = 0;
        for (Der entry; list.next(&tag, &entry);) {
            if (tag == 0x82) names.dns.push_back(entry.text());        // [2] dNSName
            if (tag == 0x87) names.addresses.push_back(entry.text());  // [7] iPAddress
        }
    }
    // Name ::= SEQUENCE OF SET OF SEQUENCE { type OID, value }
    static const unsigned char kCommonName[] = {0x55, 0x04, 0x03};  // 2.5.4.3
    Der rdns;
    if (derOne(info->Subject.pbData, info->Subject.cbData, 0x30, &rdns)) {
        unsigned char tag = 0;
        for (Der rdn; rdns.next(&tag, &rdn);) {
            for (Der attribute; rdn.next(&tag, &attribute);) {
                Der type, value;
                unsigned char typeTag = 0, valueTag = 0;
                std::string text;
                if (attribute.next(&typeTag, &type) && typeTag == 0x06 &&
                    type.left == sizeof kCommonName &&
                    std::memcmp(type.at, kCommonName, sizeof kCommonName) == 0 &&
                    attribute.next(&valueTag, &value) && directoryText(valueTag, value, &text))
                    names.common.push_back(text);
            }
        }
    }
    return names;
}

char lowerAscii(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

// Equal but for the case of ASCII letters; a NUL in the pattern never
// matches (a name with one in it is no name).
bool equalNoCase(const char *pattern, const char *subject, size_t n) {
    for (size_t i = 0; i < n; ++i)
        if (pattern[i] == '\0' || lowerAscii(pattern[i]) != lowerAscii(subject[i])) return false;
    return true;
}

bool ldh(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
}

// A wildcard pattern as the library takes one: `*` as the whole left-most
// label, followed by at least two labels of letters, digits and hyphens
// (none empty, none starting or ending with a hyphen).  `*.test` is no
// wildcard (it would cover a whole top-level domain), nor is `x*.a.test`;
// such a pattern is only ever compared as it is written.
bool wildcardPattern(const std::string &p) {
    if (p.size() < 2 || p[0] != '*' || p[1] != '.') return false;
    int dots = 1;
    size_t label = 2;  // where the current label starts
    for (size_t i = 2; i <= p.size(); ++i) {
        if (i < p.size() && p[i] != '.') {
            if (!ldh(p[i]) || (p[i] == '-' && i == label)) return false;
            continue;
        }
        if (i == label || p[i - 1] == '-') return false;  // an empty label, or one ending in '-'
        if (i < p.size()) ++dots;
        label = i + 1;
    }
    return dots >= 2;
}

// The library's rules for a host name against one name of a certificate,
// OpenSSL's (X509_check_host with X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS) on
// both builds: equal but for the case of ASCII letters, or a wildcard
// pattern whose `*` stands for exactly one whole, non-empty label of the
// host name.
bool nameMatches(const std::string &pattern, const std::string &host) {
    bool wildcard = !(host.size() > 1 && host[0] == '.') && wildcardPattern(pattern);
    if (!wildcard)
        return pattern.size() == host.size() &&
               equalNoCase(pattern.data(), host.data(), host.size());
    const size_t suffix = pattern.size() - 1;  // ".a.test"
    if (host.size() <= suffix) return false;   // the label may not be empty
    const size_t label = host.size() - suffix;
    if (!equalNoCase(pattern.data() + 1, host.data() + label, suffix)) return false;
    if (label == 1 && host[0] == '*') return true;
    for (size_t i = 0; i < label; ++i)
        if (!ldh(host[i])) return false;
    return true;
}

// The name connected to against the certificate: its subjectAltName's DNS
// names when it has any, else its subject's common names, as on Linux.
bool namesHost(const CertificateNames &names, const std::string &host) {
    const std::vector<std::string> &patterns = names.dns.empty() ? names.common : names.dns;
    for (const std::string &p : patterns)
        if (nameMatches(p, host)) return true;
    return false;
}

// An address (bytes) against the certificate: only its subjectAltName's
// addresses, never a name, as on Linux.
bool namesAddress(const CertificateNames &names, const std::string &address) {
    return std::find(names.addresses.begin(), names.addresses.end(), address) !=
           names.addresses.end();
}

bool oidIs(const char *oid, const char *what) {
    return oid != nullptr && std::strcmp(oid, what) == 0;
}

// Whether a key is strong enough, as the Linux build weighs it: RSA, DSA
// and DH of 2048 bits or more, EC of 224 bits or more, Ed25519 and Ed448.
// A key of any other kind, or one whose size cannot be told, is refused,
// as OpenSSL refuses a key it cannot weigh.
bool strongKey(const CERT_PUBLIC_KEY_INFO &key, std::string *why) {
    const char *oid = key.Algorithm.pszObjId;
    if (oidIs(oid, "1.3.101.112") || oidIs(oid, "1.3.101.113")) return true;  // Ed25519, Ed448
    DWORD bits = ::CertGetPublicKeyLength(X509_ASN_ENCODING | PKCS_7_ASN_ENCODING,
                                          const_cast<CERT_PUBLIC_KEY_INFO *>(&key));
    DWORD least = 2048;
    if (oidIs(oid, szOID_ECC_PUBLIC_KEY)) {
        least = 224;
        // Wine's crypt32 does not measure EC keys: the point tells the
        // curve's size (04 X Y uncompressed, 02 or 03 X compressed).
        const CRYPT_BIT_BLOB &point = key.PublicKey;
        if (bits == 0 && point.cbData > 1 && point.pbData[0] == 4)
            bits = (point.cbData - 1) / 2 * 8;
        else if (bits == 0 && point.cbData > 1 && (point.pbData[0] == 2 || point.pbData[0] == 3))
            bits = (point.cbData - 1) * 8;
    } else if (!oidIs(oid, szOID_RSA_RSA) && !oidIs(oid, szOID_RSA_SSA_PSS) &&
               !oidIs(oid, szOID_X957_DSA) && !oidIs(oid, szOID_OIWSEC_dsa) &&
               !oidIs(oid, szOID_RSA_DH) && !oidIs(oid, szOID_ANSI_X942_DH)) {
        *why = std::string("a key in its chain is of a kind not accepted (") +
               (oid != nullptr ? oid : "?") + ")";
        return false;
    }
    if (bits >= least) return true;
    *why = "a key in its chain is too weak (" + std::to_string(bits) + " bits, " +
           (oid != nullptr ? oid : "?") + ")";
    return false;
}

// A hash of RSA-PSS's parameters (its DER contents) of 112 bits of
// security or more: the SHA-2 and SHA-3 hashes, 2.16.840.1.101.3.4.2.1 to
// .10.  The parameters' own default is SHA-1.
bool strongPssHash(const CRYPT_OBJID_BLOB &parameters) {
    Der fields, hashField, algorithm, oid;
    unsigned char tag = 0;
    if (!derOne(parameters.pbData, parameters.cbData, 0x30, &fields)) return false;
    if (!fields.next(&tag, &hashField) || tag != 0xa0) return false;  // absent: SHA-1
    if (!hashField.next(&tag, &algorithm) || tag != 0x30) return false;
    if (!algorithm.next(&tag, &oid) || tag != 0x06) return false;
    static const unsigned char kNistHash[] = {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02};
    return oid.left == sizeof kNistHash + 1 &&
           std::memcmp(oid.at, kNistHash, sizeof kNistHash) == 0 && oid.at[sizeof kNistHash] >= 1 &&
           oid.at[sizeof kNistHash] <= 10;
}

// A signature algorithm whose hash has 112 bits of security or more, as
// OpenSSL's security level 2 requires: SHA-224 and stronger with RSA,
// RSA-PSS, DSA and ECDSA, SHA-3, Ed25519 and Ed448.  SHA-1, MD5 (MD2, MD4)
// and any algorithm not known here fail.
bool strongSignature(const CRYPT_ALGORITHM_IDENTIFIER &algorithm) {
    static const char *const kStrong[] = {
        szOID_RSA_SHA256RSA,     szOID_RSA_SHA384RSA,
        szOID_RSA_SHA512RSA,     "1.2.840.113549.1.1.14",
        "1.2.840.113549.1.1.15", "1.2.840.113549.1.1.16",  // SHA-224, SHA-512/224, /256
        "1.2.840.10045.4.3.1",   "1.2.840.10045.4.3.2",
        "1.2.840.10045.4.3.3",
        "1.2.840.10045.4.3.4",                   // ECDSA with SHA-224 to SHA-512
        "1.3.101.112",           "1.3.101.113",  // Ed25519, Ed448
    };
    const char *oid = algorithm.pszObjId;
    if (oid == nullptr) return false;
    for (const char *strong : kStrong)
        if (std::strcmp(oid, strong) == 0) return true;
    if (oidIs(oid, szOID_RSA_SSA_PSS)) return strongPssHash(algorithm.Parameters);
    // 2.16.840.1.101.3.4.3.1 to .16: DSA with SHA-224 to SHA-512, and DSA,
    // ECDSA and RSA with the SHA-3 hashes.
    const char kNist[] = "2.16.840.1.101.3.4.3.";
    if (std::strncmp(oid, kNist, sizeof kNist - 1) != 0) return false;
    const char *n = oid + sizeof kNist - 1;
    char *end = nullptr;
    long arc = std::strtol(n, &end, 10);
    return end != n && *end == '\0' && n[0] != '0' && arc >= 1 && arc <= 16;
}

// Why the chain that the engine built falls short of what the Linux build
// requires, or nothing: every key, the trusted root's included, strong
// enough, and every signature but the trusted root's over itself (the
// last element of the last simple chain) made with a strong hash, both the
// one the certificate's body names and the one it is signed with.
std::string weakness(const CERT_CHAIN_CONTEXT &chain) {
    std::string why;
    for (DWORD c = 0; c < chain.cChain; ++c) {
        const CERT_SIMPLE_CHAIN *simple = chain.rgpChain[c];
        for (DWORD i = 0; i < simple->cElement; ++i) {
            const CERT_CONTEXT *cert = simple->rgpElement[i]->pCertContext;
            if (!strongKey(cert->pCertInfo->SubjectPublicKeyInfo, &why)) return why;
            if (c + 1 == chain.cChain && i + 1 == simple->cElement) continue;  // the root
            bool strong = strongSignature(cert->pCertInfo->SignatureAlgorithm);
            CERT_SIGNED_CONTENT_INFO *signed_ = nullptr;
            DWORD size = 0;
            if (strong && ::CryptDecodeObjectEx(X509_ASN_ENCODING, X509_CERT, cert->pbCertEncoded,
                                                cert->cbCertEncoded, CRYPT_DECODE_ALLOC_FLAG,
                                                nullptr, &signed_, &size)) {
                strong = strongSignature(signed_->SignatureAlgorithm);
                ::LocalFree(signed_);
            } else {
                strong = false;
            }
            if (!strong) {
                const char *oid = cert->pCertInfo->SignatureAlgorithm.pszObjId;
                return std::string("a signature in its chain is too weak (") +
                       (oid != nullptr ? oid : "?") + ")";
            }
        }
    }
    return {};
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
    // Whether the certificates nest in each other's validity is no fault
    // on Linux, and modern Windows no longer reports it.
    const DWORD status = chain->TrustStatus.dwErrorStatus & ~DWORD{CERT_TRUST_IS_NOT_TIME_NESTED};
    const DWORD kTimes = CERT_TRUST_IS_NOT_TIME_VALID;
    if (status & ~kTimes)
        refuse(CertificateFault::Issuer,
               "its issuer is not trusted (chain status " + hex(status) + ")");
    std::string weak = weakness(*chain);
    if (!weak.empty()) refuse(CertificateFault::Issuer, weak);

    // The SSL policy without a name (the name is matched below, by the
    // library's rules): a certificate meant for servers, and so on.
    SSL_EXTRA_CERT_CHAIN_POLICY_PARA ssl{};
    ssl.cbSize = sizeof ssl;
    ssl.dwAuthType = AUTHTYPE_SERVER;
    ssl.pwszServerName = nullptr;
    CERT_CHAIN_POLICY_PARA policy{};
    policy.cbSize = sizeof policy;
    policy.pvExtraPolicyPara = &ssl;
    CERT_CHAIN_POLICY_STATUS verdict{};
    verdict.cbSize = sizeof verdict;
    if (!::CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_SSL, chain.get(), &policy, &verdict))
        refuse(CertificateFault::Issuer, "its chain cannot be checked");
    const auto error = static_cast<unsigned long>(verdict.dwError);
    const bool expired = error == static_cast<unsigned long>(CERT_E_EXPIRED);
    if (error != 0 && !expired)
        refuse(CertificateFault::Issuer, "the SSL policy says " + hex(error));

    const CertificateNames names = certificateNames(cert.get());
    const std::string address = addressBytes(host_);
    if (address.empty() && !namesHost(names, host_))
        refuse(CertificateFault::Name, "it is for another name");
    if (!address.empty() && !namesAddress(names, address))
        refuse(CertificateFault::Name, "it is not for the address " + host_);
    if ((status & kTimes) || expired)
        refuse(CertificateFault::Validity, "it has expired or is not valid yet");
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
