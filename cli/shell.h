// The shell: its session state, the command table and running lines.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "secret.h"
#include "tarvo.h"

namespace cli {

// How a command ended; the worst of a run gives the exit status.
enum class Status { Ok = 0, Failed = 1, Usage = 2, Quit = 3 };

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
};

// The open connection and what it takes to open it again.
struct Session {
    TarvoInfo *info = nullptr;
    bool ftp = false;
    std::string server, user;  // as iConnect takes them
    Secret password;
    std::string folder;  // the remote current folder, as last seen
    uint32_t chunk = 64 * 1024;
    // Library lines are not shown while the host asks for things itself.
    bool quiet = false;
    // The remote listing of the current folder, for completion.
    bool cacheValid = false;
    std::vector<Entry> cache;
};

Session &session();

// Raised by Ctrl-C; the running transfer is stopped through the library.
extern std::atomic<bool> interrupted;
void onInterrupt();
// What a Ctrl-C stops while a transfer or a download runs (else null).
extern std::atomic<TarvoInfo *> transferInfo;
extern std::atomic<DownloadJob *> downloadJob;

// The library's report callback: lines and progress.
void TARVO_CALL onStatus(const char *message, int32_t kind, uint32_t current, uint32_t total);

// Runs one line of commands.
Status runLine(const std::string &line);
// The words of a line: blanks separate, quotes and backslashes protect.
std::vector<std::string> splitWords(const std::string &line, bool &ok);
// "a; b; c" at semicolons outside quotes.
std::vector<std::string> splitCommands(const std::string &text);

// Candidates for Tab completion (see Completer).
std::vector<std::string> completeWord(const std::string &before, const std::string &word);

// Closes the connection and wipes the password.
void closeSession();

// Glob-style match of * and ? (case-sensitive).
bool wildcardMatch(const std::string &pattern, const std::string &name);
bool hasWildcards(const std::string &s);

}  // namespace cli
