// Where the library writes local files: what it finds at a destination,
// the staged file that takes a destination's place, and the local file's
// create through links.
#include "platform/files/staged_file.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <set>
#include <string>

#include "platform/files/local_file.h"
#include "support/files.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>
#endif

using namespace tarvo::test;
using tarvo::platform::Destination;
using tarvo::platform::LocalFile;
using tarvo::platform::lookAtDestination;
using tarvo::platform::OpenFailure;
using tarvo::platform::OpenMode;
using tarvo::platform::StagedFile;
namespace fs = std::filesystem;

namespace {

// Checks how new content reaches a local file, either staged beside the destination and put in
// place at the end, or written straight into it. The staged tests share one path: begin() looks at
// the destination and reports what it found, content is written through the staged path, and
// place() moves it to the target. Dropping the object without placing it discards the content.
// Folder listings before and after show whether anything was left behind. Links, special files,
// modes and owners are tested on POSIX systems, device names and the hidden attribute on Windows.
std::set<std::string> names(const fs::path &dir) {
    std::set<std::string> s;
    for (const auto &e : fs::directory_iterator(dir)) s.insert(e.path().filename().string());
    return s;
}

// Writes data into the staged file as the library's commands do: through
// a LocalFile opened on its path.
void writeStaged(const StagedFile &staged, const std::string &data) {
    // A failed ASSERT leaves only this helper, not the test that called it, so the caller goes on
    // to its own checks.
    LocalFile f;
    ASSERT_TRUE(f.open(staged.path(), OpenMode::Create));
    f.write(data.data(), static_cast<uint32_t>(data.size()));
}

}  // namespace

TEST(StagedFile, ADiscardedStagedFileLeavesNothing) {
    TempDir dir;
    const std::string target = dir / "keep.bin";
    writeFile(target, "old");
    {
        // The inner scope ends the staged file's life without a place(), so the checks after it
        // see what the destructor leaves.
        StagedFile staged;
        ASSERT_EQ(staged.begin(target.c_str()), Destination::File);
        ASSERT_TRUE(staged.staged());
        writeStaged(staged, randomBytes(10000, 1));
        EXPECT_EQ(readFile(target), "old") << "nothing reaches the target before the place";
    }
    EXPECT_EQ(names(dir.path()), std::set<std::string>{"keep.bin"});
    EXPECT_EQ(readFile(target), "old");
}

TEST(StagedFile, PlaceGivesTheTargetItsContentAndLeavesNothingElse) {
    TempDir dir;
    // The order matters because both rounds share the folder: the first must find no out.bin, and
    // the second overwrites the one the first left. The older content has 27 bytes, so putting 3
    // bytes over it without emptying it would leave a tail that the comparison catches.
    for (bool existing : {false, true}) {
        const std::string target = dir / "out.bin";
        if (existing) writeFile(target, "an older and longer content");
        StagedFile staged;
        ASSERT_EQ(staged.begin(target.c_str()),
                  existing ? Destination::File : Destination::Missing);
        writeStaged(staged, "new");
        ASSERT_TRUE(staged.place());
        EXPECT_EQ(readFile(target), "new");
        EXPECT_EQ(names(dir.path()), std::set<std::string>{"out.bin"});
    }
}

#ifndef _WIN32

namespace {

// Uses lstat so that a link reports its own type rather than its target's; the S_ISLNK checks
// depend on that. If the call fails, the failure is recorded and the mode is 0.
mode_t modeOf(const std::string &path) {
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st.st_mode;
}

// The umask belongs to the whole process, so the destructor puts the old one back, even when an
// ASSERT leaves the test early.
struct Umask {
    mode_t saved;
    explicit Umask(mode_t m) : saved(::umask(m)) {}
    ~Umask() { ::umask(saved); }
};

}  // namespace

