#include "commands/folder_commands.h"

#include "api/record.h"
#include "api/report.h"
#include "commands/primitives.h"

namespace tarvo::commands {

namespace {

// The outcome lines of one of the three yes-or-no commands.
struct Lines {
    const char *localOk, *localFail, *ftpOk, *ftpFail, *ftpMissing;
};

template <class Local, class Ftp>
int32_t simpleCommand(TarvoInfo &info, const Lines &lines, Local local, Ftp ftp) {
    if (info.local()) {
        bool ok = local() != 0;
        reportMessage(info.callback, ok ? lines.localOk : lines.localFail);
        return ok ? 1 : 0;
    }
    if (!info.ftp) {
        reportMessage(info.callback, lines.ftpMissing);
        return 0;
    }
    bool ok = ftp(*info.ftp);
    reportMessage(info.callback, ok ? lines.ftpOk : lines.ftpFail);
    return ok ? 1 : 0;
}

}  // namespace

int32_t createFolder(TarvoInfo &info, const char *name) {
    static constexpr Lines lines{
        "iCreateFolder: FcreatDir: Uspesno napravlen folder na serveru.",
        "iCreateFolder: FcreatDir: Neuspesno krteiranje foldera na serveru.",
        "iCreateFolder: FTP->CreateDirectory: Uspesno napravlen folder na serveru.",
        "iCreateFolder: FTP->CreateDirectory=false: Neuspesno krteiranje foldera na serveru.",
        "iCreateFolder: iFtp=NULL: Neuspesno krteiranje foldera na serveru."};
    return simpleCommand(
        info, lines, [&] { return FcreatDir(name); },
        [&](platform::FtpConnection &ftp) { return ftp.createDirectory(name); });
}

int32_t removeFile(TarvoInfo &info, const char *name) {
    static constexpr Lines lines{"iRemoveFile: Fdelete: Uspesno izbrisan fajl na serveru.",
                                 "iRemoveFile: Fdelete: Neuspesno izbrisan fajl na serveru.",
                                 "iRemoveFile: FTP->Remove: Uspesno izbrisan fajl na serveru.",
                                 "iRemoveFile: FTP->Remove: Neuspesno izbrisan fajl na serveru.",
                                 "iRemoveFile: FTP=NULL: Neuspesno izbrisan fajl na serveru."};
    return simpleCommand(
        info, lines, [&] { return Fdelete(name); },
        [&](platform::FtpConnection &ftp) { return ftp.removeFile(name); });
}

int32_t setCurrentFolder(TarvoInfo &info, const char *name) {
    static constexpr const char *ftpFail =
        "iSetCurrentFolder: FTP->SetCurrentDirectory: Neuspesno promenjen direktorijum na "
        "serveru.";
    static constexpr Lines lines{
        "iSetCurrentFolder: Fchdir: Uspesno promenjen direktorijum.",
        "iSetCurrentFolder: Fchdir: Neuspesno promenjen direktorijum.",
        "iSetCurrentFolder: FTP->SetCurrentDirectory: Uspesno promenjen direktorijum na serveru.",
        ftpFail, ftpFail};
    return simpleCommand(
        info, lines, [&] { return Fchdir(name); },
        [&](platform::FtpConnection &ftp) { return ftp.setCurrentDirectory(name); });
}

uint32_t getCurrentFolder(TarvoInfo &info, char *buffer, uint32_t *length) {
    static constexpr const char *ftpFail =
        "iGetCurrentFolder: FTP->GetCurrentDirectory: Neuspesno uzet naziv foldera.";
    if (info.local()) {
        // A null length pointer offers a buffer of no bytes.
        uint32_t n = FgetDir(buffer, length ? *length : 0);
        if (length) *length = n;
        reportMessage(info.callback,
                      n != 0 ? "iGetCurrentFolder: FgetDir: Uspesno uzet naziv foldera."
                             : "iGetCurrentFolder: FgetDir: Neuspesno uzet naziv foldera.");
        return n;
    }
    if (!info.ftp || length == nullptr || buffer == nullptr) {
        reportMessage(info.callback, ftpFail);
        return 0;
    }
    if (!info.ftp->currentDirectory(buffer, length)) {
        reportMessage(info.callback, ftpFail);
        return 0;
    }
    reportMessage(info.callback,
                  "iGetCurrentFolder: FTP->GetCurrentDirectory: Uspesno uzet naziv foldera.");
    return *length;
}

}  // namespace tarvo::commands
