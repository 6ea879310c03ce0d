// The URL download into a local file with the host-owned progress record.
// Each returns the command's result after its own outcome line; platform
// failures never leave it (the convention of core/session.h).
#pragma once

#include <cstdint>

#include "tarvo.h"

namespace tarvo::download {

int32_t downloadFile(DownloadJob &job, DownloadCallback callback);

}  // namespace tarvo::download
