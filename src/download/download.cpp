// Placeholder until the URL download lands.
#include "download/download.h"

namespace tarvo::download {

int32_t downloadFile(DownloadJob &, DownloadCallback) { return 0; }

}  // namespace tarvo::download
