#include "shell.h"

#include <algorithm>
#include <cstddef>
#include <filesystem>
#include <string_view>
#include <system_error>

#include "connection/search.h"
#include "connection/session.h"
#include "system/interrupt.h"
#include "system/secret.h"
#include "terminal/lineedit.h"
#include "terminal/messages.h"
#include "terminal/progress.h"

namespace cli {

namespace fs = std::filesystem;

// From a signal handler: flags only.  The waits that watch the flag stop
// what runs through the library's own stop flags (worker.h).
void onInterrupt() {
    interrupted.store(true);
    noteInterrupt();
}

std::vector<std::string> splitWords(const std::string &line, bool &ok) {
    std::vector<std::string> words;
    std::string cur;
    // Room for the whole line at once: a word that grows would leave copies
    // of a password it holds in the memory it gives back.
    cur.reserve(line.size());
    bool inWord = false;
    char quote = 0;
    for (size_t i = 0; i < line.size(); ++i) {
        char c = line[i];
        if (quote) {
            if (c == quote)
                quote = 0;
            else if (c == '\\' && quote == '"' && i + 1 < line.size())
                cur += line[++i];
            else
                cur += c;
        } else if (c == '"' || c == '\'') {
            quote = c;
            inWord = true;
        } else if (c == '\\' && i + 1 < line.size()) {
            cur += line[++i];
            inWord = true;
        } else if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
            if (inWord) words.push_back(cur);
            cur.clear();
            inWord = false;
        } else {
            cur += c;
            inWord = true;
        }
    }
    if (inWord) words.push_back(cur);
    ok = quote == 0;
    return words;
}

std::vector<std::string> splitCommands(const std::string &text) {
    std::vector<std::string> out;
    std::string cur;
    char quote = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (quote) {
            if (c == quote) quote = 0;
            cur += c;
        } else if (c == '"' || c == '\'') {
            quote = c;
            cur += c;
        } else if (c == '\\' && i + 1 < text.size()) {
            cur += c;
            cur += text[++i];
        } else if (c == ';' || c == '\n') {
            out.push_back(cur);
            cur.clear();
        } else {
            cur += c;
        }
    }
    out.push_back(cur);
    return out;
}

bool carriesPassword(const std::string &word) {
    // USER:PASSWORD@ after an optional scheme, before the host.
    size_t at = word.rfind('@');
    if (at == std::string::npos) return false;
    size_t start = word.find("://");
    start = start == std::string::npos || start > at ? 0 : start + 3;
    std::string_view user(word.data() + start, at - start);
    return user.find(':') != std::string_view::npos;
}

bool safeForHistory(const std::string &line) {
    bool ok;
    for (const std::string &c : splitCommands(line)) {
        Args words = splitWords(c, ok);
        // A line that does not parse cannot be read for its URLs: one with
        // an "@" could hold a password anywhere.
        if (!ok) {
            if (c.find('@') != std::string::npos) return false;
            continue;
        }
        bool secret = std::any_of(words.begin(), words.end(), carriesPassword);
        for (std::string &w : words) wipeString(w);
        if (secret) return false;
    }
    return true;
}

Status runLine(const std::string &line) {
    bool ok;
    Args args = splitWords(line, ok);
    if (!ok) return complain("unbalanced quotes"), Status::Usage;
    if (args.empty() || args[0][0] == '#') return Status::Ok;
    const Command *c = findCommand(args[0]);
    if (!c) return complain("unknown command '" + args[0] + "' (try 'help')"), Status::Usage;
    Status s;
    if (std::any_of(args.begin(), args.end(), carriesPassword)) {
        SecretsHeld held;
        s = c->handler(args);
        for (std::string &a : args) wipeString(a);
    } else {
        s = c->handler(args);
    }
    progress().finish(false);
    return interrupted.load() ? Status::Interrupted : s;
}

namespace {

// Local names that start with word: "dir/na" lists dir for "na*".
std::vector<std::string> localCandidates(const std::string &word) {
    std::vector<std::string> out;
    size_t slash = word.find_last_of('/');
    std::string dir = slash == std::string::npos ? "" : word.substr(0, slash + 1);
    std::string start = word.substr(dir.size());
    std::error_code ec;
    for (fs::directory_iterator it(dir.empty() ? fs::path(".") : fs::path(dir), ec), end;
         !ec && it != end; it.increment(ec)) {
        std::string name = it->path().filename().string();
        if (name.compare(0, start.size(), start) != 0) continue;
        if (name[0] == '.' && start.empty()) continue;
        bool folder = it->is_directory(ec);
        out.push_back(dir + name + (folder ? "/" : ""));
    }
    return out;
}

}  // namespace

std::vector<std::string> completeWord(const std::string &before, const std::string &word) {
    bool ok;
    Args done = splitWords(before, ok);
    std::vector<std::string> out;
    char kind = 'c';
    if (!done.empty()) {
        const Command *c = findCommand(done[0]);
        if (!c) return out;
        std::string k = c->complete;
        if (k.empty()) return out;
        // Options such as -r take no place of their own.
        size_t index = 0;
        for (size_t i = 1; i < done.size(); ++i) {
            if (done[i] == "-P")
                ++i;  // and its count
            else if (done[i][0] != '-')
                ++index;
        }
        kind = index < k.size() ? k[index] : k.back();
    }
    if (kind == 'c') {
        for (const Command &c : commands())
            if (std::string(c.name).compare(0, word.size(), word) == 0) out.push_back(c.name);
    } else if (kind == 'l') {
        out = localCandidates(word);
    } else if (kind == 'r') {
        size_t slash = word.find_last_of('/');
        std::string dir = slash == std::string::npos ? "" : word.substr(0, slash + 1);
        std::string start = word.substr(dir.size());
        for (const Entry &e : remoteEntriesForCompletion(dir))
            if (e.name.compare(0, start.size(), start) == 0)
                out.push_back(dir + e.name + (e.folder ? "/" : ""));
    }
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace cli
