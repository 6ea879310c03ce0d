// The enumeration commands over the record's find objects.
#pragma once

#include <cstdint>

#include "tarvo.h"

namespace tarvo::find {

int32_t findFile(TarvoInfo &info, const char *pattern);
int32_t findNextFile(TarvoInfo &info);
int32_t getFileName(TarvoInfo &info, char *buffer);
int32_t getFilePath(TarvoInfo &info, char *buffer);
int32_t getRoot(TarvoInfo &info, char *buffer);

enum class TimeKind { Creation, LastAccess, LastWrite };
int32_t getTime(TarvoInfo &info, TimeKind kind, TarvoFileTime *time);
uint32_t getLength(TarvoInfo &info);
int32_t isFolder(TarvoInfo &info);

}  // namespace tarvo::find
