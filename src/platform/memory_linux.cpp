#include <sys/mman.h>

#include "platform/memory.h"

namespace tarvo::platform {

void adviseHugePages(void *p, size_t bytes) noexcept {
    // A refusal (no transparent huge pages) leaves ordinary pages in place.
    if (p != nullptr && bytes != 0) ::madvise(p, bytes, MADV_HUGEPAGE);
}

}  // namespace tarvo::platform
