// Placeholder until the URL file lands: every open fails cleanly.
#include "platform/url_curl.h"

namespace tarvo::platform {

std::unique_ptr<UrlFile> openCurlUrl(const char *, uint32_t, const std::string &) {
    throw InternetError("URL download is not available in this build");
}

}  // namespace tarvo::platform
