// The command-line host run as a user runs it, from a test: in a folder of
// the test's, with its own home folder there, its output kept.
#pragma once

#include <filesystem>
#include <string>

namespace tarvo::test {

struct HostRun {
    std::string out, err;
    int status = -1;
    std::string all() const { return out + err; }
};

// Runs program in dir with args (already quoted for the shell), input as
// its standard input and env settings (as for env(1)); it sees none of the
// caller's TARVO_PASSWORD or history folder, and dir/.home as its home.  A
// host that hangs is ended after timeoutSeconds (exit status 124).
HostRun runHost(const std::string &program, const std::filesystem::path &dir,
                const std::string &args, const std::string &input, const std::string &env,
                int timeoutSeconds);

}  // namespace tarvo::test
