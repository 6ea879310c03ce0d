// The shell's commands and the table that names them.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <set>

#include "host.h"
#include "messages.h"
#include "netrc.h"
#include "progress.h"
#include "shell.h"
#include "staged.h"
#include "system.h"
#include "terminal.h"
#include "untrusted.h"
#include "worker.h"

namespace cli {

namespace fs = std::filesystem;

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
    {"rm", "delete", "rm FILE", "remove a remote file", "r", cmdRm},
    {"get", "", "get [-r] [-P N] REMOTE [LOCAL]",
     "download a file (-r: a folder tree; -P: on N connections)", "rl", cmdGet},
    {"put", "", "put [-r] [-P N] LOCAL [REMOTE]",
     "upload a file (-r: a folder tree; -P: on N connections)", "lr", cmdPut},
    {"mget", "", "mget [-P N] PATTERN...", "download the remote files that match", "r", cmdMget},
    {"mput", "", "mput [-P N] PATTERN...", "upload the local files that match", "l", cmdMput},
    {"mirror", "",
     "mirror [-R] [-P N] [-e|--delete] [-n|--only-newer] [--dry-run] [-i GLOB] [-x GLOB] REMOTE "
     "[LOCAL]",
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

Status usage(const Args &args) {
    const Command *c = findCommand(args[0]);
    complain(std::string("usage: ") + (c ? c->usage : args[0].c_str()));
    return Status::Usage;
}

Status result(bool ok) { return ok ? Status::Ok : Status::Failed; }

bool connected() {
    if (session().info) return true;
    return complain("not connected (use 'open local' or 'open ftp://...')");
}

void forgetListing() { session().cacheValid = false; }

const std::vector<Command> &commands() { return kCommands; }

int runChildCommand(const std::vector<std::string> &args) {
    // The parent ends this child on Ctrl-C; the target stays as it was.
    os::actAsChild();
    if (args.size() != 4) return 2;
    if (args[1] == "pack") return iCompress(args[2].c_str(), args[3].c_str(), onStatus) ? 0 : 1;
    if (args[1] == "unpack") return iDecompress(args[2].c_str(), args[3].c_str(), onStatus) ? 0 : 1;
    return 2;
}
}  // namespace cli
