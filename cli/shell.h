// The shell: its session state, the command table and running lines.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "secret.h"
#include "tarvo.h"

namespace cli {

// How a command ended; the worst of a run gives the exit status.  Quit is
// no status of its own; Interrupted (Ctrl-C) ends a run as a shell's does.
enum class Status { Ok = 0, Failed = 1, Usage = 2, Quit = 3, Interrupted = 130 };

using Args = std::vector<std::string>;

// One entry of the command table, which drives dispatch, help and
// completion alike.  complete has a letter per argument, the last one
// repeating: 'l' a local name, 'r' a remote name, 'c' a command, '-' none.
struct Command {
    const char *name;
    const char *aliases;  // blank-separated, or ""
    const char *usage;
    const char *summary;
    const char *complete;
    Status (*handler)(const Args &args);
};

const std::vector<Command> &commands();
const Command *findCommand(const std::string &name);

// An entry of a listing, local or remote.
struct Entry {
    std::string name;
    bool folder = false;
    uint64_t size = 0;
    TarvoFileTime written{};
};

// The open connection and what it takes to open it again.
struct Session {
    TarvoInfo *info = nullptr;
    bool ftp = false;
    std::string server, user;  // as iConnect takes them
    // Shared with a logon that a stop left behind, which may still read it;
    // wiped when the last holder lets go.
    std::shared_ptr<Secret> password;
    std::string folder;  // the remote current folder, as last seen
    uint32_t chunk = 64 * 1024;
    // Library lines are not shown while the host asks for things itself.
    bool quiet = false;
    // The library lines of the call that runs (shown or not): a search that
    // found nothing and sent a line failed.
    std::vector<std::string> callLines;
    // A Ctrl-C stopped the connection (its stop flag raised, or a call left
    // behind with it); the interactive shell connects again.
    bool stopped = false;
    // The remote listing of the current folder, for completion.
    bool cacheValid = false;
    std::vector<Entry> cache;
};

Session &session();

// Raised by Ctrl-C (from a signal handler, or the console's thread): the
// waits of the host end (worker.h), and a run ends.  The interactive shell
// clears it before each line.
extern std::atomic<bool> interrupted;
void onInterrupt();
// True in the interactive shell: a stopped connection is opened again
// there, while a run of commands ends at a stop.
extern bool interactiveShell;
// After a stop in the interactive shell: a fresh connection to the same
// server as the same user, back in the same folder.
void mendSession();

// The library's report callback: lines and progress.
void TARVO_CALL onStatus(const char *message, int32_t kind, uint32_t current, uint32_t total);

// Runs one line of commands.
Status runLine(const std::string &line);
// A word that holds a password ("ftp://user:secret@host/").
bool carriesPassword(const std::string &word);
// Whether a line may go into the history: never one that carries a
// password, parsed or not.
bool safeForHistory(const std::string &line);
// The words of a line: blanks separate, quotes and backslashes protect.
std::vector<std::string> splitWords(const std::string &line, bool &ok);
// "a; b; c" at semicolons outside quotes.
std::vector<std::string> splitCommands(const std::string &text);

// Candidates for Tab completion (see Completer).
std::vector<std::string> completeWord(const std::string &before, const std::string &word);

// Closes the connection and wipes the password.
void closeSession();

// A command run in a child (see runInChild): the library's call alone.
int runChildCommand(const std::vector<std::string> &args);

// Glob-style match of * and ? (case-sensitive), as a shell matches: a name
// that starts with a dot is matched only by a pattern that starts with one.
bool wildcardMatch(const std::string &pattern, const std::string &name);
bool hasWildcards(const std::string &s);

}  // namespace cli
