#include "core/connection.h"

#include <new>

#include "core/outcome_lines.h"
#include "core/report.h"

namespace tarvo::core {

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
    try {
        ftp = internet->openFtp(server, user, password, 0, false);
    } catch (...) {
        // An InternetError, or memory running out: either way this command's
        // line below is the whole report, and connect raises nothing.
    }
    if (!ftp) {
        reportMessage(callback, lines::kConnectNoFtp);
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
