#include "find/find_commands.h"

#include <cstring>

#include "core/outcome_lines.h"
#include "core/report.h"
#include "platform/files/local_find.h"

namespace tarvo::find {

namespace {

// The find object that serves the record's mode, or null when it (or, in the
// FTP mode, the connection) is missing.
platform::FindObject *finder(core::Session &info) {
    // The pointer is borrowed from the session. A new local search destroys the object, so it is
    // fetched afresh for each command.
    if (info.local()) return info.localFind.get();
    if (!info.ftp) return nullptr;
    return info.ftpFind.get();
}

// The room the host gives each text, its zero included.  The find objects
// never hold a longer text; the check here keeps any slip from writing past
// the host's buffer.
struct Room {
    size_t name, root, path;
};
constexpr Room kLocalRoom{platform::kMaxLocalName + 1, platform::kMaxLocalRoot + 1,
                          platform::kMaxLocalPath + 1};
constexpr Room kFtpRoom{260, 2048, 2308};

const Room &room(const core::Session &info) { return info.local() ? kLocalRoom : kFtpRoom; }

int32_t copyText(const std::string &text, char *buffer, size_t capacity) {
    // A text that does not fit is refused whole and the buffer stays untouched: with room for 260,
    // 259 characters pass and 260 do not.
    if (buffer == nullptr || text.size() >= capacity) return 0;
    std::memcpy(buffer, text.c_str(), text.size() + 1);
    return 1;
}

}  // namespace

int32_t findFile(core::Session &info, const char *pattern) {
    if (info.local()) {
        // If creation then fails, the session holds no local search and later commands return 0.
        info.localFind.reset();  // ends the previous search
        info.localFind = platform::createLocalFind();
        if (!info.localFind) return 0;
        return info.localFind->findFirst(pattern) ? 1 : 0;
    }
    if (!info.ftp) return 0;
    // Unlike the local one, the FTP object is kept and reused by later searches.
    if (!info.ftpFind) {
        info.ftpFind = info.ftp->createFind();
        if (!info.ftpFind) {
            core::reportMessage(info.callback, core::lines::kFindNoFtpFind);
            return 0;
        }
    }
    if (info.ftpFind->findFirst(pattern)) return 1;
    // A search that merely matches nothing returns 0 without a message.
    if (info.ftpFind->listingFailed())
        core::reportMessage(info.callback, core::lines::kFindListingFailed);
    return 0;
}

int32_t findNextFile(core::Session &info) {
    platform::FindObject *f = finder(info);
    return f && f->findNext() ? 1 : 0;
}

int32_t getFileName(core::Session &info, char *buffer) {
    platform::FindObject *f = finder(info);
    if (!f) return 0;
    const platform::FindEntry *e = f->current();
    // With no current entry this copies an empty text and still returns 1, where getTime returns
    // 0.
    return copyText(e ? e->name : std::string(), buffer, room(info).name);
}

int32_t getFilePath(core::Session &info, char *buffer) {
    platform::FindObject *f = finder(info);
    return f ? copyText(f->filePath(), buffer, room(info).path) : 0;
}

int32_t getRoot(core::Session &info, char *buffer) {
    platform::FindObject *f = finder(info);
    return f ? copyText(f->root(), buffer, room(info).root) : 0;
}

int32_t getTime(core::Session &info, TimeKind kind, TarvoFileTime *time) {
    platform::FindObject *f = finder(info);
    if (!f || time == nullptr) return 0;
    const platform::FindEntry *e = f->current();
    if (!e) return 0;
    uint64_t t = kind == TimeKind::Creation     ? e->creationTime
                 : kind == TimeKind::LastAccess ? e->lastAccessTime
                                                : e->lastWriteTime;
    // The 64-bit time is split in two: 0x123456789 gives low 0x23456789 and high 1.
    time->dwLowDateTime = static_cast<uint32_t>(t);
    time->dwHighDateTime = static_cast<uint32_t>(t >> 32);
    return 1;
}

uint32_t getLength(core::Session &info) {
    platform::FindObject *f = finder(info);
    const platform::FindEntry *e = f ? f->current() : nullptr;
    // An empty file and a missing entry both give 0.
    return e ? static_cast<uint32_t>(e->size) : 0;
}

uint32_t getLengthHigh(core::Session &info) {
    platform::FindObject *f = finder(info);
    const platform::FindEntry *e = f ? f->current() : nullptr;
    core::reportMessage(info.callback,
                        e ? core::lines::kGetLengthHighOk : core::lines::kGetLengthHighNoEntry);
    return e ? static_cast<uint32_t>(e->size >> 32) : 0;
}

int32_t isFolder(core::Session &info) {
    platform::FindObject *f = finder(info);
    const platform::FindEntry *e = f ? f->current() : nullptr;
    return e && (e->attributes & platform::kAttributeFolder) ? 1 : 0;
}

}  // namespace tarvo::find
