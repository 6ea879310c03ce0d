// Advice to the system about how memory will be used.  Advice is only ever a
// hint: each call raises nothing and reports nothing, and a system without
// the facility ignores it.
#pragma once

#include <cstddef>

namespace tarvo::platform {

// The bytes at p (whole huge pages, aligned to one) will be walked in full:
// back them with huge pages where the system offers them.
void adviseHugePages(void *p, size_t bytes) noexcept;

}  // namespace tarvo::platform
