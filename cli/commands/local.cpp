// The local side: lcd, lpwd, lls, and pack and unpack in a child.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "commands/command.h"
#include "commands/handlers.h"
#include "connection/names.h"
#include "connection/session.h"
#include "connection/staged_write.h"
#include "system/staged.h"
#include "system/system.h"
#include "system/worker.h"
#include "tarvo.h"
#include "terminal/messages.h"
#include "terminal/progress.h"

namespace cli {

namespace fs = std::filesystem;

Status cmdLcd(const Args &args) {
    if (args.size() != 2) return usage(args);
    std::error_code ec;
    fs::current_path(args[1], ec);
    if (ec) return complain("cannot change to " + args[1] + ": " + ec.message()), Status::Failed;
    say(fs::current_path(ec).string());
    return Status::Ok;
}

Status cmdLpwd(const Args &args) {
    if (args.size() != 1) return usage(args);
    std::error_code ec;
    say(fs::current_path(ec).string());
    return Status::Ok;
}

Status cmdLls(const Args &args) {
    if (args.size() > 2) return usage(args);
    std::string dir = ".", mask = "*";
    std::error_code ec;
    if (args.size() == 2) {
        if (hasWildcards(args[1])) {
            size_t slash = args[1].find_last_of("/\\");
            if (slash != std::string::npos) dir = args[1].substr(0, slash + 1);
            mask = args[1].substr(slash == std::string::npos ? 0 : slash + 1);
        } else if (fs::is_directory(args[1], ec)) {
            dir = args[1];
        } else if (fs::exists(args[1], ec)) {
            say("- " + std::to_string(fs::file_size(args[1], ec)) + "  " + args[1]);
            return Status::Ok;
        } else {
            return complain("no such file or folder: " + args[1]), Status::Failed;
        }
    }
    std::vector<std::pair<std::string, std::string>> lines;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        std::string name = it->path().filename().string();
        if (!wildcardMatch(mask, name)) continue;
        std::error_code e2;
        bool folder = it->is_directory(e2);
        char head[32];
        std::snprintf(head, sizeof head, "%c %12llu  ", folder ? 'd' : '-',
                      static_cast<unsigned long long>(folder ? 0 : it->file_size(e2)));
        lines.emplace_back(name, head + name);
    }
    if (ec) return complain("cannot read the folder " + dir), Status::Failed;
    std::sort(lines.begin(), lines.end());
    for (auto &l : lines) say(l.second);
    return Status::Ok;
}

namespace {

// The hidden staged files (.tarvo-*.tmp) in a folder: on systems where a
// staged file has a name, what a child that was ended can leave.
std::set<std::string> stagedNamesIn(const fs::path &folder) {
    std::set<std::string> out;
    std::error_code ec;
    for (fs::directory_iterator it(folder.empty() ? fs::path(".") : folder, ec), end;
         !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.rfind(".tarvo-", 0) == 0 && name.size() > 4 &&
            name.compare(name.size() - 4, 4, ".tmp") == 0)
            out.insert(name);
    }
    return out;
}

// pack and unpack run in a child, which a Ctrl-C ends at once: the
// library's compression has no stop flag.  The child's library writes the
// target as every local write goes (a staged file placed only when it is
// complete, with the mode and owner of the file it replaces), so an ended
// child leaves the target as it was.  On Linux its staged file has no name;
// elsewhere the one it made is removed after it.  code is the child's exit
// status (the call's result), nothing when it was stopped.
bool compressInChild(const std::string &what, const std::string &from, const std::string &target,
                     std::optional<int> &code) {
    const fs::path folder = fs::path(target).parent_path();
    const auto before = stagedNamesIn(folder);
    bool started = false;
    code = runInChild({"--child", what, from, target}, started);
    if (!started) {
        code = 1;
        return complain("could not start the " + what);
    }
    if (!code) {
        std::error_code ec;
        for (const std::string &name : stagedNamesIn(folder))
            if (!before.count(name)) fs::remove(folder / name, ec);
    }
    return code && *code == 0;
}

}  // namespace

Status cmdPack(const Args &args) {
    if (args.size() != 3) return usage(args);
    // The library stages the container and refuses a target that is not a
    // file with its own line; the host says what is there.
    const std::string why = os::refusal(args[2]);
    std::optional<int> code;
    bool ok = compressInChild("pack", args[1], args[2], code);
    if (!code) return complain("stopped; " + args[2] + " is as it was"), Status::Interrupted;
    if (!ok) {
        if (!why.empty()) refuseTarget(args[2], why);
        return Status::Failed;
    }
    std::error_code ec;
    say("packed " + args[1] + " (" + humanBytes(fs::file_size(args[1], ec)) + ") into " + args[2] +
        " (" + humanBytes(fs::file_size(args[2], ec)) + ")");
    return Status::Ok;
}

Status cmdUnpack(const Args &args) {
    if (args.size() != 3) return usage(args);
    // The library restores into a staged file of its own, which takes the
    // destination's place only once it is complete.
    const std::string why = os::refusal(args[2]);
    std::optional<int> code;
    bool ok = compressInChild("unpack", args[1], args[2], code);
    if (!code) return complain("stopped; " + args[2] + " is as it was"), Status::Interrupted;
    if (!ok) {
        if (!why.empty())
            refuseTarget(args[2], why);
        else
            complain("nothing restored from " + args[1] + "; " + args[2] + " is as it was");
        return Status::Failed;
    }
    std::error_code ec;
    say("unpacked " + args[1] + " into " + args[2] + " (" + humanBytes(fs::file_size(args[2], ec)) +
        ")");
    return Status::Ok;
}

int runChildCommand(const std::vector<std::string> &args) {
    // The parent ends this child on Ctrl-C; the target stays as it was.
    os::actAsChild();
    if (args.size() != 4) return 2;
    if (args[1] == "pack") return iCompress(args[2].c_str(), args[3].c_str(), onStatus) ? 0 : 1;
    if (args[1] == "unpack") return iDecompress(args[2].c_str(), args[3].c_str(), onStatus) ? 0 : 1;
    return 2;
}

}  // namespace cli
