// What the host does with text that a server sent (names, folders, reply
// texts): it shows it only with every byte that a terminal would act on
// written out, and it takes a name as a local file name only after checking
// that it names one entry inside the target folder.
#pragma once

#include <string>
#include <string_view>

namespace cli {

// The text as it can be shown: C0 controls, DEL, C1 controls (a lone byte
// 0x80..0x9f, or U+0080..U+009F in its UTF-8 form C2 80..C2 9F) and every
// byte that is not part of valid UTF-8 are written as \xHH, one per byte;
// the rest, valid UTF-8 included, stays as it is.  Every line the host
// writes goes through it.
std::string shown(std::string_view text);

// Why a name from a server cannot be used as the name of a local file in a
// folder, or null when it can: empty, "." or "..", a path separator of this
// system, a control character; on Windows also a drive or stream colon, a
// character Windows does not allow in names, a trailing dot or blank, or a
// device name (CON, NUL, COM1...).
const char *unsafeLocalName(std::string_view name);

}  // namespace cli
