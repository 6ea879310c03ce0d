// The library's outcome lines in plain English, and the host's own output:
// library lines and errors on standard error, results on standard output.
// Every line goes out through shown(): a name or a reply text of a server
// in it cannot act on the terminal, wherever it was put into the line.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace cli {

// Every outcome line the library can send, with its meaning.
const std::vector<std::pair<std::string_view, std::string_view>> &outcomeExplanations();

// The meaning of one line, or "" for a line that is not in the table.
std::string_view explainOutcome(std::string_view line);

// A result for standard output, one line (flushed at once, so that it keeps
// its place among the lines on standard error).
void say(const std::string &text);
// A library line with its meaning, or a note of the host's own, on standard
// error.
void sayLibraryLine(const char *line);
void note(const std::string &text);
// An error of the host ("tarvo: ..."); false, for returning.
bool complain(const std::string &text);

}  // namespace cli
