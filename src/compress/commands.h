// The compress and decompress commands.
// Each returns the command's result after its own outcome line; platform
// failures never leave it (the convention of core/session.h).
#pragma once

#include <cstdint>

#include "tarvo.h"

namespace tarvo::compress {

// Bytes read and coded at a time: small enough that reading a block does not
// push the coder's tables out of the nearest caches.
inline constexpr uint32_t kCompressBlockBytes = 128 * 1024;
// Bytes decoded and written at a time, at most: the coder lends them from its
// own window, which gives out no more than a block of it at once.
inline constexpr uint32_t kDecompressBlockBytes = 128 * 1024;

int32_t compressCommand(const char *source, const char *destination, StatusCallback callback,
                        uint32_t blockBytes = kCompressBlockBytes);
int32_t decompressCommand(const char *source, const char *destination, StatusCallback callback,
                          uint32_t blockBytes = kDecompressBlockBytes);

}  // namespace tarvo::compress
