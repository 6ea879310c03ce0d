// Create folder, remove file, set and get the current folder, in both modes.
// Each returns the command's result after its own outcome line; platform
// failures never leave it (the convention of core/session.h).
#pragma once

#include <cstdint>

#include "core/session.h"
#include "tarvo.h"

namespace tarvo::commands {

int32_t createFolder(core::Session &info, const char *name);
int32_t removeFile(core::Session &info, const char *name);
int32_t setCurrentFolder(core::Session &info, const char *name);
uint32_t getCurrentFolder(core::Session &info, char *buffer, uint32_t *length);

}  // namespace tarvo::commands
