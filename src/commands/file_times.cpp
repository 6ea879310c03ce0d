#include "commands/file_times.h"

#include <optional>

#include "core/outcome_lines.h"
#include "core/report.h"
#include "platform/files/primitives.h"

namespace tarvo::commands {

namespace l = core::lines;
using core::reportMessage;
using core::Session;

namespace {

int32_t outcome(Session &info, bool ok, const char *line) {
    reportMessage(info.callback, line);
    return ok ? 1 : 0;
}

}  // namespace

int32_t getFileTime(Session &info, const char *name, TarvoFileTime *lastWrite) {
    std::optional<uint64_t> time;
    if (info.local()) {
        uint64_t t = 0;
        if (lastWrite != nullptr && platform::FgetTime(name, &t) == 1) time = t;
    } else if (!info.ftp) {
        return outcome(info, false, l::kGetFileTimeNoFtp);
    } else if (lastWrite != nullptr && name != nullptr) {
        time = info.ftp->fileTime(name);
    }
    const bool local = info.local();
    if (!time)
        return outcome(info, false, local ? l::kGetFileTimeLocalFail : l::kGetFileTimeFtpFail);
    lastWrite->dwLowDateTime = static_cast<uint32_t>(*time);
    lastWrite->dwHighDateTime = static_cast<uint32_t>(*time >> 32);
    return outcome(info, true, local ? l::kGetFileTimeLocalOk : l::kGetFileTimeFtpOk);
}

int32_t setFileTime(Session &info, const char *name, const TarvoFileTime *lastWrite) {
    const uint64_t time =
        lastWrite == nullptr
            ? 0
            : (static_cast<uint64_t>(lastWrite->dwHighDateTime) << 32) | lastWrite->dwLowDateTime;
    if (info.local()) {
        int32_t r = lastWrite != nullptr ? platform::FsetTime(name, time) : 0;
        if (r == 1) return outcome(info, true, l::kSetFileTimeLocalOk);
        return outcome(
            info, false,
            r == platform::kTimeRefused ? l::kSetFileTimeLocalRange : l::kSetFileTimeLocalFail);
    }
    if (!info.ftp) return outcome(info, false, l::kSetFileTimeNoFtp);
    if (lastWrite == nullptr || name == nullptr)
        return outcome(info, false, l::kSetFileTimeFtpFail);
    switch (info.ftp->setFileTime(name, time)) {
        case platform::TimeSetting::Set: return outcome(info, true, l::kSetFileTimeFtpOk);
        case platform::TimeSetting::NotTaken:
            return outcome(info, false, l::kSetFileTimeFtpNotTaken);
        case platform::TimeSetting::OutOfRange:
            return outcome(info, false, l::kSetFileTimeFtpRange);
        case platform::TimeSetting::Unsupported:
            return outcome(info, false, l::kSetFileTimeWinInet);
        default: return outcome(info, false, l::kSetFileTimeFtpFail);
    }
}

}  // namespace tarvo::commands
