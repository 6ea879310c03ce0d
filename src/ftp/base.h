// What every part of the FTP client builds on: the platform layer's
// interfaces, errors and byte streams, by their plain names, and the one way
// the client fails.
#pragma once

#include <string>

#include "platform/internet/internet.h"
#include "platform/net/transport.h"

namespace tarvo::ftp {

using namespace tarvo::platform;

[[noreturn]] inline void raise(const std::string &text) { throw InternetError(text); }

}  // namespace tarvo::ftp
