// Connect and disconnect: the making and the ending of a session record.
#pragma once

#include "core/session.h"
#include "tarvo.h"

namespace tarvo::core {

// The new record, or null after the failure's line.  Raises nothing.
TarvoInfo *connect(int32_t mode, const char *server, const char *user, const char *password,
                   StatusCallback callback) noexcept;
// Releases everything the record holds, reports, and deletes the record.
void disconnect(TarvoInfo &info) noexcept;

}  // namespace tarvo::core
