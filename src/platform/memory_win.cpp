#include "platform/memory.h"

namespace tarvo::platform {

// Large pages need a privilege a host rarely holds; ordinary pages serve.
void adviseHugePages(void *, size_t) noexcept {}

}  // namespace tarvo::platform
