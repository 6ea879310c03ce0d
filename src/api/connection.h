/*
 * Makes and ends connections: disconnect frees the record that connect returned.
 */
#pragma once

#include "tarvo.h"

namespace tarvo::api {

TarvoInfo *connect(int32_t mode, const char *server, const char *user, const char *password,
                   StatusCallback callback) noexcept;
void disconnect(TarvoInfo &info) noexcept;

}  // namespace tarvo::api
