// The compress and decompress commands.
#pragma once

#include <cstdint>

#include "tarvo.h"

namespace tarvo::compress {

int32_t compressCommand(const char *source, const char *destination, StatusCallback callback);
int32_t decompressCommand(const char *source, const char *destination, StatusCallback callback);

}  // namespace tarvo::compress
