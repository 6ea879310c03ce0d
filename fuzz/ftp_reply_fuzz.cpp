// The FTP reply reader over arbitrary server bytes, fed in pieces whose sizes
// the input chooses, and the reply-text parsers over each reply it yields.
#include <cstddef>
#include <cstdint>
#include <string>

#include "ftp/reply.h"
#include "platform/internet/internet.h"
#include "platform/internet/remote_size.h"
#include "platform/internet/remote_time.h"

using namespace tarvo::ftp;
using namespace tarvo::platform;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0) return 0;
    // The first byte sets the feeding step, so splits at every place are tried.
    size_t step = (data[0] % 64) + 1;
    ++data;
    --size;
    ReplyReader reader;
    try {
        for (size_t i = 0; i < size; i += step) {
            reader.feed(reinterpret_cast<const char *>(data) + i,
                        step < size - i ? step : size - i);
            while (auto r = reader.next()) {
                if (r->code < 100 || r->code > 599 || r->lines.empty() ||
                    r->lines.size() > kMaxReplyLines)
                    __builtin_trap();
                for (const auto &l : r->lines)
                    if (l.size() > kMaxLine) __builtin_trap();
                std::string text = r->text();
                (void)parse257(r->lines.front());
                (void)parsePasvPort(text);
                (void)parseEpsvPort(text);
                (void)parseSize(text);
                (void)parseOpeningBytes(text);
                (void)featHasMlsd(*r);
                (void)featureListed(r->lines, "MFMT");
                (void)mlstModify(r->lines);
                // A time read is a file time, and written back it gives the
                // digits it was read from (but for a leap second, which
                // reads as the next minute's first).
                if (auto t = parseFtpTime(text)) {
                    if (*t > 0x7fffffffffffffffull) __builtin_trap();
                    auto back = ftpTimeText(*t);
                    if (back && text.compare(12, 2, "60") != 0 && text.compare(0, 14, *back) != 0)
                        __builtin_trap();
                }
            }
        }
    } catch (const tarvo::platform::InternetError &) {
        // a clean refusal of malformed input
    }
    return 0;
}
