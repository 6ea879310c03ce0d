// The local files that the host's downloads write (get, mget, get -r,
// fetch): staged beside their target and given the target's place only when
// the download is complete, so that a failed or stopped download leaves a
// file that was there as it was.
//
// The target is looked at before any work.  Nothing there or a regular file
// is written; a link is written through to the file it leads to and stays a
// link; a folder, FIFO, device or socket, a link that leads nowhere and a
// file that another program holds are refused and stay what they are.
//
// The staged file is made new and exclusively, never through a link, under a
// random name, open to its owner alone; when it is placed it takes the mode,
// and where the host may set them the owner and group, of the file it
// replaces (a new file: 0666 less the umask).  On Linux it has no name at all
// until then (O_TMPFILE), so a killed host leaves nothing behind; elsewhere
// a killed host can leave a hidden .tarvo-XXXXXXXXXXXXXXXX.tmp beside the
// target.
#pragma once

#include <cstdint>
#include <string>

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
    StagedFile() = default;
    ~StagedFile();  // a staged file that was not placed goes
    StagedFile(const StagedFile &) = delete;
    StagedFile &operator=(const StagedFile &) = delete;

    Stage begin(const std::string &target, std::string &why);
    // What the library is given to write: a name that reaches the staged
    // file and nothing else.
    const std::string &path() const { return path_; }
    // The final mode, owner and name; false, with the target as it was,
    // when the target has meanwhile become one that is refused.
    bool place();

private:
    void discard();

    intptr_t handle_ = -1;
    std::string target_, named_, path_;
};

}  // namespace cli::os
