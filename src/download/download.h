// The URL download into a local file with the host-owned progress record.
#pragma once

#include <cstdint>

#include "tarvo.h"

namespace tarvo::download {

int32_t downloadFile(DownloadJob &job, DownloadCallback callback);

}  // namespace tarvo::download
