/*
 * Cuts an error's description to the caller's buffer, zero included: a capacity of 4 keeps at most
 * three characters.
 */
#include "platform/internet/internet.h"

#include <cstring>

namespace tarvo::platform {

void InternetError::copyText(char *buffer, size_t capacity) const noexcept {
    if (buffer == nullptr || capacity == 0) return;
    size_t n = std::strlen(what());
    if (n > capacity - 1) n = capacity - 1;
    std::memcpy(buffer, what(), n);
    buffer[n] = '\0';
}

}  // namespace tarvo::platform
