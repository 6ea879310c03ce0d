// Moves one file through the library's FTP transfer and prints the seconds
// from the start of the logon to the end of the transfer, as curl's
// time_total counts (neither counts the QUIT that follows).
//   ftp_bench put|get SERVER USER PASSWORD LOCAL REMOTE CHUNK
// On Windows, TARVO_BENCH_TRUST names a PEM file of a CA that is put into
// the user's root store for the run (and taken out after it), as a user
// who trusts it would have it: Schannel verifies against the store alone.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#ifdef _WIN32
// windows.h first: the others build on it.
// clang-format off
#include <windows.h>
#include <wincrypt.h>
// clang-format on
#endif

#include "tarvo.h"

namespace {

#ifdef _WIN32
// The CA in the current user's root store while the object lives.
class TrustedRoot {
public:
    explicit TrustedRoot(const char *pemFile) {
        std::ifstream in(pemFile, std::ios::binary);
        std::string pem((std::istreambuf_iterator<char>(in)), {});
        DWORD size = 0;
        if (pem.empty() ||
            !::CryptStringToBinaryA(pem.data(), static_cast<DWORD>(pem.size()),
                                    CRYPT_STRING_BASE64HEADER, nullptr, &size, nullptr, nullptr))
            return;
        der_.resize(size);
        ::CryptStringToBinaryA(pem.data(), static_cast<DWORD>(pem.size()),
                               CRYPT_STRING_BASE64HEADER, der_.data(), &size, nullptr, nullptr);
        HCERTSTORE root =
            ::CertOpenStore(CERT_STORE_PROV_SYSTEM_A, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, "ROOT");
        if (root == nullptr) return;
        ::CertAddEncodedCertificateToStore(root, X509_ASN_ENCODING, der_.data(), size,
                                           CERT_STORE_ADD_REPLACE_EXISTING, nullptr);
        ::CertCloseStore(root, 0);
    }
    ~TrustedRoot() {
        if (der_.empty()) return;
        // (Wine removes a certificate only through the registry store.)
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

}  // namespace

int main(int argc, char **argv) {
    if (argc != 8 || (std::strcmp(argv[1], "put") != 0 && std::strcmp(argv[1], "get") != 0)) {
        std::fprintf(stderr, "usage: %s put|get SERVER USER PASSWORD LOCAL REMOTE CHUNK\n",
                     argv[0]);
        return 2;
    }
#ifdef _WIN32
    const char *trust = std::getenv("TARVO_BENCH_TRUST");
    TrustedRoot trusted(trust != nullptr ? trust : "");
#endif
    bool put = std::strcmp(argv[1], "put") == 0;
    uint32_t chunk = static_cast<uint32_t>(std::strtoul(argv[7], nullptr, 10));
    auto start = std::chrono::steady_clock::now();
    TarvoInfo *c = iConnect(0, argv[2], argv[3], argv[4], nullptr);
    if (!c) {
        std::fprintf(stderr, "connect failed\n");
        return 1;
    }
    int ok = put ? iPutFile(c, argv[5], argv[6], chunk) : iGetFile(c, argv[6], argv[5], chunk);
    double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    iDisconnect(c);
    if (!ok) {
        std::fprintf(stderr, "transfer failed\n");
        return 1;
    }
    std::printf("%.4f\n", s);
    return 0;
}
