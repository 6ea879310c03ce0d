// On Windows the console edits the line itself (arrows, F7 history); the
// host reads what it hands over.
#include <windows.h>

#include <atomic>
#include <cstdio>
#include <iostream>

#include "terminal/lineedit.h"

namespace cli {

namespace {
std::atomic<bool> interruptedAtPrompt{false};
}

void noteInterrupt() { interruptedAtPrompt.store(true); }

std::string historyPath() { return ""; }

LineEditor::LineEditor(const std::string &, Completer) {}
LineEditor::~LineEditor() = default;

void LineEditor::remember(const std::string &) {}

ReadResult LineEditor::read(const std::string &prompt, std::string &line) {
    interruptedAtPrompt.store(false);
    std::fputs(prompt.c_str(), stdout);
    std::fflush(stdout);
    if (std::getline(std::cin, line)) return ReadResult::Line;
    // Ctrl-C at the console ends the read with nothing; the handler runs on
    // a thread of its own, so give it a moment to say so.
    for (int i = 0; i < 20 && !interruptedAtPrompt.load(); ++i) ::Sleep(10);
    if (interruptedAtPrompt.exchange(false)) {
        std::cin.clear();
        return ReadResult::Interrupted;
    }
    return ReadResult::End;
}

}  // namespace cli
