// Transfers that continue a file an earlier transfer began: the destination
// already holds the source's first bytes, and only the rest is moved, after
// the destination's last bytes have been found equal to the source's at the
// same offset.  In the local mode both files are local.  Each returns the
// command's result after its own outcome line; platform failures never leave
// it (the convention of core/session.h).
#pragma once

#include <cstdint>

#include "core/session.h"

namespace tarvo::transfer {

int32_t resumeGetFile(core::Session &info, const char *remoteSource, const char *localDestination,
                      uint32_t chunkSize);
int32_t resumePutFile(core::Session &info, const char *localSource, const char *remoteDestination,
                      uint32_t chunkSize);

}  // namespace tarvo::transfer
