// Where a command writes a local file, and a file that takes the place of
// another only once it is complete.
//
// Every command that writes a local file looks at its destination before it
// does any work: nothing there or a regular file is written; a link is
// written through to the file it leads to, and stays a link; a folder, FIFO,
// device or socket, a link that leads nowhere, and a file that another open
// holds are refused at once and stay what they are.
//
// A staged file is made beside the file the destination leads to, new and
// exclusively (never through a link, under a name nobody can guess, open to
// its owner alone), and takes the destination's name in one step when it is
// placed: with the mode, and where the process may set them the owner and
// group, of the file it replaces, or the mode 0666 less the umask for a new
// file.  The replaced file is a new file afterwards: other hard links to the
// old one keep the old content.  Where the system can make a file without a
// name (Linux, O_TMPFILE), the staged file has none until it is placed, so a
// process killed before that leaves nothing behind.
#pragma once

#include <cstdint>
#include <string>

namespace tarvo::platform {

enum class Destination {
    Missing,  // nothing there: the command makes a new file
    File,     // a regular file, or a link that leads to one
    Refused,  // a folder, FIFO, device or socket, or a link that leads nowhere
    Busy,     // a regular file that another open holds
};

// What a command that writes name finds there.  Nothing is opened but a
// regular file, and that only to see whether another open holds it.
Destination lookAtDestination(const char *name) noexcept;

// Whether a command goes on to write a destination it found so.
inline bool writable(Destination d) noexcept {
    return d == Destination::Missing || d == Destination::File;
}

class StagedFile {
public:
    StagedFile() = default;
    // A staged file that was never placed is discarded.
    ~StagedFile();
    StagedFile(const StagedFile &) = delete;
    StagedFile &operator=(const StagedFile &) = delete;

    // Looks at destination and makes the staged file beside the file it
    // leads to.  Returns what lookAtDestination says; only Missing and File
    // leave a staged file (unless its folder does not take one: then staged()
    // is false).
    Destination begin(const char *destination) noexcept;
    bool staged() const noexcept { return !path_.empty(); }
    // The name under which LocalFile opens the staged file (exclusively, like
    // any other file) while it is staged; the name is this process's only.
    const char *path() const noexcept { return path_.c_str(); }
    // Gives the staged file its final mode, owner and name.  False, with the
    // destination as it was, when the file there has meanwhile become one
    // that is refused or held, or the system does not take the step.  The
    // staged file must not be open any more on Windows.
    bool place() noexcept;

private:
    void discard() noexcept;

    intptr_t handle_ = -1;  // POSIX: the staged file's descriptor, held to the end
    std::string target_;    // the file that the destination leads to
    std::string named_;     // the staged file's own name, when it has one
    std::string path_;
};

}  // namespace tarvo::platform
