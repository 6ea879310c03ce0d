// Create folder, remove file, set and get the current folder, in both modes.
#pragma once

#include <cstdint>

#include "tarvo.h"

namespace tarvo::commands {

int32_t createFolder(TarvoInfo &info, const char *name);
int32_t removeFile(TarvoInfo &info, const char *name);
int32_t setCurrentFolder(TarvoInfo &info, const char *name);
uint32_t getCurrentFolder(TarvoInfo &info, char *buffer, uint32_t *length);

}  // namespace tarvo::commands
