/*
 * Reduces FTP reply text to a byte count: one parser takes the whole text, the other a number in
 * parentheses, and both end in the same bounded decimal reader.
 */
#include "platform/internet/remote_size.h"

#include "platform/internet/digits.h"

namespace tarvo::platform {

namespace {

// An unsigned decimal of at most 2^63 - 1; digits only.
std::optional<uint64_t> offset(std::string_view s) { return decimalAtMost(s, INT64_MAX); }

}  // namespace

std::optional<uint64_t> parseSize(std::string_view text) {
    while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
    return offset(text);
}

std::optional<uint64_t> parseOpeningBytes(std::string_view text) {
    size_t pos = 0;
    while ((pos = text.find('(', pos)) != std::string_view::npos) {
        ++pos;
        size_t e = pos;
        while (e < text.size() && isDigit(text[e])) ++e;
        // Other parentheses are passed over: "a(1).txt (1234 bytes)" gives 1234.
        if (e > pos && text.substr(e, 6) == " bytes") return offset(text.substr(pos, e - pos));
    }
    return std::nullopt;
}

}  // namespace tarvo::platform
