// What a server's reply may give as the size of a file.  Both internet
// backends, our own FTP client and WinInet (its FTP connections and its ftp
// URLs), read sizes through these parsers, so a size is taken or refused
// alike on every build.  The text is untrusted: digits only, and never more
// than a file offset holds.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace tarvo::platform {

// A 213 reply's size: decimal digits only, at most 2^63 - 1.
std::optional<uint64_t> parseSize(std::string_view text);
// The byte count that many servers put in a 150 reply, "(N bytes)".
std::optional<uint64_t> parseOpeningBytes(std::string_view text);

}  // namespace tarvo::platform