TEST(StagedFile, EveryKindOfDestination) {
    TempDir dir;
    writeFile(dir / "file", "x");
    EXPECT_EQ(::symlink("file", (dir / "link").c_str()), 0);
    // Two hops, link2 to link to file, show that a whole chain is followed. The next links end at
    // a missing name, at themselves and at a folder; symlink() does not check its target, so
    // folderlink can be made before the folder.
    EXPECT_EQ(::symlink("link", (dir / "link2").c_str()), 0);
    EXPECT_EQ(::symlink("nowhere", (dir / "dangling").c_str()), 0);
    EXPECT_EQ(::symlink("loop", (dir / "loop").c_str()), 0);
    EXPECT_EQ(::symlink("folder", (dir / "folderlink").c_str()), 0);
    ::mkfifo((dir / "fifo").c_str(), 0666);
    fs::create_directory(dir / "folder");
    writeFile(dir / "held", "x");
    EXPECT_EQ(::symlink("held", (dir / "heldlink").c_str()), 0);
    LocalFile holder;
    // Stays open until the test ends. Opening it for reading is enough to make the file Busy, both
    // by its own name and through heldlink.
    ASSERT_TRUE(holder.open((dir / "held").c_str(), OpenMode::Read));
    int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::string sockPath = dir / "sock";
    // sun_path is a fixed array; the strict comparison leaves room for the terminator that the
    // copy below includes.
    ASSERT_LT(sockPath.size(), sizeof addr.sun_path);
    std::memcpy(addr.sun_path, sockPath.c_str(), sockPath.size() + 1);
    ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
    // Making a device node needs privileges, so that kind is checked only when the test runs as
    // root.
    const bool root = ::geteuid() == 0;
    if (root) {
        ASSERT_EQ(::mknod((dir / "null").c_str(), S_IFCHR | 0666, makedev(1, 3)), 0);
    }
    // The answer and the staging are separate results: no/such/folder is Missing, like a new file
    // in an existing folder, yet no staged file can be made for it. A caller therefore has to ask
    // staged() as well.
    struct Case {
        std::string name;
        Destination expected;
        bool staged;
    } cases[] = {
        {"missing", Destination::Missing, true},
        {"file", Destination::File, true},
        {"link", Destination::File, true},
        {"link2", Destination::File, true},
        {"dangling", Destination::Refused, false},
        {"loop", Destination::Refused, false},
        {"folder", Destination::Refused, false},
        {"folderlink", Destination::Refused, false},
        {"fifo", Destination::Refused, false},
        {"sock", Destination::Refused, false},
        {"held", Destination::Busy, false},
        {"heldlink", Destination::Busy, false},
        {"no/such/folder", Destination::Missing, false},  // nowhere to stage it
    };
    for (const Case &c : cases) {
        EXPECT_EQ(lookAtDestination((dir / c.name).c_str()), c.expected) << c.name;
        // Made anew for each case and dropped unplaced at the end of the round, so "missing" stays
        // missing and no staged file remains for the listing below.
        StagedFile staged;
        EXPECT_EQ(staged.begin((dir / c.name).c_str()), c.expected) << c.name;
        EXPECT_EQ(staged.staged(), c.staged) << c.name;
    }
    if (root) {
        EXPECT_EQ(lookAtDestination((dir / "null").c_str()), Destination::Refused);
    }
    EXPECT_EQ(lookAtDestination(""), Destination::Refused);
    EXPECT_EQ(lookAtDestination(nullptr), Destination::Refused);
    // A file named by its descriptor is that file.
    int fd = ::open((dir / "file").c_str(), O_RDONLY);
    // The descriptor comes from a plain open, not a LocalFile, and does not make the file Busy.
    // The check runs only where the system offers this path.
    const std::string fdPath = "/proc/self/fd/" + std::to_string(fd);
    if (fs::exists(fdPath)) {
        EXPECT_EQ(lookAtDestination(fdPath.c_str()), Destination::File);
    }
    ::close(fd);
    ::close(sock);
    // Nothing was made by the looks and the refused stages, and every
    // special file is what it was.
    EXPECT_TRUE(S_ISFIFO(modeOf(dir / "fifo")));
    EXPECT_TRUE(S_ISSOCK(modeOf(dir / "sock")));
    if (root) {
        EXPECT_TRUE(S_ISCHR(modeOf(dir / "null")));
    }
    EXPECT_FALSE(fs::exists(dir / "nowhere"));
    // rfind with position 0 tests for a prefix: it gives 0 only when the name starts with
    // ".tarvo-".
    for (const auto &n : names(dir.path())) EXPECT_NE(n.rfind(".tarvo-", 0), 0u) << n;
}

