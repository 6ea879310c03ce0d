#include "core/connection.h"

#include <new>

#include "core/outcome_lines.h"
#include "core/report.h"

namespace tarvo::core {

namespace {

// A certificate that did not verify has a line of its own: unlike a refused
// logon, it may mean that someone stands between the host and the server.
const char *certificateLine(platform::CertificateFault fault) noexcept {
    switch (fault) {
        case platform::CertificateFault::Name: return lines::kConnectCertificateName;
        case platform::CertificateFault::Validity: return lines::kConnectCertificateValidity;
        case platform::CertificateFault::Issuer: break;
    }
    return lines::kConnectCertificateIssuer;
}

}  // namespace

TarvoInfo *connect(int32_t mode, const char *server, const char *user, const char *password,
                   StatusCallback callback) noexcept {
    auto *info = new (std::nothrow) TarvoInfo;
    if (info == nullptr) {
        reportMessage(callback, lines::kConnectNoRecord);
        return nullptr;
    }
    info->mode = mode;
    info->callback = callback;
    if (info->local()) {
        reportMessage(callback, lines::kConnectOk);
        return info;
    }

    auto internet = platform::createInternetSession("Tarvo");
    if (!internet) {
        reportMessage(callback, lines::kConnectNoSession);
        delete info;
        return nullptr;
    }
    std::unique_ptr<platform::FtpConnection> ftp;
    const char *failure = lines::kConnectNoFtp;
    try {
        ftp = internet->openFtp(server, user, password, 0, false);
    } catch (const platform::CertificateRefused &e) {
        failure = certificateLine(e.fault());
    } catch (...) {
        // An InternetError, or memory running out: either way this command's
        // line below is the whole report, and connect raises nothing.
    }
    if (!ftp) {
        reportMessage(callback, failure);
        internet->close();
        delete info;
        return nullptr;
    }
    info->internet = std::move(internet);
    info->ftp = std::move(ftp);
    reportMessage(callback, lines::kConnectOk);
    return info;
}

void disconnect(TarvoInfo &info) noexcept {
    // Find objects before the connection they search on, the connection
    // before the session it belongs to.
    info.localFind.reset();
    info.ftpFind.reset();
    if (info.ftp) {
        info.ftp->close();
        info.ftp.reset();
    }
    if (info.internet) {
        info.internet->close();
        info.internet.reset();
    }
    reportMessage(info.callback, lines::kDisconnectOk);
    delete &info;
}

}  // namespace tarvo::core
