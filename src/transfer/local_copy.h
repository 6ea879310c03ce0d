#pragma once

#include <cstdint>

#include "tarvo.h"

namespace tarvo::transfer {

// Whether a file of length bytes can be moved in chunks of chunkSize with
// 32-bit progress fields: the chunk total (length / chunkSize) and every chunk
// index up to it must fit.  chunkSize is at least 1.
constexpr bool chunkCountFits(uint64_t length, uint32_t chunkSize) {
    return length / chunkSize <= UINT32_MAX;
}

// Copies source to destination in chunks, reporting progress before each
// chunk and one outcome line; 1 when every byte was written.  A source whose
// chunk count does not fit the progress fields is refused before the
// destination is opened.
int32_t LocalCpFile(const char *source, const char *destination, uint32_t chunkSize,
                    StatusCallback callback);

}  // namespace tarvo::transfer
