// The last-write time of one file, asked for and set by name (version 1.1),
// in both modes.  Each returns the command's result after its own outcome
// line; platform failures never leave it (the convention of core/session.h).
#pragma once

#include <cstdint>

#include "core/session.h"
#include "tarvo.h"

namespace tarvo::commands {

int32_t getFileTime(core::Session &info, const char *name, TarvoFileTime *lastWrite);
int32_t setFileTime(core::Session &info, const char *name, const TarvoFileTime *lastWrite);

}  // namespace tarvo::commands
