// The TLS tests' certificates: fresh test CAs and server certificates
// (tests/servers/tls_certs.py, through the launcher under Wine), made once
// per test process, with the CAs trusted the way a user would trust them:
// through SSL_CERT_FILE on Linux, in the user's root store of the Windows
// certificate store on Windows (and taken out again at the process's end).
#pragma once

#ifdef _WIN32
// windows.h first: the others build on it.
// clang-format off
#include <windows.h>
#include <wincrypt.h>
// clang-format on
#endif

#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/files.h"
#include "support/server.h"

namespace tarvo::test {

#ifdef _WIN32
// The test CA in the user's root store of the Windows certificate store, as
// a user who trusts it would have it, while the object lives.  (Wine keeps
// the store in the prefix; the registry store is the one a removal reaches.)
class TrustedRoot {
public:
    explicit TrustedRoot(const std::string &pem) {
        DWORD size = 0;
        if (!::CryptStringToBinaryA(pem.data(), static_cast<DWORD>(pem.size()),
                                    CRYPT_STRING_BASE64HEADER, nullptr, &size, nullptr, nullptr))
            throw std::runtime_error("the CA is no PEM certificate");
        der_.resize(size);
        ::CryptStringToBinaryA(pem.data(), static_cast<DWORD>(pem.size()),
                               CRYPT_STRING_BASE64HEADER, der_.data(), &size, nullptr, nullptr);
        HCERTSTORE root =
            ::CertOpenStore(CERT_STORE_PROV_SYSTEM_A, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, "ROOT");
        if (root == nullptr ||
            !::CertAddEncodedCertificateToStore(root, X509_ASN_ENCODING, der_.data(), size,
                                                CERT_STORE_ADD_REPLACE_EXISTING, nullptr))
            throw std::runtime_error("the CA cannot be trusted");
        ::CertCloseStore(root, 0);
    }
    ~TrustedRoot() {
        HCERTSTORE root = ::CertOpenStore(CERT_STORE_PROV_SYSTEM_REGISTRY_A, 0, 0,
                                          CERT_SYSTEM_STORE_CURRENT_USER, "ROOT");
        if (root == nullptr) return;
        const CERT_CONTEXT *mine = ::CertCreateCertificateContext(X509_ASN_ENCODING, der_.data(),
                                                                  static_cast<DWORD>(der_.size()));
        if (mine != nullptr) {
            if (const CERT_CONTEXT *found = ::CertFindCertificateInStore(
                    root, X509_ASN_ENCODING, 0, CERT_FIND_EXISTING, mine, nullptr))
                ::CertDeleteCertificateFromStore(found);
            ::CertFreeCertificateContext(mine);
        }
        ::CertCloseStore(root, 0);
    }
    TrustedRoot(const TrustedRoot &) = delete;
    TrustedRoot &operator=(const TrustedRoot &) = delete;

private:
    std::vector<BYTE> der_;
};
#endif

// Each certificate of a PEM file, in its PEM form.
inline std::vector<std::string> pemBlocks(const std::string &pem) {
    const std::string end = "-----END CERTIFICATE-----";
    std::vector<std::string> blocks;
    for (size_t at = 0;;) {
        size_t begin = pem.find("-----BEGIN CERTIFICATE-----", at);
        size_t stop = pem.find(end, begin);
        if (begin == std::string::npos || stop == std::string::npos) return blocks;
        at = stop + end.size();
        blocks.push_back(pem.substr(begin, at - begin));
    }
}

// The test CAs and certificates, made once per test process; the CAs (all
// of ca.pem) become the trust store of the library's TLS connections.
struct Certificates {
    TempDir dir;
#ifdef _WIN32
    std::vector<std::unique_ptr<TrustedRoot>> trusted;
#endif
    Certificates() {
        if (runHelper({systemPython(), serversDir() + "/tls_certs.py", dir.path().string()}) != 0)
            throw std::runtime_error("tls_certs.py failed");
#ifdef _WIN32
        for (const std::string &ca : pemBlocks(readFile(dir / "ca.pem")))
            trusted.push_back(std::make_unique<TrustedRoot>(ca));
        if (trusted.empty()) throw std::runtime_error("ca.pem holds no certificate");
#else
        ::setenv("SSL_CERT_FILE", (dir / "ca.pem").c_str(), 1);
        ::unsetenv("SSL_CERT_DIR");
#endif
    }
    std::string cert(const std::string &stem) const { return dir / (stem + ".pem"); }
    std::string key(const std::string &stem) const { return dir / (stem + ".key"); }
};

inline Certificates &certificates() {
    static Certificates c;
    return c;
}

}  // namespace tarvo::test
