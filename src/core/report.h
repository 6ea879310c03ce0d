// The one reporting function: every line and progress report goes through it.
#pragma once

#include <cstdint>

#include "tarvo.h"

namespace tarvo::core {

void report(StatusCallback callback, const char *message, int32_t kind, uint32_t current,
            uint32_t total) noexcept;

inline void reportMessage(StatusCallback callback, const char *message) noexcept {
    report(callback, message, StatusMessage, 0, 0);
}

inline void reportProgress(StatusCallback callback, const char *message, uint32_t current,
                           uint32_t total) noexcept {
    report(callback, message, StatusProgress, current, total);
}

}  // namespace tarvo::core
