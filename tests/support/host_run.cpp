/*
 * Runs a program through the shell in a given folder and collects its exit status, output and
 * errors. Input and errors pass through two dot files there, removed afterwards, while output is
 * read from the pipe until it ends.
 */
#include "support/host_run.h"

#ifndef _WIN32
#include <sys/wait.h>

#include <cstdio>

#include "support/files.h"
#endif

namespace tarvo::test {

namespace fs = std::filesystem;

HostRun runHost(const std::string &program, const fs::path &dir, const std::string &args,
                const std::string &input, const std::string &env, int timeoutSeconds) {
    HostRun r;
#ifndef _WIN32
    const std::string d = dir.string();
    writeFile((dir / ".stdin").string(), input);
    // args and env are not quoted, so the shell splits them into words. env comes after HOME and
    // can override it. When the time runs out, timeout exits with 124.
    const std::string cmd = "cd '" + d + "' && env -u TARVO_PASSWORD HOME='" + d +
                            "/.home' XDG_STATE_HOME= " + env + " timeout " +
                            std::to_string(timeoutSeconds) + " '" + program + "' " + args +
                            " < .stdin 2> .stderr";
    FILE *p = ::popen(cmd.c_str(), "r");
    if (!p) return r;
    char buf[4096];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) r.out.append(buf, n);
    const int st = ::pclose(p);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    r.err = readFile((dir / ".stderr").string());
    std::error_code ec;
    fs::remove(dir / ".stdin", ec);
    fs::remove(dir / ".stderr", ec);
#else
    (void)program, (void)dir, (void)args, (void)input, (void)env, (void)timeoutSeconds;
#endif
    return r;
}

}  // namespace tarvo::test
