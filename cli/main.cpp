// tarvo: a command-line host for the library.  It drives the library only
// through its C exports, the way any host application does, shows every
// line the library reports with its meaning, and adds what a person at a
// shell expects: line editing, completion, wildcards, folder trees.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "commands/command.h"
#include "commands/handlers.h"
#include "connection/logon.h"
#include "connection/session.h"
#include "shell.h"
#include "system/interrupt.h"
#include "system/secret.h"
#include "system/worker.h"
#include "terminal/lineedit.h"
#include "terminal/messages.h"
#include "terminal/terminal.h"

#ifndef TARVO_HOST_VERSION
#define TARVO_HOST_VERSION "unknown"
#endif

namespace {

using cli::Status;

const char *const kUsage =
    "usage: tarvo                        interactive shell\n"
    "       tarvo -c \"CMD; CMD; ...\"      run commands\n"
    "       tarvo FILE                   run the commands in FILE ('-': standard input)\n"
    "       tarvo pack SOURCE CONTAINER | unpack CONTAINER DESTINATION | fetch URL FILE\n"
    "       tarvo -h | --help | -V | --version\n";

// The exit status: the worst outcome of the commands run; a Ctrl-C ends
// the run with 130, as a shell's does.
struct Outcomes {
    int worst = 0;
    // False when the run is to end.
    bool add(Status s) {
        if (s == Status::Quit) return false;
        int code = static_cast<int>(s);
        if (code > worst) worst = code;
        return s != Status::Interrupted;
    }
    // Before the next command: a Ctrl-C between two commands ends the run
    // as well.
    bool goOn() { return cli::interrupted.load() ? add(Status::Interrupted) : true; }
};

int runStream(std::istream &in) {
    Outcomes o;
    std::string line;
    while (o.goOn() && std::getline(in, line))
        if (!o.add(cli::runLine(line))) break;
    // A Ctrl-C while the next line was read ends the read.
    o.goOn();
    return o.worst;
}

int runTerminal() {
    cli::LineEditor editor(cli::historyPath(), cli::completeWord);
    Outcomes o;
    std::string line;
    while (true) {
        cli::interrupted.store(false);
        cli::ReadResult r = editor.read("tarvo> ", line);
        if (r == cli::ReadResult::End) break;
        if (r == cli::ReadResult::Interrupted) {  // Ctrl-C at the prompt: a fresh line
            std::fputc('\n', stdout);
            std::fflush(stdout);
            cli::mendSession();
            continue;
        }
        // The history takes the line once it is known to hold no password.
        bool secret = !cli::safeForHistory(line);
        if (!secret) editor.remember(line);
        Status s = cli::runLine(line);
        if (secret) cli::wipeString(line);
        cli::mendSession();
        // Ctrl-C returns to the prompt; it is no outcome of the session.
        if (s != Status::Interrupted && !o.add(s)) break;
    }
    std::fputc('\n', stdout);
    return o.worst;
}

int finish(int code) {
    cli::closeSession();
    return cli::endProcess(code);
}

}  // namespace

int main(int argc, char **argv) {
    cli::setInterruptHandler(cli::onInterrupt);
    cli::setGivenUpReport([](const std::string &why) { cli::complain(why); });
    std::vector<std::string> args(argv + 1, argv + argc);

    if (args.empty()) {
        if (cli::stdinIsTerminal()) return finish(runTerminal());
        return finish(runStream(std::cin));
    }
    const std::string &first = args[0];
    if (first == "-h" || first == "--help") {
        std::fputs(kUsage, stdout);
        std::fputs("\ncommands:\n", stdout);
        cli::runLine("help");
        return 0;
    }
    if (first == "-V" || first == "--version") {
        std::printf("tarvo %s\n", TARVO_HOST_VERSION);
        return 0;
    }
    if (first == "-c") {
        if (args.size() != 2) return std::fputs(kUsage, stderr), 2;
        Outcomes o;
        for (const std::string &c : cli::splitCommands(args[1]))
            if (!o.goOn() || !o.add(cli::runLine(c))) break;
        return finish(o.worst);
    }
    // The host's own: a command that it runs in a child (worker.h).
    if (first == "--child") return cli::runChildCommand(args);
    if (first == "pack" || first == "unpack" || first == "fetch") {
        std::string line;
        for (const std::string &a : args) {
            std::string q = "'";
            for (char c : a) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
            line += q + "' ";
        }
        return finish(static_cast<int>(cli::runLine(line)));
    }
    if (args.size() == 1 && first == "-") return finish(runStream(std::cin));
    if (args.size() == 1 && first[0] != '-') {
        std::ifstream file(first);
        if (!file) {
            cli::complain("cannot read " + first);
            return 2;
        }
        return finish(runStream(file));
    }
    if (first[0] == '-') cli::complain("unknown option '" + first + "'");
    std::fputs(kUsage, stderr);
    return 2;
}
