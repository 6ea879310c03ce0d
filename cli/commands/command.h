// What a command is: how it ends, its words, its entry in the command
// table, and what every command does with them.
#pragma once

#include <string>
#include <vector>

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

// The table (table.cpp), and the entry of a name or an alias.
const std::vector<Command> &commands();
const Command *findCommand(const std::string &name);

// The command's usage, said as an error.
Status usage(const Args &args);
Status result(bool ok);
// True with a connection open; otherwise says how to open one.
bool connected();

// "-P N" among a command's words: parallel is set and both words are taken
// out of args.  False (after saying why) for a bad N.
bool takeParallel(Args &args, unsigned &parallel);

}  // namespace cli
