/*
 * Forwards each status report to the host's callback, or drops it when null.
 */
#include "core/report.h"

namespace tarvo::core {

void report(StatusCallback callback, const char *message, int32_t kind, uint32_t current,
            uint32_t total) noexcept {
    if (callback != nullptr) callback(message, kind, current, total);
}

}  // namespace tarvo::core
