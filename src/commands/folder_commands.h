// Create folder, remove file, set and get the current folder, in both modes;
// and (version 1.1) rename a file or folder and remove a folder.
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

// Version 1.1.  A rename never replaces anything, a folder included.
int32_t renameFile(core::Session &info, const char *from, const char *to);
int32_t removeFolder(core::Session &info, const char *name);

}  // namespace tarvo::commands
