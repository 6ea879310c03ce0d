/*
 * Starts helper programs for the tests and ties their life to a ServerProcess object. The
 * constructor takes a port from the environment if one is set there; otherwise it starts argv and
 * collects "KEY value" lines until a port arrives. POSIX builds use fork, exec and a pipe, while
 * Windows builds ask a launcher over a loopback socket, and that open connection then stands for
 * the server. kill() and the destructor end what was started and leave an environment port's
 * server alone. runHelper takes the same two routes but waits for the program to end.
 */
#include "support/server.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <stdexcept>

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace tarvo::test {

std::string serversDir() { return TARVO_TEST_SERVERS_DIR; }

std::string systemPython() {
    const char *p = std::getenv("TARVO_TEST_PYTHON");
    return p ? p : "/usr/bin/python3";
}

#ifdef _WIN32
namespace {

struct Winsock {
    Winsock() {
        WSADATA data;
        if (::WSAStartup(MAKEWORD(2, 2), &data) != 0) throw std::runtime_error("WSAStartup");
    }
    ~Winsock() { ::WSACleanup(); }
};

void sendAll(SOCKET s, const std::string &data) {
    size_t done = 0;
    while (done < data.size()) {
        // send may take only part of the data, so the loop goes on from the first byte not yet
        // taken.
        int n = ::send(s, data.data() + done, static_cast<int>(data.size() - done), 0);
        if (n <= 0) throw std::runtime_error("the launcher connection failed");
        done += static_cast<size_t>(n);
    }
}

// One line from the launcher, false at the end of the connection or a time-out.
bool readLine(SOCKET s, std::string &line) {
    line.clear();
    char c;
    while (::recv(s, &c, 1, 0) == 1) {
        if (c == '\n') return true;
        line.push_back(c);
    }
    return false;
}

// A connection to the launcher with the request for argv sent ("SPAWN" or
// "RUN"); answers wait up to seconds.
SOCKET ask(const char *verb, const std::vector<std::string> &argv, std::chrono::seconds wait) {
    // Made on the first call and kept until the process ends, so Winsock is up before any socket
    // is opened here.
    static Winsock winsock;
    const char *env = std::getenv("TARVO_TEST_LAUNCHER_PORT");
    if (env == nullptr) throw std::runtime_error("no server port and no TARVO_TEST_LAUNCHER_PORT");
    SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (s == INVALID_SOCKET) throw std::runtime_error("socket");
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<u_short>(std::atoi(env)));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The five extra seconds let the launcher answer late: a wait of 30 gives 35000 ms. The limit
    // holds for each recv, not for the whole answer.
    DWORD ms = static_cast<DWORD>((wait.count() + 5) * 1000);
    ::setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char *>(&ms), sizeof ms);
    if (::connect(s, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
        ::closesocket(s);
        throw std::runtime_error("cannot reach the launcher");
    }
    // The request is the verb and the argument count on one line, then one argument per line: "RUN
    // 2", "python3", "a.py". An argument therefore must not contain a newline.
    std::string request = std::string(verb) + " " + std::to_string(argv.size()) + "\n";
    for (const auto &a : argv) request += a + "\n";
    // Nothing owns the raw socket yet, so it is closed here before the exception goes on.
    try {
        sendAll(s, request);
    } catch (...) {
        ::closesocket(s);
        throw;
    }
    return s;
}

}  // namespace

int runHelper(const std::vector<std::string> &argv) {
    SOCKET s = ask("RUN", argv, std::chrono::seconds(30));
    std::string line;
    bool got = readLine(s, line);
    ::closesocket(s);
    if (!got || line.rfind("EXIT ", 0) != 0)
        throw std::runtime_error("the launcher did not run " + argv.front() + ": " + line);
    // Skips the five characters of "EXIT ", so "EXIT 3" gives 3.
    return std::atoi(line.c_str() + 5);
}

void ServerProcess::launch(const std::vector<std::string> &argv,
                           std::chrono::seconds startTimeout) {
    SOCKET s = ask("SPAWN", argv, startTimeout);
    launcher_ = static_cast<intptr_t>(s);
    std::string line;
    while (port_ == 0 && readLine(s, line)) {
        auto sp = line.find(' ');
        if (sp == std::string::npos) continue;
        // Only the first space splits the line, so a value may itself contain spaces.
        std::string key = line.substr(0, sp), val = line.substr(sp + 1);
        if (key == "PORT")
            port_ = std::atoi(val.c_str());
        else if (key == "ERROR")
            break;
        else
            values_.emplace_back(key, val);
    }
    // The constructor is about to throw and the destructor will not run, so the socket is closed
    // here. line still holds the last text read, such as the launcher's ERROR line, for the
    // message.
    if (port_ == 0) {
        ::closesocket(s);
        launcher_ = -1;
        throw std::runtime_error("the launcher did not start " + argv.front() + ": " + line);
    }
}
#else
int runHelper(const std::vector<std::string> &argv) {
    pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork");
    // execvp returns only if it fails. _exit then ends the child without running the parent's exit
    // handlers or flushing its copied stdio buffers, and the caller sees status 127.
    if (pid == 0) {
        std::vector<char *> args;
        for (auto &a : argv) args.push_back(const_cast<char *>(a.c_str()));
        args.push_back(nullptr);
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) throw std::runtime_error("waitpid");
    }
    // A program ended by a signal has no exit status; 128 stands for it, so the result is still
    // nonzero.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}
