// The enumeration commands over the record's find objects.
// Each returns the command's result after its own outcome line; platform
// failures never leave it (the convention of core/session.h).
#pragma once

#include <cstdint>

#include "core/session.h"
#include "tarvo.h"

namespace tarvo::find {

int32_t findFile(core::Session &info, const char *pattern);
int32_t findNextFile(core::Session &info);
int32_t getFileName(core::Session &info, char *buffer);
int32_t getFilePath(core::Session &info, char *buffer);
int32_t getRoot(core::Session &info, char *buffer);

enum class TimeKind { Creation, LastAccess, LastWrite };
int32_t getTime(core::Session &info, TimeKind kind, TarvoFileTime *time);
uint32_t getLength(core::Session &info);
// Version 1.1: the upper 32 bits of the current entry's size, with its line.
uint32_t getLengthHigh(core::Session &info);
int32_t isFolder(core::Session &info);

}  // namespace tarvo::find
