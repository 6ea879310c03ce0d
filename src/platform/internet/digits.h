// ASCII decimal digits in server text.  Replies, listings, sizes and times
// are read byte by byte, and a byte of server text is any char, negative
// ones included, which std::isdigit may not be given.
#pragma once

#include <cstdint>
#include <optional>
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

// An unsigned decimal of at most max, digits only; nothing for any other
// text, and for a value past max, which is refused before it can wrap.
constexpr std::optional<uint64_t> decimalAtMost(std::string_view s, uint64_t max) {
    if (s.empty() || s.size() > 20) return std::nullopt;
    uint64_t v = 0;
    for (char c : s) {
        if (!isDigit(c)) return std::nullopt;
        const auto d = static_cast<uint64_t>(c - '0');
        if (v > (max - d) / 10) return std::nullopt;
        v = v * 10 + d;
    }
    return v;
}

}  // namespace tarvo::platform
