#pragma once

#include <cstdint>

#include "tarvo.h"

namespace tarvo::transfer {

// Copies source to destination in chunks, reporting progress before each
// chunk and one outcome line; 1 when every byte was written.
int32_t LocalCpFile(const char *source, const char *destination, uint32_t chunkSize,
                    StatusCallback callback);

}  // namespace tarvo::transfer
