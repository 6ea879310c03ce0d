// Each FTP listing parser (MLSD facts, Unix LIST, DOS LIST) over every line
// of arbitrary listing bytes.  A parsed entry must be a sane one.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "ftp/listing.h"

using namespace tarvo::platform;
using namespace tarvo::ftp;

namespace {
void check(const std::optional<FindEntry> &e) {
    if (!e) return;
    if (e->name.empty() || e->name.size() > kMaxPattern) __builtin_trap();
    for (char c : e->name)
        if (c == '\0' || c == '\n' || c == '\r' || c == '/') __builtin_trap();
    if (e->name == "." || e->name == "..") __builtin_trap();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::string_view all(reinterpret_cast<const char *>(data), size);
    while (!all.empty()) {
        size_t nl = all.find('\n');
        std::string_view line = all.substr(0, nl);
        all = nl == std::string_view::npos ? std::string_view() : all.substr(nl + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        check(parseMlsdLine(line));
        check(parseUnixLine(line, 2026, 6));
        check(parseDosLine(line));
        check(parseListLine(line, 2026, 1));
    }
    return 0;
}
