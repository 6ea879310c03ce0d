// The compress and decompress commands.
// Each returns the command's result after its own outcome line; platform
// failures never leave it (the convention of core/session.h).
#pragma once

#include <cstdint>

#include "tarvo.h"

namespace tarvo::compress {

int32_t compressCommand(const char *source, const char *destination, StatusCallback callback);
int32_t decompressCommand(const char *source, const char *destination, StatusCallback callback);

}  // namespace tarvo::compress
