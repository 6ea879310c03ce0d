// Placeholder until the container and its coders land.
#include "compress/commands.h"

namespace tarvo::compress {

int32_t compressCommand(const char *, const char *, StatusCallback) { return 0; }
int32_t decompressCommand(const char *, const char *, StatusCallback) { return 0; }

}  // namespace tarvo::compress
