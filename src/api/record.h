// The connection record behind the host's TarvoInfo pointer.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "platform/find.h"
#include "platform/internet.h"
#include "tarvo.h"

struct TarvoInfo {
    int32_t mode = 0;
    // Written by iStopTransfer, possibly from another thread; read once per chunk.
    std::atomic<uint32_t> cancel{0};
    std::unique_ptr<tarvo::platform::InternetSession> session;
    std::unique_ptr<tarvo::platform::FtpConnection> ftp;
    std::unique_ptr<tarvo::platform::FindObject> ftpFind;
    std::unique_ptr<tarvo::platform::FindObject> localFind;
    StatusCallback callback = nullptr;

    bool local() const { return mode == TARVO_LOCAL_MODE; }
    bool cancelled() const { return cancel.load(std::memory_order_relaxed) == 1; }
};