#endif

ServerProcess::ServerProcess(const std::string &name, const std::vector<std::string> &argv,
                             std::chrono::seconds startTimeout) {
    // Builds the variable's name in capitals with underscores: "hostile-ftpd" becomes
    // TARVO_TEST_HOSTILE_FTPD_PORT.
    std::string var = "TARVO_TEST_" + name + "_PORT";
    for (auto &c : var)
        c = static_cast<char>(c == '-' ? '_' : std::toupper(static_cast<unsigned char>(c)));
    // pid_ and launcher_ stay -1 on this path, which is what makes external() true and kill() and
    // the destructor do nothing.
    if (const char *env = std::getenv(var.c_str())) {
        port_ = std::atoi(env);
        return;
    }
#ifdef _WIN32
    launch(argv, startTimeout);
#else
    int out[2];
    if (::pipe(out) != 0) throw std::runtime_error("pipe");
    pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork");
    // The child leads a process group of its own, so that signals sent to -pid_ also reach the
    // programs it starts. Its standard output becomes the pipe read below.
    if (pid == 0) {
        ::setpgid(0, 0);
        ::dup2(out[1], 1);
        ::close(out[0]);
        ::close(out[1]);
        std::vector<char *> args;
        for (auto &a : argv) args.push_back(const_cast<char *>(a.c_str()));
        args.push_back(nullptr);
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
    // Set before the wait, so that kill() can end a child that reports no port. The parent's write
    // end is closed next; while it stayed open, read would not see the end of the pipe when the
    // child exits early.
    pid_ = pid;
    ::close(out[1]);
    std::string buf;
    auto deadline = std::chrono::steady_clock::now() + startTimeout;
    while (port_ == 0) {
        // Worked out anew on each round, so slow or chatty output cannot stretch startTimeout.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd p{out[0], POLLIN, 0};
        if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
        char chunk[256];
        ssize_t n = ::read(out[0], chunk, sizeof chunk);
        if (n <= 0) break;
        buf.append(chunk, static_cast<size_t>(n));
        size_t nl;
        // A read can end in the middle of a line; the rest stays in buf until its newline arrives.
        while ((nl = buf.find('\n')) != std::string::npos) {
            std::string line = buf.substr(0, nl);
            buf.erase(0, nl + 1);
            auto sp = line.find(' ');
            if (sp == std::string::npos) continue;
            std::string key = line.substr(0, sp), val = line.substr(sp + 1);
            if (key == "PORT")
                port_ = std::atoi(val.c_str());
            else
                values_.emplace_back(key, val);
        }
    }
    ::close(out[0]);
    if (port_ == 0) {
        // The destructor does not run for an object whose constructor throws, so the child is
        // ended and reaped here.
        kill();
        throw std::runtime_error("server " + name + " did not start");
    }
#endif
}

std::string ServerProcess::value(const std::string &key) const {
    for (auto &[k, v] : values_)
        if (k == key) return v;
    return {};
}

void ServerProcess::kill() {
#ifdef _WIN32
    if (launcher_ != -1) {
        SOCKET s = static_cast<SOCKET>(launcher_);
        std::string line;
        try {
            sendAll(s, "KILL\n");
            readLine(s, line);  // "KILLED": the server is gone
        } catch (const std::exception &) {
        }
    }
#else
    // The second signal reaches the child even if it has not yet set up its group. waitpid then
    // reaps it, and pid_ = -1 keeps a later call from signalling a reused process id.
    if (pid_ > 0) {
        ::kill(-pid_, SIGKILL);
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }
#endif
}

ServerProcess::~ServerProcess() {
#ifdef _WIN32
    if (launcher_ != -1) {
        // The launcher ends the server when the connection closes, and closes
        // its side once the server is gone: wait for that.
        SOCKET s = static_cast<SOCKET>(launcher_);
        ::shutdown(s, SD_SEND);
        char c;
        while (::recv(s, &c, 1, 0) > 0) {
        }
        ::closesocket(s);
    }
#else
    if (pid_ > 0) {
        ::kill(-pid_, SIGTERM);
        // Up to 50 checks 20 ms apart give the server about a second to stop on SIGTERM before
        // kill() forces it.
        for (int i = 0; i < 50; ++i) {
            if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
                pid_ = -1;
                return;
            }
            ::usleep(20000);
        }
        kill();
    }
#endif
}

}  // namespace tarvo::test
