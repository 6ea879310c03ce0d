/*
 * Raw control-connection bytes go in through feed() and come out of next() as whole Reply values,
 * which the functions below search for a folder name, a data port or a feature. A caller
 * alternates the two: feed what arrived, then call next() until it returns nothing. Unread bytes
 * and a half-built reply stay in the reader between calls, so a reply may be split at any byte.
 * Malformed replies raise and spend the reader, while the parsers only answer with nothing or
 * false.
 */
#include "ftp/reply.h"

#include <cctype>

#include "ftp/base.h"
#include "platform/internet/digits.h"

namespace tarvo::ftp {

namespace {

// The reply code at the start of a line, or 0 when the line does not start
// with one.
int leadingCode(const std::string &line) {
    if (line.size() < 3 || !isDigit(line[0]) || !isDigit(line[1]) || !isDigit(line[2])) return 0;
    // The fourth character must be a blank or a hyphen, so "2267" is not taken for code 226.
    if (line.size() > 3 && line[3] != ' ' && line[3] != '-') return 0;
    int code = (line[0] - '0') * 100 + (line[1] - '0') * 10 + (line[2] - '0');
    // Real codes are 100 to 599, which leaves 0 free to mean "no code".
    return code >= 100 && code < 600 ? code : 0;
}

}  // namespace

std::string Reply::text() const {
    if (lines.empty()) return {};
    const std::string &last = lines.back();
    // Four characters are the code and its separator: "226 Done" gives "Done", and a bare "226"
    // gives an empty string.
    return last.size() > 4 ? last.substr(4) : std::string();
}

void ReplyReader::fail(const char *why) {
    // The flag is set before the throw, so later calls to feed() and next() raise too instead of
    // resuming in mid-reply.
    failed_ = true;
    pending_.clear();
    start_ = 0;
    throw InternetError(why);
}

void ReplyReader::feed(const char *data, size_t n) {
    if (failed_) throw InternetError("The FTP connection is out of step");
    // Drop what earlier replies consumed before the buffer grows.
    if (start_ > 0 && start_ >= pending_.size() / 2) {
        // Waiting until at least half is consumed means an erase never moves more bytes than it
        // drops, so many small replies stay cheap.
        pending_.erase(0, start_);
        start_ = 0;
    }
    pending_.append(data, n);
}

bool ReplyReader::takeLine(std::string &line) {
    size_t end = pending_.find('\n', start_);
    if (end == std::string::npos) {
        // Without this check, a peer that never sends a line end could make the buffer grow
        // without limit.
        if (pending_.size() - start_ > kMaxLine) fail("The server sent an overlong reply line");
        return false;
    }
    size_t len = end - start_;
    if (len > kMaxLine) fail("The server sent an overlong reply line");
    if (len > 0 && pending_[end - 1] == '\r') --len;
    line.assign(pending_, start_, len);
    start_ = end + 1;
    return true;
}

std::optional<Reply> ReplyReader::next() {
    if (failed_) throw InternetError("The FTP connection is out of step");
    std::string line;
    while (takeLine(line)) {
        if (!inReply_) {
            int code = leadingCode(line);
            if (code == 0) fail("The server sent a malformed reply");
            partial_ = Reply{};
            partial_.code = code;
            partial_.lines.push_back(line);
            // A hyphen after the code opens a multi-line reply: "211-Features" goes on until "211
            // End", while "226 Done" or "226" is complete at once.
            if (line.size() <= 3 || line[3] == ' ') return std::move(partial_);
            inReply_ = true;
            continue;
        }
        if (partial_.lines.size() >= kMaxReplyLines) fail("The server sent an overlong reply");
        // leadingCode() gives 0 for free text, which never equals partial_.code, as that was
        // checked to be nonzero.
        bool last = leadingCode(line) == partial_.code && line.size() >= 4 && line[3] == ' ';
        // A bare code ends the reply too: some servers close with "226".
        if (!last && line.size() == 3 && leadingCode(line) == partial_.code) last = true;
        partial_.lines.push_back(std::move(line));
        if (last) {
            inReply_ = false;
            return std::move(partial_);
        }
    }
    return std::nullopt;
}

std::optional<std::string> parse257(std::string_view text) {
    size_t open = text.find('"');
    if (open == std::string_view::npos) return std::nullopt;
    std::string name;
    for (size_t i = open + 1; i < text.size(); ++i) {
        char c = text[i];
        // A doubled quote stands for one quote in the name: "/a""b" yields /a"b.
        if (c == '"') {
            if (i + 1 < text.size() && text[i + 1] == '"') {
                name += '"';
                ++i;
                continue;
            }
            return name;
        }
        // The cast keeps bytes from 0x80 up, as in UTF-8 names, from counting as negative and
        // being refused.
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return std::nullopt;
        name += c;
    }
    return std::nullopt;  // no closing quote
}

std::optional<uint16_t> parsePasvPort(std::string_view text) {
    // Six numbers separated by commas, found from the first digit on.
    for (size_t start = 0; start < text.size(); ++start) {
        if (!isDigit(text[start])) continue;
        uint64_t n[6];
        size_t i = start;
        int got = 0;
        for (; got < 6; ++got) {
            // Up to four digits are taken, so "1234" is measured against 255 whole and not read as
            // 123.
            size_t b = i;
            while (i < text.size() && isDigit(text[i]) && i - b < 4) ++i;
            auto v = decimalAtMost(text.substr(b, i - b), 255);
            if (!v) break;
            n[got] = *v;
            if (got < 5) {
                if (i >= text.size() || text[i] != ',') break;
                ++i;
            }
        }
        if (got == 6) {
            // The port is sent high byte first: "10,0,0,5,195,80" gives 195 * 256 + 80 = 50000.
            // Both parts are at most 255, so the result fits 16 bits.
            uint64_t port = n[4] * 256 + n[5];
            if (port == 0) return std::nullopt;
            return static_cast<uint16_t>(port);
        }
        // Skip the rest of this run of digits before trying again.
        while (start + 1 < text.size() && isDigit(text[start + 1])) ++start;
    }
    return std::nullopt;
}

std::optional<uint16_t> parseEpsvPort(std::string_view text) {
    size_t open = text.find('(');
    // The length check keeps the reads up to open + 3 inside the text.
    if (open == std::string_view::npos || text.size() - open < 6) return std::nullopt;
    char d = text[open + 1];
    // A digit as delimiter could not be told from the port's own digits.
    if (d < 33 || d > 126 || isDigit(d)) return std::nullopt;
    if (text[open + 2] != d || text[open + 3] != d) return std::nullopt;
    // In "(|||6446|)" b stands on the first 6 and e stops at the closing delimiter.
    size_t b = open + 4, e = b;
    while (e < text.size() && isDigit(text[e])) ++e;
    if (e >= text.size() || text[e] != d || e + 1 >= text.size() || text[e + 1] != ')')
        return std::nullopt;
    auto v = decimalAtMost(text.substr(b, e - b), 65535);
    if (!v || *v == 0) return std::nullopt;
    return static_cast<uint16_t>(*v);
}

bool featHasMlsd(const Reply &feat) {
    if (feat.code != 211) return false;
    for (size_t i = 1; i < feat.lines.size(); ++i) {
        std::string_view l = feat.lines[i];
        while (!l.empty() && l.front() == ' ') l.remove_prefix(1);
        if (l.size() < 4) continue;
        std::string word;
        for (size_t k = 0; k < 4; ++k)
            word += static_cast<char>(std::toupper(static_cast<unsigned char>(l[k])));
        // Parameters may follow after a blank, as in "MLST size*;", but a longer word such as
        // "MLSTX" does not count.
        if ((word == "MLST" || word == "MLSD") && (l.size() == 4 || l[4] == ' ')) return true;
    }
    return false;
}

bool featHasRestStream(const Reply &feat) {
    if (feat.code != 211) return false;
    for (size_t i = 1; i < feat.lines.size(); ++i) {
        std::string_view l = feat.lines[i];
        while (!l.empty() && l.front() == ' ') l.remove_prefix(1);
        while (!l.empty() && l.back() == ' ') l.remove_suffix(1);
        // "REST STREAM" has 11 characters; unlike the MLST test, nothing may follow it except
        // blanks.
        if (l.size() != 11) continue;
        std::string word;
        for (char c : l) word += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        if (word == "REST STREAM") return true;
    }
    return false;
}

bool safeArgument(std::string_view text) {
    for (char c : text)
        if (c == '\r' || c == '\n' || c == '\0') return false;
    return true;
}

}  // namespace tarvo::ftp
