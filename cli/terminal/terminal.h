// What the host needs of its terminal: whether input and output are one, its
// width, a password prompt without echo, and Ctrl-C.
#pragma once

#include <string>

namespace cli {

bool stdoutIsTerminal();
bool stdinIsTerminal();
bool stderrIsTerminal();
// The width of the terminal on standard error, where progress is drawn.
int terminalWidth();
// Erases the last lines written on standard error's terminal (the cursor
// at the start of the line below them), and leaves the cursor where the
// first of them began.
void eraseLinesAbove(int lines);
// Reads a line from the terminal with echo off into out, within the room
// (capacity) out already has; false when there is none, or when it does
// not fit.
bool readSecret(const std::string &prompt, std::string &out);

// Ctrl-C calls the handler (from a signal context: it may only store flags).
using InterruptHandler = void (*)();
void setInterruptHandler(InterruptHandler handler);

}  // namespace cli