// While staged, the file is open to its owner alone; where the file system
// allows, it has no name at all, so nothing in the folder can be planted in
// its way or taken over, and a killed process leaves nothing behind.
TEST(StagedFile, TheStagedFileIsPrivateAndUnnamed) {
    TempDir dir;
    const std::string target = dir / "target.bin";
    writeFile(target, "old");
    ::chmod(target.c_str(), 0644);
    // With an empty umask, the 0600 checked below must come from how the staged file is created; a
    // stricter umask could produce it by accident.
    Umask umask(0);
    StagedFile staged;
    ASSERT_EQ(staged.begin(target.c_str()), Destination::File);
    writeStaged(staged, "new content");
    struct stat st {};
    ASSERT_EQ(::stat(staged.path(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(st.st_uid, ::geteuid());
    const auto during = names(dir.path());
    // A link count of 0 means that no folder entry leads to the file. Where that is not supported,
    // exactly one extra entry may appear, with the library's prefix and the same private mode.
    if (unnamedFilesIn(dir.path())) {
        EXPECT_EQ(during, std::set<std::string>{"target.bin"});
        EXPECT_EQ(st.st_nlink, 0u);
    } else {
        ASSERT_EQ(during.size(), 2u);
        // The set has two names, so whichever is not the target is the staged file, in either sort
        // order.
        const std::string other =
            *during.begin() == "target.bin" ? *during.rbegin() : *during.begin();
        EXPECT_EQ(other.rfind(".tarvo-", 0), 0u) << other;
        EXPECT_EQ(modeOf(dir / other) & 07777, 0600u);
    }
    ASSERT_TRUE(staged.place());
    EXPECT_EQ(readFile(target), "new content");
    // The final mode is the old target's 0644, not the 0600 the file had while staged.
    EXPECT_EQ(modeOf(target) & 07777, 0644u);
    EXPECT_EQ(names(dir.path()), std::set<std::string>{"target.bin"});
}

TEST(StagedFile, ModeOwnerAndLinksOfTheReplacedFileStay) {
    const bool root = ::geteuid() == 0;
    const passwd *nobody = ::getpwnam("nobody");
    const group *nogroup = ::getgrnam("nogroup");
    // The umask of 027 separates kept modes from fresh ones. A new file gets 0666 less 027, which
    // is 0640, while a replaced 0755 stays 0755 although the umask would have cut it to 0750.
    struct Case {
        const char *what;
        mode_t before;  // 0: no file there
        bool throughLink, chownToNobody;
        mode_t after;
    } cases[] = {
        {"private", 0600, false, false, 0600},        {"script", 0755, false, false, 0755},
        {"read-only", 0444, false, false, 0444},      {"set-group-id", 02750, false, false, 02750},
        {"through a link", 0640, true, false, 0640},  {"new, umask 027", 0, false, false, 0640},
        {"owned by nobody", 0755, false, true, 0755},
    };
    Umask umask(027);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Giving a file away needs root, and either account name may be unknown on the system, in
        // which case the look-up returns null and must not be read.
        if (c.chownToNobody && (!root || !nobody || !nogroup)) continue;
        TempDir dir;
        const std::string file = dir / "file.bin";
        // The library is given name, while the checks on content, mode and owner use file, so the
        // link case proves that the change reached the link's target.
        const std::string name = c.throughLink ? dir / "link" : file;
        if (c.before) {
            writeFile(file, "old");
            // Set explicitly, because the umask in force would otherwise take bits from the mode
            // the file is created with.
            ASSERT_EQ(::chmod(file.c_str(), c.before), 0);
            if (c.chownToNobody) {
                ASSERT_EQ(::chown(file.c_str(), nobody->pw_uid, nogroup->gr_gid), 0);
            }
        }
        if (c.throughLink) {
            EXPECT_EQ(::symlink("file.bin", name.c_str()), 0);
        }
        StagedFile staged;
        // writable() accepts both File and Missing, which lets the new-file case share this path
        // with the replacements.
        ASSERT_TRUE(tarvo::platform::writable(staged.begin(name.c_str())));
        writeStaged(staged, "new");
        ASSERT_TRUE(staged.place());
        EXPECT_EQ(readFile(file), "new");
        struct stat st {};
        ASSERT_EQ(::stat(file.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, c.after);
        if (c.chownToNobody) {
            EXPECT_EQ(st.st_uid, nobody->pw_uid);
            EXPECT_EQ(st.st_gid, nogroup->gr_gid);
        } else {
            EXPECT_EQ(st.st_uid, ::geteuid());
        }
        if (c.throughLink) {
            EXPECT_TRUE(S_ISLNK(modeOf(name))) << "the link is still a link";
        }
        // Only the file remains, plus the link where there is one; a leftover staged file would
        // raise the count.
        EXPECT_EQ(names(dir.path()).size(), c.throughLink ? 2u : 1u);
    }
}

// A replaced file is a new file: another hard link keeps the old content.
TEST(StagedFile, AnotherHardLinkKeepsTheOldContent) {
    TempDir dir;
    writeFile(dir / "a", "old");
    ASSERT_EQ(::link((dir / "a").c_str(), (dir / "b").c_str()), 0);
    StagedFile staged;
    ASSERT_EQ(staged.begin((dir / "a").c_str()), Destination::File);
    writeStaged(staged, "new");
    ASSERT_TRUE(staged.place());
    // Both names led to one file, so writing in place would have shown "new" through b as well.
    EXPECT_EQ(readFile(dir / "a"), "new");
    EXPECT_EQ(readFile(dir / "b"), "old");
}

// What took the target's place while the file was staged is left alone.
TEST(StagedFile, PlaceLeavesAloneWhatTookTheTargetsPlace) {
    TempDir dir;
    const std::string target = dir / "target";
    // change runs after begin() has seen nothing at the target and before place(), so place()
    // cannot rely on that first look. check then confirms that the newcomer survived.
    struct Case {
        const char *what;
        std::function<void()> change;
        std::function<void()> check;
    };
    // Declared outside the cases because the lambdas capture it by reference: one opens it, and it
    // has to stay open across place() until the matching check closes it.
    LocalFile holder;
    const Case cases[] = {
        {"a FIFO", [&] { ::mkfifo(target.c_str(), 0600); },
         [&] { EXPECT_TRUE(S_ISFIFO(modeOf(target))); }},
        {"a folder", [&] { fs::create_directory(target); },
         [&] { EXPECT_TRUE(fs::is_directory(target)); }},
        {"a link", [&] { EXPECT_EQ(::symlink("elsewhere", target.c_str()), 0); },
         [&] { EXPECT_TRUE(S_ISLNK(modeOf(target))); }},
        {"a held file",
         [&] {
             writeFile(target, "held");
             ASSERT_TRUE(holder.open(target.c_str(), OpenMode::Read));
         },
         [&] {
             holder.close();
             EXPECT_EQ(readFile(target), "held");
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Clears what the previous case put there, since begin() must find the target missing.
        // remove_all deletes a link itself, not what it points to.
        fs::remove_all(target);
        StagedFile staged;
        ASSERT_EQ(staged.begin(target.c_str()), Destination::Missing);
        writeStaged(staged, "new");
        c.change();
        EXPECT_FALSE(staged.place());
        c.check();
    }
    // Four refused places leave no staged file behind; the one name is the last case's file.
    EXPECT_EQ(names(dir.path()), std::set<std::string>{"target"});
}

// The local file's create, as the in-place writers use it: through a link
// to its file, never to make the file a link points to.
TEST(LocalFileCreate, LinksAndWhyAnOpenFailed) {
    TempDir dir;
    writeFile(dir / "file", "old content");
    ::chmod((dir / "file").c_str(), 0751);
    EXPECT_EQ(::symlink("file", (dir / "link").c_str()), 0);
    EXPECT_EQ(::symlink("made-by-nobody", (dir / "dangling").c_str()), 0);
    ::mkfifo((dir / "fifo").c_str(), 0600);
    {
        LocalFile f;
        // Create empties the existing file: 11 bytes of old content become just "new", with no
        // tail. The link is followed, not replaced.
        ASSERT_TRUE(f.open((dir / "link").c_str(), OpenMode::Create));
        f.write("new", 3);
    }
    EXPECT_EQ(readFile(dir / "file"), "new");
    EXPECT_TRUE(S_ISLNK(modeOf(dir / "link")));
    EXPECT_EQ(modeOf(dir / "file") & 07777, 0751u) << "written in place, the mode stays";
    // One object serves the following attempts, and failure() is read right after each, as it
    // tells why the latest open failed.
    LocalFile f;
    EXPECT_FALSE(f.open((dir / "dangling").c_str(), OpenMode::Create));
    EXPECT_EQ(f.failure(), OpenFailure::NotAFile);
    EXPECT_FALSE(fs::exists(dir / "made-by-nobody"));
    EXPECT_FALSE(f.open((dir / "fifo").c_str(), OpenMode::Create));
    EXPECT_EQ(f.failure(), OpenFailure::NotAFile);
    EXPECT_FALSE(f.open((dir / "missing").c_str(), OpenMode::Read));
    EXPECT_EQ(f.failure(), OpenFailure::Missing);
    LocalFile holder;
    // The holder has the file by its own name and the attempt comes through the link, so the
    // conflict is found on the file itself. The content check after it shows that a refused Create
    // does not empty the file first.
    ASSERT_TRUE(holder.open((dir / "file").c_str(), OpenMode::Read));
    EXPECT_FALSE(f.open((dir / "link").c_str(), OpenMode::Create));
    EXPECT_EQ(f.failure(), OpenFailure::Busy);
    EXPECT_EQ(readFile(dir / "file"), "new");
    // Set only now, so that it governs just the file made below: 0666 less 077 is 0600.
    Umask umask(077);
    holder.close();
    ASSERT_TRUE(f.open((dir / "fresh").c_str(), OpenMode::Create));
    EXPECT_EQ(modeOf(dir / "fresh") & 07777, 0600u) << "0666 less the umask";
}

#else  // Windows

TEST(StagedFile, DestinationsOnWindows) {
    TempDir dir;
    writeFile(dir / "file", "x");
    writeFile(dir / "held", "x");
    fs::create_directory(dir / "folder");
    HeldFile holder(dir / "held");
    ASSERT_TRUE(holder.held());
    EXPECT_EQ(lookAtDestination((dir / "missing").c_str()), Destination::Missing);
    EXPECT_EQ(lookAtDestination((dir / "file").c_str()), Destination::File);
    EXPECT_EQ(lookAtDestination((dir / "folder").c_str()), Destination::Refused);
    // A device name is refused although no such entry exists in the folder.
    EXPECT_EQ(lookAtDestination("NUL"), Destination::Refused);
    EXPECT_EQ(lookAtDestination((dir / "held").c_str()), Destination::Busy);
    StagedFile staged;
    EXPECT_EQ(staged.begin("NUL"), Destination::Refused);
    EXPECT_FALSE(staged.staged());
    // Only the three entries made above are there, so neither the looks nor the refused begin()
    // created anything.
    EXPECT_EQ(names(dir.path()), (std::set<std::string>{"file", "folder", "held"}));
}

// The replaced file's attributes stay; a new file is not hidden like the
// staged file is.
TEST(StagedFile, AttributesOfTheReplacedFileStay) {
    TempDir dir;
    const std::string target = dir / "hidden.bin";
    writeFile(target, "old");
    // The old file is hidden and the staged one is too, so this half shows the attribute present
    // after the place. The second half, with no old file, shows that the staged file's own hidden
    // attribute is not passed on.
    ASSERT_TRUE(::SetFileAttributesA(target.c_str(), FILE_ATTRIBUTE_HIDDEN));
    {
        StagedFile staged;
        ASSERT_EQ(staged.begin(target.c_str()), Destination::File);
        EXPECT_TRUE(::GetFileAttributesA(staged.path()) & FILE_ATTRIBUTE_HIDDEN);
        writeStaged(staged, "new");
        ASSERT_TRUE(staged.place());
    }
    EXPECT_EQ(readFile(target), "new");
    EXPECT_TRUE(::GetFileAttributesA(target.c_str()) & FILE_ATTRIBUTE_HIDDEN);
    const std::string fresh = dir / "fresh.bin";
    StagedFile staged;
    ASSERT_EQ(staged.begin(fresh.c_str()), Destination::Missing);
    writeStaged(staged, "new");
    ASSERT_TRUE(staged.place());
    EXPECT_FALSE(::GetFileAttributesA(fresh.c_str()) & FILE_ATTRIBUTE_HIDDEN);
    EXPECT_EQ(names(dir.path()), (std::set<std::string>{"fresh.bin", "hidden.bin"}));
}

#endif
