// Reading the shell's lines from a person at a terminal: with line editing,
// history and Tab completion where the system's line editor is used, else
// plain lines (the console's own editing on Windows).
#pragma once

#include <string>
#include <vector>

namespace cli {

// The candidates for the word being completed: line is the text before the
// word, word the part of it typed so far.  A candidate that ends in the
// path separator is a folder: completion does not end the word there.
using Completer = std::vector<std::string> (*)(const std::string &line, const std::string &word);

enum class ReadResult { Line, Interrupted, End };

class LineEditor {
public:
    // historyFile "" keeps no history.
    LineEditor(const std::string &historyFile, Completer completer);
    ~LineEditor();
    LineEditor(const LineEditor &) = delete;
    LineEditor &operator=(const LineEditor &) = delete;

    // A line as typed; it is not in the history until remember takes it.
    ReadResult read(const std::string &prompt, std::string &line);
    // Adds a line to the history (and its file), once the host has seen
    // what it holds.
    void remember(const std::string &line);
};

// Where the history is kept: $XDG_STATE_HOME/tarvo/history, else
// ~/.local/state/tarvo/history; "" when neither is known.
std::string historyPath();

// Set from the interrupt handler; cleared before each read.
void noteInterrupt();

}  // namespace cli
