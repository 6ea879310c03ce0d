// The console side of the host on Windows.
#include <windows.h>

#include <cstdio>
#include <string>

#include "terminal/terminal.h"

namespace cli {

namespace {

bool isConsole(DWORD which) {
    DWORD mode = 0;
    return ::GetConsoleMode(::GetStdHandle(which), &mode) != 0;
}

// Closes a console handle of its own when the prompt is done.
struct ConsoleHandle {
    HANDLE h;
    explicit ConsoleHandle(const char *name)
        : h(::CreateFileA(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                          nullptr, OPEN_EXISTING, 0, nullptr)) {}
    ~ConsoleHandle() {
        if (h != INVALID_HANDLE_VALUE) ::CloseHandle(h);
    }
    ConsoleHandle(const ConsoleHandle &) = delete;
    ConsoleHandle &operator=(const ConsoleHandle &) = delete;
};

InterruptHandler handler_ = nullptr;

// Runs on a thread of its own that the system starts for the event: the
// handler only stores flags, which the commands read once per chunk.
BOOL WINAPI onControl(DWORD event) {
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
    if (handler_) handler_();
    return TRUE;  // handled: the process goes on
}

}  // namespace

bool stdoutIsTerminal() { return isConsole(STD_OUTPUT_HANDLE); }
bool stdinIsTerminal() { return isConsole(STD_INPUT_HANDLE); }
bool stderrIsTerminal() { return isConsole(STD_ERROR_HANDLE); }

int terminalWidth() {
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (::GetConsoleScreenBufferInfo(::GetStdHandle(STD_ERROR_HANDLE), &info)) {
        int width = info.srWindow.Right - info.srWindow.Left + 1;
        if (width > 20) return width;
    }
    return 80;
}

void eraseLinesAbove(int lines) {
    if (lines <= 0) return;
    std::fflush(stderr);
    // The console's own calls: its cursor moved up and the cells from there
    // to the old cursor blanked.
    HANDLE h = ::GetStdHandle(STD_ERROR_HANDLE);
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (!::GetConsoleScreenBufferInfo(h, &info)) return;
    COORD at{0, static_cast<SHORT>(info.dwCursorPosition.Y > lines ? info.dwCursorPosition.Y - lines
                                                                   : 0)};
    const DWORD cells =
        static_cast<DWORD>(info.dwSize.X) * static_cast<DWORD>(info.dwCursorPosition.Y - at.Y + 1);
    DWORD written = 0;
    ::FillConsoleOutputCharacterA(h, ' ', cells, at, &written);
    ::FillConsoleOutputAttribute(h, info.wAttributes, cells, at, &written);
    ::SetConsoleCursorPosition(h, at);
}

bool readSecret(const std::string &prompt, std::string &out) {
    ConsoleHandle in("CONIN$"), screen("CONOUT$");
    if (in.h == INVALID_HANDLE_VALUE) return false;
    DWORD written = 0;
    if (screen.h != INVALID_HANDLE_VALUE)
        ::WriteConsoleA(screen.h, prompt.data(), static_cast<DWORD>(prompt.size()), &written,
                        nullptr);
    DWORD saved = 0;
    bool restore = ::GetConsoleMode(in.h, &saved) != 0;
    if (restore)
        ::SetConsoleMode(in.h, (saved | ENABLE_LINE_INPUT | ENABLE_PROCESSED_INPUT) &
                                   ~static_cast<DWORD>(ENABLE_ECHO_INPUT));
    out.clear();
    bool ok = false, overlong = false;
    char c;
    DWORD got = 0;
    while (::ReadFile(in.h, &c, 1, &got, nullptr) && got == 1) {
        if (c == '\r') continue;
        if (c == '\n') {
            ok = true;
            break;
        }
        // Never past the room the caller gave: a string that grows leaves
        // a copy of what it held behind.  One too long is not taken.
        if (out.size() + 1 < out.capacity())
            out.push_back(c);
        else
            overlong = true;
    }
    if (overlong) {
        for (char &k : out) k = 0;
        out.clear();
        ok = false;
    }
    if (restore) ::SetConsoleMode(in.h, saved);
    if (screen.h != INVALID_HANDLE_VALUE) ::WriteConsoleA(screen.h, "\r\n", 2, &written, nullptr);
    return ok;
}

void setInterruptHandler(InterruptHandler handler) {
    handler_ = handler;
    ::SetConsoleCtrlHandler(onControl, TRUE);
}

}  // namespace cli
