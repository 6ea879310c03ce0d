// Chunked upload and download; in the local mode both are a local copy.
// Each returns the command's result after its own outcome line; platform
// failures never leave it (the convention of core/session.h).
#pragma once

#include <cstdint>

#include "core/session.h"
#include "tarvo.h"

namespace tarvo::transfer {

int32_t putFile(core::Session &info, const char *localSource, const char *remoteDestination,
                uint32_t chunkSize);
int32_t getFile(core::Session &info, const char *remoteSource, const char *localDestination,
                uint32_t chunkSize);

}  // namespace tarvo::transfer
