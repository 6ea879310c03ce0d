// The session record: what the host's TarvoInfo pointer points at.  The
// subsystems work on tarvo::core::Session; only the exports know that the
// host's opaque TarvoInfo is this record.
//
// Error convention of the core and the subsystems: every command returns its
// own result (1/0, a count) and reports its own outcome line through
// core::report.  The platform's failures (FileError, InternetError) are
// caught inside the command, where they become its line, and never leave the
// subsystem; only what no command can answer (memory running out) may reach
// the exports, which turn it into the failure result.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "platform/files/find.h"
#include "platform/internet/internet.h"
#include "tarvo.h"

namespace tarvo::core {

struct Session {
    int32_t mode = 0;
    // Written by iStopTransfer, possibly from another thread; read once per chunk.
    std::atomic<uint32_t> cancel{0};
    std::unique_ptr<platform::InternetSession> internet;
    std::unique_ptr<platform::FtpConnection> ftp;
    std::unique_ptr<platform::FindObject> ftpFind;
    std::unique_ptr<platform::FindObject> localFind;
    StatusCallback callback = nullptr;

    bool local() const { return mode == TARVO_LOCAL_MODE; }
    bool cancelled() const { return cancel.load(std::memory_order_relaxed) == 1; }
};

}  // namespace tarvo::core

// The host's handle names the record by its C name.
struct TarvoInfo : tarvo::core::Session {};
