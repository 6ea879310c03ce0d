#include "commands/folder_commands.h"

#include "core/outcome_lines.h"
#include "core/report.h"
#include "platform/files/primitives.h"

namespace tarvo::commands {

using core::reportMessage;
using core::Session;
using platform::Fchdir;
using platform::FcreatDir;
using platform::Fdelete;
using platform::FgetDir;
using platform::FremoveDir;
using platform::Frename;

namespace {

// The outcome lines of one of the three yes-or-no commands.
struct Lines {
    // The commands fill these by position and all have the same type, so a swapped pair would
    // compile and report the wrong text.
    const char *localOk, *localFail, *ftpOk, *ftpFail, *ftpMissing;
};

// local gives a number, where anything but 0 is success, and ftp gives a bool; both are brought to
// 1 or 0.
template <class Local, class Ftp>
int32_t simpleCommand(Session &info, const Lines &lines, Local local, Ftp ftp) {
    if (info.local()) {
        bool ok = local() != 0;
        reportMessage(info.callback, ok ? lines.localOk : lines.localFail);
        return ok ? 1 : 0;
    }
    // Must come before ftp is called, which dereferences the connection.
    if (!info.ftp) {
        reportMessage(info.callback, lines.ftpMissing);
        return 0;
    }
    bool ok = ftp(*info.ftp);
    reportMessage(info.callback, ok ? lines.ftpOk : lines.ftpFail);
    return ok ? 1 : 0;
}

}  // namespace

int32_t createFolder(Session &info, const char *name) {
    static constexpr Lines lines{core::lines::kCreateFolderLocalOk,
                                 core::lines::kCreateFolderLocalFail,
                                 core::lines::kCreateFolderFtpOk, core::lines::kCreateFolderFtpFail,
                                 core::lines::kCreateFolderNoFtp};
    return simpleCommand(
        info, lines, [&] { return FcreatDir(name); },
        [&](platform::FtpConnection &ftp) { return ftp.createDirectory(name); });
}

int32_t removeFile(Session &info, const char *name) {
    static constexpr Lines lines{core::lines::kRemoveFileLocalOk, core::lines::kRemoveFileLocalFail,
                                 core::lines::kRemoveFileFtpOk, core::lines::kRemoveFileFtpFail,
                                 core::lines::kRemoveFileNoFtp};
    return simpleCommand(
        info, lines, [&] { return Fdelete(name); },
        [&](platform::FtpConnection &ftp) { return ftp.removeFile(name); });
}

int32_t setCurrentFolder(Session &info, const char *name) {
    // The FTP failure line is passed twice: a missing connection and a refused change read the
    // same to the host.
    static constexpr Lines lines{
        core::lines::kSetCurrentFolderLocalOk, core::lines::kSetCurrentFolderLocalFail,
        core::lines::kSetCurrentFolderFtpOk, core::lines::kSetCurrentFolderFtpFail,
        core::lines::kSetCurrentFolderFtpFail};
    return simpleCommand(
        info, lines, [&] { return Fchdir(name); },
        [&](platform::FtpConnection &ftp) { return ftp.setCurrentDirectory(name); });
}

// For example, *length = 260 offers 260 bytes; if FgetDir gives 12, both *length and the result
// become 12. A local failure sets *length to 0, so a caller must store the buffer's size again
// before a retry.
uint32_t getCurrentFolder(Session &info, char *buffer, uint32_t *length) {
    static constexpr const char *ftpFail = core::lines::kGetCurrentFolderFtpFail;
    if (info.local()) {
        // A null length pointer offers a buffer of no bytes.
        uint32_t n = FgetDir(buffer, length ? *length : 0);
        if (length) *length = n;
        reportMessage(info.callback, n != 0 ? core::lines::kGetCurrentFolderLocalOk
                                            : core::lines::kGetCurrentFolderLocalFail);
        return n;
    }
    // Here both pointers are required, since the result is read back through length.
    if (!info.ftp || length == nullptr || buffer == nullptr) {
        reportMessage(info.callback, ftpFail);
        return 0;
    }
    if (!info.ftp->currentDirectory(buffer, length)) {
        reportMessage(info.callback, ftpFail);
        return 0;
    }
    reportMessage(info.callback, core::lines::kGetCurrentFolderFtpOk);
    return *length;
}

int32_t renameFile(Session &info, const char *from, const char *to) {
    namespace l = core::lines;
    const char *line;
    bool ok = false;
    if (info.local()) {
        int32_t r = Frename(from, to);
        ok = r == 1;
        line = ok                          ? l::kRenameFileLocalOk
               : r == platform::kNameTaken ? l::kRenameFileLocalTaken
                                           : l::kRenameFileLocalFail;
    } else if (!info.ftp) {
        line = l::kRenameFileNoFtp;
    } else {
        switch (info.ftp->rename(from, to)) {
            case platform::Renaming::Renamed:
                ok = true;
                line = l::kRenameFileFtpOk;
                break;
            case platform::Renaming::Taken: line = l::kRenameFileFtpTaken; break;
            case platform::Renaming::Unchecked: line = l::kRenameFileFtpUnchecked; break;
            default: line = l::kRenameFileFtpFail;
        }
    }
    reportMessage(info.callback, line);
    return ok ? 1 : 0;
}

int32_t removeFolder(Session &info, const char *name) {
    static constexpr Lines lines{core::lines::kRemoveFolderLocalOk,
                                 core::lines::kRemoveFolderLocalFail,
                                 core::lines::kRemoveFolderFtpOk, core::lines::kRemoveFolderFtpFail,
                                 core::lines::kRemoveFolderNoFtp};
    return simpleCommand(
        info, lines, [&] { return FremoveDir(name); },
        [&](platform::FtpConnection &ftp) { return ftp.removeDirectory(name); });
}

}  // namespace tarvo::commands
