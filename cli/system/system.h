// What the host needs of the operating system beyond its terminal: local
// time, memory kept out of swap and dumps, a reachability probe, file
// checks, the folders where per-user state lives, threads and child
// programs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace cli::os {

// The broken-down local time of a moment.
std::tm localTime(std::time_t when);

// Keeps a block out of swap where the system allows it; false when it does
// not (the block is still usable).
bool lockMemory(void *p, std::size_t size);
void unlockMemory(void *p, std::size_t size);

// Whether a TCP connection to host:port can be opened, tried once with a
// short timeout after a logon failed, so that an unreachable server can be
// told from a refused logon.
enum class Reach { Open, NoSuchName, Refused, NoAnswer };
Reach probeServer(const std::string &host, const std::string &port);

// Core dumps off (true) while the host holds a password, and back as they
// were (false): a dump would write the password to the disk.
void keepOutOfDumps(bool off);

// Reads a small file of the user's (the file of logons) whole into out,
// which the caller wipes: only a regular file of at most max bytes (whole
// MiB), opened
// without waiting (a FIFO or a device in its place is refused, not read).
// isPrivate tells whether only its owner, the user running the host, can
// read or write it; why says what is wrong when it is not, or when the
// result is not Read.
enum class SmallFile { Read, Missing, Refused };
SmallFile readSmallFile(const std::string &path, std::size_t max, std::string &out, bool &isPrivate,
                        std::string &why);

// What is at a path that a local write refuses, for the user: "is a
// folder", "is a FIFO", "is a device", "is a socket", "is a link that leads
// nowhere"...
std::string whatIsThere(const std::string &path);

// Removes the entry at rel ("a/b/c", "/"-separated) below the folder top:
// a file or a link itself (never what a link leads to), or a folder only
// when it is empty.  Every folder on the way from top is entered without
// following a link, so a link put in the place of one of them meanwhile
// cannot lead the removal out of top.  False, with why, when nothing was
// removed.
bool removeBelow(const std::string &top, const std::string &rel, std::string &why);

// A file's modification time (through a link: its file's) in 100 ns steps
// since 1601, the listings' own measure, read from and given to the
// system's record directly: no clock of a narrower range stands between,
// so that no time a listing can give (1601 to 30827) wraps on the way.
// fileTime: nothing when the file cannot be looked at; a time before 1601
// reads as 1601, one past the measure's end as its end.  setFileTime:
// false when the system refused the time (the file keeps its own).  A file
// system of a narrower range or a coarser step keeps what it can of the
// time it is given, which fileTime then reads.
std::optional<uint64_t> fileTime(const std::string &path);
bool setFileTime(const std::string &path, uint64_t ticks);
// The last moment the measure holds: 30828-09-14, past 30827's end.
constexpr uint64_t kLastFileTime = 0x7fffffffffffffffull;

// The last system error's text, for a failure that has no line of its own.
std::string lastError();

// The user's home folder ("" when unknown) and the name of the file of
// logons in it.
std::string homeFolder();
std::string netrcName();

// Starts fn on a thread of its own, not waited for; false when no thread
// could be started.  On POSIX the thread never takes Ctrl-C, which stays
// with the host's thread.
bool startThread(std::function<void()> fn);

// For a child the host runs: Ctrl-C is ignored from here on, since the
// parent does the stop for it, and the child ends when its parent does, so
// that a host that is killed leaves no work of its going on (on Windows the
// parent puts its children in a job that ends with it).
void actAsChild();

// A copy of this program run with args, on the same terminal and standard
// streams.
class ChildProgram {
public:
    explicit ChildProgram(const std::vector<std::string> &args);
    ~ChildProgram();  // ends it if it still runs
    ChildProgram(const ChildProgram &) = delete;
    ChildProgram &operator=(const ChildProgram &) = delete;
    bool started() const { return id_ != 0; }
    // Its exit status once it has ended, else nothing; never waits.
    std::optional<int> exitStatus();
    // Ends it at once and waits until it has gone.
    void end();

private:
    std::intptr_t id_ = 0;  // a process id, or a process handle on Windows
    std::optional<int> status_;
};

}  // namespace cli::os
