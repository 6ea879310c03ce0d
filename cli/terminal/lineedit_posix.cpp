// Line editing with libedit through its readline interface.
#include <editline/readline.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "terminal/lineedit.h"

namespace cli {

namespace {

std::atomic<bool> interruptedAtPrompt{false};
Completer completer_ = nullptr;
std::string history_;
std::vector<std::string> candidates_;

// Reads the next byte for the editor; a Ctrl-C ends the read, and the line
// with it, instead of being retried.
int getByte(FILE *in) {
    unsigned char c;
    while (true) {
        if (interruptedAtPrompt.load()) return EOF;
        ssize_t n = ::read(fileno(in), &c, 1);
        if (n == 1) return c;
        if (n == 0) return EOF;
        if (errno != EINTR) return EOF;
    }
}

char *nextCandidate(const char *, int state) {
    static size_t next;
    if (state == 0) next = 0;
    if (next >= candidates_.size()) return nullptr;
    return ::strdup(candidates_[next++].c_str());
}

char **complete(const char *text, int start, int) {
    rl_attempted_completion_over = 1;  // no file names unless the completer gives them
    if (!completer_) return nullptr;
    std::string before(rl_line_buffer, rl_line_buffer + start);
    candidates_ = completer_(before, text);
    if (candidates_.empty()) return nullptr;
    bool folder =
        candidates_.size() == 1 && !candidates_[0].empty() && (candidates_[0].back() == '/');
    rl_completion_append_character = folder ? '\0' : ' ';
    return rl_completion_matches(text, nextCandidate);
}

}  // namespace

void noteInterrupt() { interruptedAtPrompt.store(true); }

std::string historyPath() {
    std::string base;
    if (const char *s = std::getenv("XDG_STATE_HOME"); s && *s == '/')
        base = s;
    else if (const char *h = std::getenv("HOME"); h && *h)
        base = std::string(h) + "/.local/state";
    else
        return "";
    return base + "/tarvo/history";
}

LineEditor::LineEditor(const std::string &historyFile, Completer completer) {
    completer_ = completer;
    history_ = historyFile;
    rl_readline_name = "tarvo";
    // The host's own handler takes Ctrl-C; the editor must not install one.
    rl_catch_signals = 0;
    rl_getc_function = getByte;
    rl_attempted_completion_function = complete;
    static char breaks[] = " \t";
    rl_completer_word_break_characters = breaks;
    rl_basic_word_break_characters = breaks;
    using_history();
    stifle_history(1000);
    if (!history_.empty()) {
        std::error_code ec;
        std::filesystem::path folder = std::filesystem::path(history_).parent_path();
        std::filesystem::create_directories(folder, ec);
        ::chmod(folder.c_str(), 0700);
        read_history(history_.c_str());
    }
}

LineEditor::~LineEditor() {
    if (!history_.empty()) write_history(history_.c_str());
    completer_ = nullptr;
}

ReadResult LineEditor::read(const std::string &prompt, std::string &line) {
    interruptedAtPrompt.store(false);
    char *text = readline(prompt.c_str());
    if (interruptedAtPrompt.exchange(false)) {
        std::free(text);
        return ReadResult::Interrupted;
    }
    if (!text) return ReadResult::End;
    line = text;
    // The text may hold a password (a URL with one): wiped before it goes.
    for (volatile char *p = text; *p; ++p) *p = 0;
    std::free(text);
    return ReadResult::Line;
}

void LineEditor::remember(const std::string &line) {
    if (line.find_first_not_of(" \t") == std::string::npos) return;
    add_history(line.c_str());
    // Written at once: a session that ends badly keeps its history too.
    if (!history_.empty()) {
        write_history(history_.c_str());
        ::chmod(history_.c_str(), 0600);
    }
}

}  // namespace cli
