/*
 * Looks a command up by its exact name or an alias and gives the handlers their shared checks,
 * which report a failure through complain and pass on its false.
 */
#include "commands/command.h"

#include <cstddef>
#include <cstdlib>
#include <string_view>

#include "connection/session.h"
#include "terminal/messages.h"

namespace cli {

const Command *findCommand(const std::string &name) {
    for (const Command &c : commands()) {
        if (name == c.name) return &c;
        // The table's aliases: plain words, one blank between them.
        std::string_view aliases = c.aliases;
        while (!aliases.empty()) {
            const size_t blank = aliases.find(' ');
            if (aliases.substr(0, blank) == name) return &c;
            // At the last alias blank is npos, and npos + 1 wraps to 0: without this case substr
            // would return the same word forever.
            aliases =
                blank == std::string_view::npos ? std::string_view() : aliases.substr(blank + 1);
        }
    }
    return nullptr;
}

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

bool takeParallel(Args &args, unsigned &parallel) {
    for (size_t i = 1; i < args.size(); ++i) {
        if (args[i] != "-P") continue;
        char *end = nullptr;
        const char *n = i + 1 < args.size() ? args[i + 1].c_str() : "";
        const unsigned long v = std::strtoul(n, &end, 10);
        // The empty n is a missing count, *end is trailing text as in "8x"; "-1" wraps to a huge
        // value and exceeds 64.
        if (!*n || *end || v < 1 || v > 64) return complain("-P takes a count of 1 to 64");
        parallel = static_cast<unsigned>(v);
        args.erase(args.begin() + static_cast<std::ptrdiff_t>(i),
                   args.begin() + static_cast<std::ptrdiff_t>(i + 2));
        return true;
    }
    // Without -P the caller's parallel stands.
    return true;
}

}  // namespace cli
