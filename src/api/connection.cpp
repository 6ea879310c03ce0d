/*
 * Builds the heap record behind a host's connection and takes it down again. In the local mode
 * connect stops before making any network object. Otherwise the record takes over the session and
 * the FTP connection only once both exist, and disconnect releases them in reverse order before
 * freeing the record.
 */
#include "api/connection.h"

#include <new>

#include "api/record.h"
#include "api/report.h"

namespace tarvo::api {

TarvoInfo *connect(int32_t mode, const char *server, const char *user, const char *password,
                   StatusCallback callback) noexcept {
    auto *info = new (std::nothrow) TarvoInfo;
    if (info == nullptr) {
        reportMessage(callback, "iConnect: TarvoInfo *p=NULL: Neuspesno konektovanje na server.");
        return nullptr;
    }
    info->mode = mode;
    info->callback = callback;
    if (info->local()) {
        reportMessage(callback, "iConnect: Uspesno konektovanje na server.");
        return info;
    }

    auto session = platform::createInternetSession("Tarvo");
    if (!session) {
        reportMessage(callback, "iConnect: iSession=NULL: Neuspesno konektovanje na server.");
        delete info;
        return nullptr;
    }
    // Declared outside the try so that a throw and a null return end in the same check below.
    std::unique_ptr<platform::FtpConnection> ftp;
    try {
        ftp = session->openFtp(server, user, password, 0, false);
    } catch (...) {
        // the failure is released here; ftp stays null
    }
    if (!ftp) {
        reportMessage(callback, "iConnect: FPP=NULL: Neuspesno konektovanje na server.");
        // The session is still a local variable here, so deleting the record would not close it.
        session->close();
        delete info;
        return nullptr;
    }
    info->session = std::move(session);
    info->ftp = std::move(ftp);
    reportMessage(callback, "iConnect: Uspesno konektovanje na server.");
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
    if (info.session) {
        info.session->close();
        info.session.reset();
    }
    reportMessage(info.callback, "iDisconnect: Uspesno diskonektovanje sa servera.");
    // The report above reads the callback from the record, so it must come before this delete.
    delete &info;
}

}  // namespace tarvo::api
