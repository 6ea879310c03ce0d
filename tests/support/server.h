// Loopback servers for the tests: a helper program started on a free port
// and stopped when the object goes.  The program prints "PORT <n>" on its
// standard output once it listens.  Where TARVO_TEST_<NAME>_PORT is set (a
// test run under another system, whose servers the runner started) that
// port is used and nothing is started.  Under Wine, where a Windows program
// cannot start a Linux one, TARVO_TEST_LAUNCHER_PORT names the Linux-side
// launcher (tests/servers/launcher.py) that starts the server instead.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace tarvo::test {

class ServerProcess {
public:
    // name: used for the environment override; argv: the program and its arguments.
    ServerProcess(const std::string &name, const std::vector<std::string> &argv,
                  std::chrono::seconds startTimeout = std::chrono::seconds(30));
    ~ServerProcess();
    ServerProcess(const ServerProcess &) = delete;
    ServerProcess &operator=(const ServerProcess &) = delete;

    int port() const { return port_; }
    // Further "KEY value" lines that the program printed before "PORT".
    std::string value(const std::string &key) const;
    // Ends the server at once (SIGKILL), as a crash would.
    void kill();
    bool external() const { return pid_ <= 0 && launcher_ == -1; }

private:
    void launch(const std::vector<std::string> &argv, std::chrono::seconds startTimeout);
    int pid_ = -1;
    intptr_t launcher_ = -1;  // Windows: the connection to the launcher that runs the server
    int port_ = 0;
    std::vector<std::pair<std::string, std::string>> values_;
};

// Runs a helper program to its end (under Wine through the launcher, as a
// Linux program); its exit status.
int runHelper(const std::vector<std::string> &argv);

// The folder of the test server scripts.
std::string serversDir();
// The system's own python3 (Debian's, with its packages such as pyftpdlib).
std::string systemPython();

}  // namespace tarvo::test
