// The compress and decompress commands.
// Each returns the command's result after its own outcome line; platform
// failures never leave it (the convention of core/session.h).
#pragma once

#include <cstdint>

#include "tarvo.h"

namespace tarvo::compress {

// Bytes read and coded, or decoded and written, at a time.
inline constexpr uint32_t kBlockBytes = 1024 * 1024;

int32_t compressCommand(const char *source, const char *destination, StatusCallback callback,
                        uint32_t blockBytes = kBlockBytes);
int32_t decompressCommand(const char *source, const char *destination, StatusCallback callback,
                          uint32_t blockBytes = kBlockBytes);

}  // namespace tarvo::compress
