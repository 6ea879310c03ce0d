#include "support/server.h"

#include <cctype>
#include <cstdlib>
#include <stdexcept>

#ifndef _WIN32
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

ServerProcess::ServerProcess(const std::string &name, const std::vector<std::string> &argv,
                             std::chrono::seconds startTimeout) {
    std::string var = "TARVO_TEST_" + name + "_PORT";
    for (auto &c : var) c = static_cast<char>(c == '-' ? '_' : std::toupper(static_cast<unsigned char>(c)));
    if (const char *env = std::getenv(var.c_str())) {
        port_ = std::atoi(env);
        return;
    }
#ifdef _WIN32
    (void)argv;
    (void)startTimeout;
    throw std::runtime_error(var + " is not set");
#else
    int out[2];
    if (::pipe(out) != 0) throw std::runtime_error("pipe");
    pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork");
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
    pid_ = pid;
    ::close(out[1]);
    std::string buf;
    auto deadline = std::chrono::steady_clock::now() + startTimeout;
    while (port_ == 0) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd p{out[0], POLLIN, 0};
        if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
        char chunk[256];
        ssize_t n = ::read(out[0], chunk, sizeof chunk);
        if (n <= 0) break;
        buf.append(chunk, static_cast<size_t>(n));
        size_t nl;
        while ((nl = buf.find('\n')) != std::string::npos) {
            std::string line = buf.substr(0, nl);
            buf.erase(0, nl + 1);
            auto sp = line.find(' ');
            if (sp == std::string::npos) continue;
            std::string key = line.substr(0, sp), val = line.substr(sp + 1);
            if (key == "PORT") port_ = std::atoi(val.c_str());
            else values_.emplace_back(key, val);
        }
    }
    ::close(out[0]);
    if (port_ == 0) {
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
#ifndef _WIN32
    if (pid_ > 0) {
        ::kill(-pid_, SIGKILL);
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }
#endif
}

ServerProcess::~ServerProcess() {
#ifndef _WIN32
    if (pid_ > 0) {
        ::kill(-pid_, SIGTERM);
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
