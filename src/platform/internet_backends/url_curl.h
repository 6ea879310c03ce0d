// The URL file of the internet facility on POSIX, over libcurl.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/internet/internet.h"

namespace tarvo::platform {

// Opens url (http, https or ftp) with the facility's flags; the request goes
// out at once, and the first of seekEnd, seekStart and read waits for the
// response's headers.  Raises InternetError.
std::unique_ptr<UrlFile> openCurlUrl(const char *url, UrlFlags flags, const std::string &agent);

// How long a connection may take to be made, and how long a transfer may
// stay silent while the caller waits for it, before either ends as a failure.
struct UrlTimeouts {
    std::chrono::milliseconds connect{30000};
    std::chrono::milliseconds silence{60000};
};

// The timeouts in force.  A shipped library always runs with the defaults
// above; one built with TARVO_TEST_HOOKS lets the tests shorten them, to see
// a stalled server end in seconds.
UrlTimeouts urlTimeouts() noexcept;

// The certificates that HTTPS servers are verified against: empty (always,
// in a shipped library) for the system's trust store, or a file of trusted
// certificates, with which the tests see a verified download succeed.
std::string urlTrustFile();

#ifdef TARVO_TEST_HOOKS
void setUrlTimeouts(const UrlTimeouts &timeouts) noexcept;
void setUrlTrustFile(const std::string &path);
#endif

}  // namespace tarvo::platform
