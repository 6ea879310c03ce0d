// The URL file of the internet facility on POSIX, over libcurl.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/internet.h"

namespace tarvo::platform {

// Opens url (http, https or ftp) with the facility's flags; raises InternetError.
std::unique_ptr<UrlFile> openCurlUrl(const char *url, uint32_t flags, const std::string &agent);

}  // namespace tarvo::platform
