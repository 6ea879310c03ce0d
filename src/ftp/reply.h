// The FTP control connection's text side: replies assembled from the bytes a
// server sends, and the few reply texts the client takes values from.  All of
// it is pure (no sockets), so it runs on every system and under the fuzzer.
// Server bytes are untrusted: every limit here is a hard cap.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/internet/remote_size.h"

namespace tarvo::ftp {

// Longest reply line accepted, and most lines one reply may have.
constexpr size_t kMaxLine = 8192;
constexpr size_t kMaxReplyLines = 1000;

struct Reply {
    int code = 0;                    // 100..599
    std::vector<std::string> lines;  // as received, without the line end
    bool positive() const { return code >= 100 && code < 400; }
    int kind() const { return code / 100; }  // 1 preliminary .. 5 permanent failure
    // The text of the last line after its code (the part values are read from).
    std::string text() const;
};

// Turns a byte stream into replies.  A reply ends at the first line that
// starts with the first line's code and a blank (RFC 959 4.2); lines in
// between may hold anything.  Malformed input raises InternetError; after
// that the reader is spent and keeps raising.
class ReplyReader {
public:
    void feed(const char *data, size_t n);
    // The next complete reply, or nothing when more bytes are needed.
    std::optional<Reply> next();
    // Bytes received but not yet part of a returned reply.
    size_t buffered() const { return pending_.size() - start_; }

private:
    bool takeLine(std::string &line);
    void fail(const char *why);

    std::string pending_;
    size_t start_ = 0;
    Reply partial_;
    bool inReply_ = false;
    bool failed_ = false;
};

// The folder name in a 257 reply: the text between the first quote and the
// quote that closes it, with doubled quotes undone.  Nothing when there is no
// closing quote or the name holds a control character.
std::optional<std::string> parse257(std::string_view text);
// The port of a 227 reply "(h1,h2,h3,h4,p1,p2)"; the address is not used.
std::optional<uint16_t> parsePasvPort(std::string_view text);
// The port of a 229 reply "(|||port|)" (any printable delimiter, RFC 2428).
std::optional<uint16_t> parseEpsvPort(std::string_view text);
// True when a FEAT reply announces machine listings (MLST/MLSD, RFC 3659).
bool featHasMlsd(const Reply &feat);
// True when a FEAT reply lists "REST STREAM" (RFC 3659): the server restarts
// a STOR at the offset of a REST, not only a RETR.
bool featHasRestStream(const Reply &feat);

// True when the text may go on the control connection as an argument: no
// CR, LF or NUL, which would end the command early or inject another.
bool safeArgument(std::string_view text);

}  // namespace tarvo::ftp
