// The library's outcome lines in plain English, and the host's own output:
// library lines and errors on standard error, results on standard output.
// Every line goes out through shown(): a name or a reply text of a server
// in it cannot act on the terminal, wherever it was put into the line.
#pragma once

#include <cstdint>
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

// A library line as it is shown: the line, and its meaning when it has one.
std::string libraryLineText(const char *line);

// Where the lines of a thread go when not straight to the streams: a
// worker of a batch of transfers shows what its transfers say above the
// progress of the others.  Set on that thread only (threadSink()).
class LineSink {
public:
    virtual ~LineSink() = default;
    // A whole line, already made safe to show; toOut: for standard output.
    // Takes the report lock.
    virtual void line(const std::string &safe, bool toOut) = 0;
    // A report of the library from a call on this thread, with the report
    // lock held.
    virtual void report(const char *message, int32_t kind, uint32_t current, uint32_t total) = 0;
};
LineSink *&threadSink();

}  // namespace cli
