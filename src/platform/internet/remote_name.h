// What a server's listing may hand on as the name of one entry.  Both
// internet backends, our own FTP client and WinInet, pass every name they
// list through this one test, so the hosts see the same names whichever
// build they run on.
#pragma once

#include <string_view>

namespace tarvo::platform {

// True when name can stand for one entry of the listed folder: not empty,
// not the folder itself or its parent ("." and ".."), and free of what would
// make it a path or cut it short ("/", NUL), or end an FTP command line
// sent back with it (CR, LF).  A name longer than the host's name buffer
// takes (259 characters and the zero) is refused too.  Backslashes, drive
// letters and other bytes are a server's to choose: whether such a name
// may become a local path is the host's question.
bool isSingleRemoteName(std::string_view name) noexcept;

}  // namespace tarvo::platform
