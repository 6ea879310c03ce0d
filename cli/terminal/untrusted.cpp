#include "terminal/untrusted.h"

#include <cctype>

namespace cli {

namespace {

enum class Kind { Plain, Control, Invalid };

// The length of the valid UTF-8 sequence that starts at text[i], 0 when
// none does (a stray continuation byte, an overlong form, a surrogate, a
// value past U+10FFFF, a sequence cut short).
size_t sequenceLength(std::string_view text, size_t i) {
    const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char b = byte(i);
    size_t n;
    unsigned char lo = 0x80, hi = 0xbf;  // the range of the second byte
    if (b < 0x80) return 1;
    if (b >= 0xc2 && b <= 0xdf) {
        n = 2;
    } else if (b >= 0xe0 && b <= 0xef) {
        n = 3;
        if (b == 0xe0) lo = 0xa0;
        if (b == 0xed) hi = 0x9f;
    } else if (b >= 0xf0 && b <= 0xf4) {
        n = 4;
        if (b == 0xf0) lo = 0x90;
        if (b == 0xf4) hi = 0x8f;
    } else {
        return 0;
    }
    if (i + n > text.size()) return 0;
    if (byte(i + 1) < lo || byte(i + 1) > hi) return 0;
    for (size_t k = 2; k < n; ++k)
        if ((byte(i + k) & 0xc0) != 0x80) return 0;
    return n;
}

// Walks the text in characters: each call of f gets a kind, the start and
// the length in bytes (one byte for anything that is not valid UTF-8).
template <class F>
void scan(std::string_view text, F &&f) {
    for (size_t i = 0; i < text.size();) {
        const auto b = static_cast<unsigned char>(text[i]);
        size_t n = sequenceLength(text, i);
        Kind kind;
        if (n == 0) {
            // A lone C1 byte is what a terminal in an 8-bit mode acts on.
            kind = b >= 0x80 && b <= 0x9f ? Kind::Control : Kind::Invalid;
            n = 1;
        } else if (n == 1) {
            kind = b < 0x20 || b == 0x7f ? Kind::Control : Kind::Plain;
        } else {
            const auto second = static_cast<unsigned char>(text[i + 1]);
            kind = n == 2 && b == 0xc2 && second <= 0x9f ? Kind::Control : Kind::Plain;
        }
        f(kind, i, n);
        i += n;
    }
}

#ifdef _WIN32
bool isDeviceName(std::string_view name) {
    // The part before the first dot names the device: "nul.txt" is NUL too.
    std::string_view stem = name.substr(0, name.find('.'));
    while (!stem.empty() && stem.back() == ' ') stem.remove_suffix(1);
    std::string upper;
    for (char c : stem) upper += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    for (const char *d : {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"})
        if (upper == d) return true;
    return upper.size() == 4 &&
           (upper.compare(0, 3, "COM") == 0 || upper.compare(0, 3, "LPT") == 0) &&
           upper[3] >= '0' && upper[3] <= '9';
}
#endif

}  // namespace

std::string shown(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    static const char hex[] = "0123456789abcdef";
    scan(text, [&](Kind kind, size_t at, size_t n) {
        if (kind == Kind::Plain) {
            out.append(text.substr(at, n));
            return;
        }
        for (size_t k = at; k < at + n; ++k) {
            const auto b = static_cast<unsigned char>(text[k]);
            out += "\\x";
            out += hex[b >> 4];
            out += hex[b & 15];
        }
    });
    return out;
}

const char *unsafeLocalName(std::string_view name) {
    if (name.empty()) return "the name is empty";
    if (name == "." || name == "..") return "it names a folder, not an entry in one";
    bool control = false;
    scan(name, [&](Kind kind, size_t, size_t) { control = control || kind == Kind::Control; });
    if (control) return "it holds a control character";
    if (name.find('/') != std::string_view::npos) return "it holds a path separator";
#ifdef _WIN32
    if (name.find('\\') != std::string_view::npos) return "it holds a path separator";
    if (name.find(':') != std::string_view::npos) return "it holds a drive or stream colon";
    if (name.find_first_of("<>\"|?*") != std::string_view::npos)
        return "it holds a character Windows does not allow in names";
    if (name.back() == '.' || name.back() == ' ')
        return "it ends in a dot or a blank, which Windows drops";
    if (isDeviceName(name)) return "it is the name of a Windows device";
#endif
    return nullptr;
}

}  // namespace cli
