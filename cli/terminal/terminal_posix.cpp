#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>

#include "terminal/terminal.h"

namespace cli {

bool stdoutIsTerminal() { return ::isatty(STDOUT_FILENO) == 1; }
bool stdinIsTerminal() { return ::isatty(STDIN_FILENO) == 1; }
bool stderrIsTerminal() { return ::isatty(STDERR_FILENO) == 1; }

int terminalWidth() {
    winsize ws{};
    if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 20) return ws.ws_col;
    return 80;
}

void eraseLinesAbove(int lines) {
    if (lines <= 0) return;
    std::fprintf(stderr, "\r\x1b[%dA\x1b[J", lines);
    std::fflush(stderr);
}

bool readSecret(const std::string &prompt, std::string &out) {
    int fd = ::open("/dev/tty", O_RDWR | O_CLOEXEC);
    if (fd < 0) return false;
    (void)!::write(fd, prompt.data(), prompt.size());
    termios saved{};
    bool restore = ::tcgetattr(fd, &saved) == 0;
    if (restore) {
        termios quiet = saved;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        ::tcsetattr(fd, TCSAFLUSH, &quiet);
    }
    out.clear();
    char c;
    bool ok = false, overlong = false;
    while (::read(fd, &c, 1) == 1) {
        if (c == '\n' || c == '\r') {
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
    if (restore) ::tcsetattr(fd, TCSAFLUSH, &saved);
    (void)!::write(fd, "\n", 1);
    ::close(fd);
    return ok;
}

namespace {
InterruptHandler handler_ = nullptr;
void onSignal(int) {
    if (handler_) handler_();
}
}  // namespace

void setInterruptHandler(InterruptHandler handler) {
    handler_ = handler;
    struct sigaction sa {};
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0;  // no SA_RESTART: a Ctrl-C at the prompt ends the read
    ::sigaction(SIGINT, &sa, nullptr);
}

}  // namespace cli
