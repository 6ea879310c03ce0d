// The local files that the host's downloads write (get, mget, get -r,
// fetch): staged beside their target and given the target's place only when
// the download is complete, so that a failed or stopped download leaves a
// file that was there as it was.
//
// The host stages them with the same code as the library's own staged files
// (platform/files/staged_file.h, built into the host as well): the target is
// looked at before any work; nothing there or a regular file is written, a
// link is written through and stays a link, anything else is refused and
// stays what it is.  The staged file is made new and exclusively, never
// through a link, under a random name, open to its owner alone, and takes
// the mode and owner of the file it replaces.  On Linux it has no name at
// all until then (O_TMPFILE), so a killed host leaves nothing behind;
// elsewhere a killed host can leave a hidden .tarvo-XXXXXXXXXXXXXXXX.tmp
// beside the target.
#pragma once

#include <string>

#include "platform/files/staged_file.h"

namespace cli::os {

enum class Stage {
    Ready,    // staged: the library writes path(), place() finishes
    Refused,  // the target is not written (why says what it is)
    NoRoom,   // the target's folder takes no staged file (why says why)
};

// Looks at a target as begin() does, without staging anything: "" when it
// may be written, else what it is ("is a FIFO", "is in use by another
// program").
std::string refusal(const std::string &target);

class StagedFile {
public:
    Stage begin(const std::string &target, std::string &why);
    // What the library is given to write: a name that reaches the staged
    // file and nothing else.
    std::string path() const { return file_.path(); }
    // The final mode, owner and name; false, with the target as it was,
    // when the target has meanwhile become one that is refused.
    bool place() { return file_.place(); }

private:
    tarvo::platform::StagedFile file_;  // a staged file that was not placed goes with it
};

}  // namespace cli::os
