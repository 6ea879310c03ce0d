// The part of a download kept beside its target when the download does not
// finish after its first MiB, so that get -c can continue it instead of
// starting again from zero.
//
// The part is named after the target ("big.iso.tarvo-part" beside
// "big.iso"), never takes the target's place while it is a part, is made
// exclusively and never through a link, and is open to its owner alone.  It
// is continued only when it is a regular file of the user's own with no
// other name; anything else at its name is left alone.
//
// On Linux the part gets its name while the download still runs, once the
// first MiB has arrived: the staged file, which has no name until then,
// gets a second one.  So a host killed after that (SIGKILL, a power cut)
// leaves the part, and one killed before leaves nothing, as before.  On
// Windows the library holds the staged file open with no sharing while it
// writes, so the part is kept when the download has ended (failed or
// stopped); a killed host leaves the hidden staged file instead.
#pragma once

#include <cstdint>
#include <string>

namespace cli::os {

// Less than this is not worth keeping: it arrives again in a moment.
constexpr uint64_t kKeptFrom = 1u << 20;

// The name of the part kept of a download into target.
std::string keptName(const std::string &target);
// Whether a local name is that of a kept part.
bool isKeptName(const std::string &name);

// Whether the part can get its name while the library still writes the
// staged file (Linux); elsewhere only once the download has ended.
bool keepsWhileWriting();

// Gives the file that staged (a staged file's path) reaches the part's name
// as well, made exclusively and never through a link; a usable part of an
// earlier download already there is replaced in one step, anything else
// there stays and nothing is kept.  On Windows the staged file moves to the
// part's name.  False, with why, when nothing was kept.
bool keepAs(const std::string &staged, const std::string &part, std::string &why);

// After a download into target completed: the part at its name goes, when
// it is the user's own (an earlier download's, or this one's second name).
void dropKept(const std::string &part, const std::string &target);

enum class Kept { Missing, Usable, Foreign };

// A kept part opened to be continued and then to take its target's place.
class KeptPart {
public:
    KeptPart() = default;
    ~KeptPart();
    KeptPart(const KeptPart &) = delete;
    KeptPart &operator=(const KeptPart &) = delete;

    // Usable: a regular file of the user's own with no other name, now held
    // (size: its length).  Foreign: something else is there (why says what),
    // which is not touched.
    Kept open(const std::string &part, uint64_t &size, std::string &why);
    // The name the library writes it through (it opens no link).
    std::string path() const { return path_; }
    uint64_t size() const;
    // Gives the completed part the target's place, as a staged file takes
    // it: a file replaced keeps its mode (and owner, where that can be set),
    // a new file gets 0666 less the umask, a link to a file is written
    // through.  False, with why and the target as it was, otherwise.
    bool place(const std::string &target, std::string &why);

private:
    std::string part_, path_;
    std::intptr_t handle_ = -1;
};

}  // namespace cli::os
