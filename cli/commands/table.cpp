// The command table, which names every command, and help, which shows it.
#include <string>
#include <vector>

#include "commands/command.h"
#include "commands/handlers.h"
#include "terminal/messages.h"

namespace cli {

namespace {

Status cmdHelp(const Args &args);

const std::vector<Command> kCommands = {
    {"open", "", "open local | open ftp[es|s]://[USER@]HOST[:PORT]/[PATH]",
     "connect to this machine's files or to an FTP server (ftpes://, ftps://: over TLS)", "-",
     cmdOpen},
    {"close", "", "close", "close the connection and forget its password", "", cmdClose},
    {"ls", "dir", "ls [PATTERN | FOLDER | FILE]", "list entries with size, time and type", "r",
     cmdLs},
    {"cd", "", "cd FOLDER", "change the remote current folder", "r", cmdCd},
    {"pwd", "", "pwd", "show the remote current folder", "", cmdPwd},
    {"mkdir", "", "mkdir FOLDER", "create a remote folder", "r", cmdMkdir},
    {"rmdir", "", "rmdir FOLDER", "remove an empty remote folder", "r", cmdRmdir},
    {"rm", "delete", "rm FILE | rm -r FOLDER",
     "remove a remote file (-r: a folder with everything in it)", "r", cmdRm},
    {"mv", "", "mv FROM TO", "rename or move a remote file or folder", "rr", cmdMv},
    {"get", "", "get [-r] [-c] [-P N] REMOTE [LOCAL]",
     "download a file (-r: a folder tree; -c: continue a partial file; -P: on N connections)", "rl",
     cmdGet},
    {"put", "", "put [-r] [-c] [-P N] LOCAL [REMOTE]",
     "upload a file (-r: a folder tree; -c: continue a partial file; -P: on N connections)", "lr",
     cmdPut},
    {"mget", "", "mget [-c] [-P N] PATTERN...", "download the remote files that match", "r",
     cmdMget},
    {"mput", "", "mput [-c] [-P N] PATTERN...", "upload the local files that match", "l", cmdMput},
    {"mirror", "",
     "mirror [-R] [-c] [-P N] [-e|--delete] [-n|--only-newer] [--dry-run] [-i GLOB] [-x GLOB] "
     "REMOTE [LOCAL]",
     "bring a local folder tree up to date with a remote one (-R: the other way)", "rl", cmdMirror},
    {"chunk", "", "chunk [BYTES]", "show or set the transfer chunk size", "-", cmdChunk},
    {"lcd", "", "lcd FOLDER", "change the local current folder", "l", cmdLcd},
    {"lpwd", "", "lpwd", "show the local current folder", "", cmdLpwd},
    {"lls", "", "lls [PATTERN | FOLDER]", "list local entries", "l", cmdLls},
    {"pack", "", "pack SOURCE CONTAINER", "compress a local file into a container", "ll", cmdPack},
    {"unpack", "", "unpack CONTAINER DESTINATION", "restore a local file from a container", "ll",
     cmdUnpack},
    {"fetch", "", "fetch URL FILE", "download a URL into a local file", "-l", cmdFetch},
    {"help", "?", "help [COMMAND]", "list the commands, or show one command's usage", "c", cmdHelp},
    {"quit", "exit bye", "quit", "leave (also Ctrl-D)", "", cmdQuit},
};

Status cmdHelp(const Args &args) {
    if (args.size() > 2) return usage(args);
    if (args.size() == 2) {
        const Command *c = findCommand(args[1]);
        if (!c) return complain("no command '" + args[1] + "'"), Status::Failed;
        say(std::string("usage: ") + c->usage);
        say(std::string("  ") + c->summary);
        if (*c->aliases) say(std::string("  also: ") + c->aliases);
        return Status::Ok;
    }
    for (const Command &c : kCommands) {
        std::string u = c.usage;
        if (u.size() < 30) {
            u += std::string(30 - u.size(), ' ');
        } else {
            say(u);  // one line each: what say writes is a line
            u = std::string(30, ' ');
        }
        say(u + " " + c.summary);
    }
    return Status::Ok;
}

}  // namespace

const std::vector<Command> &commands() { return kCommands; }

}  // namespace cli
