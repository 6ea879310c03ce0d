// The shell: reading a line into words and commands, running it, what may
// go into the history, Tab completion, and Ctrl-C.
#pragma once

#include <string>
#include <vector>

#include "commands/command.h"

namespace cli {

// From the interrupt handler: raises the Ctrl-C flag (interrupt.h).
void onInterrupt();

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

}  // namespace cli
