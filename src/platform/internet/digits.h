// ASCII decimal digits in server text.  Replies, listings, sizes and times
// are read byte by byte, and a byte of server text is any char, negative
// ones included, which std::isdigit may not be given.
#pragma once

#include <string_view>

namespace tarvo::platform {

constexpr bool isDigit(char c) { return c >= '0' && c <= '9'; }

// True for a non-empty run of digits and nothing else.
constexpr bool allDigits(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s)
        if (!isDigit(c)) return false;
    return true;
}

}  // namespace tarvo::platform
