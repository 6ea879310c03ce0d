/* The public header is plain C: a C host compiles it, layout checks included. */
#include "tarvo.h"

int tarvo_header_is_c(void) { return (int)sizeof(DownloadJob) + StatusMessage; }
