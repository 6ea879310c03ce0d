// tarvo: a command-line host for the library.  It drives the library only
// through its C exports, the way any host application does, and shows every
// line the library reports.
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "tarvo.h"
#include "terminal.h"

namespace {

const char *const kUsage =
    "usage: tarvo                       interactive shell\n"
    "       tarvo -c \"CMD; CMD; ...\"     run commands\n"
    "       tarvo FILE                  run the commands in FILE ('-': standard input)\n"
    "       tarvo pack SOURCE CONTAINER | unpack CONTAINER DESTINATION | fetch URL FILE\n";

const char *const kHelp =
    "open local                     work on this machine's files\n"
    "open ftp://USER@HOST[:PORT]/[PATH]\n"
    "                               log on to an FTP server (password from\n"
    "                               TARVO_PASSWORD or asked for without echo)\n"
    "open ftpes://USER@HOST[:PORT]/[PATH]   the same over TLS (AUTH TLS)\n"
    "open ftps://USER@HOST[:PORT]/[PATH]    the same over TLS from the start (port 990)\n"
    "close                          close the connection\n"
    "mkdir FOLDER                   create a folder\n"
    "rm FILE                        remove a file\n"
    "cd FOLDER                      change the current folder\n"
    "pwd                            show the current folder\n"
    "put LOCAL [REMOTE]             upload (in the local mode: copy)\n"
    "get REMOTE [LOCAL]             download (in the local mode: copy)\n"
    "ls [PATTERN]                   list entries with size, time and type\n"
    "chunk [BYTES]                  show or set the transfer chunk size\n"
    "pack SOURCE CONTAINER          compress a file into a container\n"
    "unpack CONTAINER DESTINATION   restore a file from a container\n"
    "fetch URL FILE                 download a URL into a file\n"
    "help                           this list\n"
    "quit                           leave (also: exit, bye)\n";

// The state the callbacks need; the library's callbacks carry no context.
struct Shell {
    TarvoInfo *info = nullptr;
    bool ftp = false;
    uint32_t chunk = 64 * 1024;
    bool tty = false;
    bool failed = false;
    // Progress drawing.
    bool barShown = false;
    int lastPercent = -1;
    std::chrono::steady_clock::time_point lastDraw{};
    // The newest state that a throttled redraw skipped.
    bool pending = false;
    std::string pendingLabel, pendingText;
    int pendingPercent = 0;
};

Shell shell;
std::atomic<TarvoInfo *> transferInfo{nullptr};
std::atomic<DownloadJob *> downloadJob{nullptr};
std::atomic<bool> interrupted{false};

void onInterrupt() {
    interrupted.store(true);
    if (TarvoInfo *info = transferInfo.load()) iStopTransfer(info);
    if (DownloadJob *job = downloadJob.load())
        __atomic_store_n(&job->stopRequested, 1, __ATOMIC_RELAXED);
}

void drawProgress(const std::string &label, int percent, const std::string &text);

void endBar() {
    if (shell.barShown && shell.pending) {
        shell.pending = false;
        shell.lastPercent = -2;  // forces the last state out
        drawProgress(shell.pendingLabel, shell.pendingPercent, shell.pendingText);
    }
    if (shell.barShown) {
        std::fputc('\n', stdout);
        shell.barShown = false;
    }
    shell.lastPercent = -1;
}

// Draws "label [####    ] 42% text" over the current line on a terminal; on
// other output, a plain line at every tenth.
void drawProgress(const std::string &label, int percent, const std::string &text) {
    if (percent < 0) percent = 0;
    if (percent > 100) percent = 100;
    if (shell.tty) {
        // Redraw when the figure moves, or a few times a second for the text.
        auto now = std::chrono::steady_clock::now();
        if (shell.barShown && percent == shell.lastPercent &&
            now - shell.lastDraw < std::chrono::milliseconds(200)) {
            shell.pending = true;
            shell.pendingLabel = label;
            shell.pendingPercent = percent;
            shell.pendingText = text;
            return;
        }
        shell.pending = false;
        shell.lastDraw = now;
        int width = cli::terminalWidth() - static_cast<int>(label.size() + text.size()) - 10;
        if (width > 50) width = 50;
        if (width < 10) width = 10;
        int filled = percent * width / 100;
        std::printf("\r%s [%s%s] %3d%% %s", label.c_str(), std::string(filled, '#').c_str(),
                    std::string(width - filled, ' ').c_str(), percent, text.c_str());
        std::fflush(stdout);
        shell.barShown = true;
    } else if (percent / 10 != shell.lastPercent / 10 || shell.lastPercent < 0) {
        std::printf("%s %d%% %s\n", label.c_str(), percent, text.c_str());
    }
    shell.lastPercent = percent;
}

void TARVO_CALL onStatus(const char *message, int32_t kind, uint32_t current, uint32_t total) {
    if (kind == StatusProgress) {
        // total is the byte count over the chunk size, rounded down: the
        // transfer has total or total + 1 chunks.
        uint64_t chunks = static_cast<uint64_t>(total) + 1;
        int percent = static_cast<int>((static_cast<uint64_t>(current + 1) * 100) / chunks);
        drawProgress(message, percent,
                     "chunk " + std::to_string(current + 1) + "/" + std::to_string(chunks));
        return;
    }
    endBar();
    std::printf("%s\n", message);
    std::fflush(stdout);
}

void TARVO_CALL onDownload(DownloadJob *job) {
    std::string text = std::to_string(job->kbDone) + " KB";
    if (job->kbPerSecond > 0) text += ", " + std::to_string(job->kbPerSecond) + " KB/s";
    if (job->finished || job->failed) {
        drawProgress("fetch", job->finished ? 100 : job->percent, text);
        endBar();
        return;
    }
    drawProgress("fetch", job->percent, text);
}

std::vector<std::string> splitWords(const std::string &line, bool &ok) {
    std::vector<std::string> words;
    std::string cur;
    bool inWord = false;
    char quote = 0;
    for (size_t i = 0; i < line.size(); ++i) {
        char c = line[i];
        if (quote) {
            if (c == quote)
                quote = 0;
            else if (c == '\\' && quote == '"' && i + 1 < line.size())
                cur += line[++i];
            else
                cur += c;
        } else if (c == '"' || c == '\'') {
            quote = c;
            inWord = true;
        } else if (c == '\\' && i + 1 < line.size()) {
            cur += line[++i];
            inWord = true;
        } else if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
            if (inWord) words.push_back(cur);
            cur.clear();
            inWord = false;
        } else {
            cur += c;
            inWord = true;
        }
    }
    if (inWord) words.push_back(cur);
    ok = quote == 0;
    return words;
}

// Splits "a; b; c" at semicolons outside quotes.
std::vector<std::string> splitCommands(const std::string &text) {
    std::vector<std::string> out;
    std::string cur;
    char quote = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (quote) {
            if (c == quote) quote = 0;
            cur += c;
        } else if (c == '"' || c == '\'') {
            quote = c;
            cur += c;
        } else if (c == '\\' && i + 1 < text.size()) {
            cur += c;
            cur += text[++i];
        } else if (c == ';' || c == '\n') {
            out.push_back(cur);
            cur.clear();
        } else {
            cur += c;
        }
    }
    out.push_back(cur);
    return out;
}

bool fail(const std::string &text) {
    endBar();
    std::fprintf(stderr, "tarvo: %s\n", text.c_str());
    return false;
}

bool needConnection() {
    if (shell.info) return true;
    return fail("not connected (use 'open local' or 'open ftp://...')");
}

// ftp://user@host[:port]/[path] (or ftpes://, ftps://); host may be a
// bracketed IPv6 address.  A TLS scheme goes on to the library in server.
bool parseFtpUrl(const std::string &url, std::string &user, std::string &server,
                 std::string &path) {
    std::string scheme;
    for (const char *known : {"ftp://", "ftpes://", "ftps://"})
        if (url.compare(0, std::strlen(known), known) == 0) scheme = known;
    if (scheme.empty()) return false;
    std::string rest = url.substr(scheme.size());
    auto slash = rest.find('/');
    std::string authority = rest.substr(0, slash);
    path = slash == std::string::npos ? "" : rest.substr(slash);
    auto at = authority.rfind('@');
    if (at == std::string::npos) {
        user = "anonymous";
        server = authority;
    } else {
        user = authority.substr(0, at);
        server = authority.substr(at + 1);
    }
    if (user.find(':') != std::string::npos)
        return false;  // a password in the URL would end up in shell history
    if (server.empty() || user.empty()) return false;
    if (scheme != "ftp://") server = scheme + server;
    return true;
}

bool closeConnection() {
    if (!shell.info) return true;
    iDisconnect(shell.info);
    shell.info = nullptr;
    shell.ftp = false;
    return true;
}

bool openConnection(const std::vector<std::string> &args) {
    if (args.size() != 2) return fail("usage: open local | open ftp[es|s]://USER@HOST[:PORT]/[PATH]");
    closeConnection();
    if (args[1] == "local") {
        shell.info = iConnect(TARVO_LOCAL_MODE, nullptr, nullptr, nullptr, onStatus);
        return shell.info != nullptr;
    }
    std::string user, server, path;
    if (!parseFtpUrl(args[1], user, server, path))
        return fail(
            "expected 'local' or ftp[es|s]://USER@HOST[:PORT]/[PATH] (no password in the URL)");
    std::string password;
    if (const char *env = std::getenv("TARVO_PASSWORD")) {
        password = env;
    } else if (user == "anonymous") {
        password = "anonymous@";
    } else if (!cli::readSecret("Password for " + user + ": ", password)) {
        return fail("no password: set TARVO_PASSWORD or run on a terminal");
    }
    shell.info = iConnect(TARVO_FTP_MODE, server.c_str(), user.c_str(), password.c_str(), onStatus);
    // The password is not kept beyond the logon.
    std::fill(password.begin(), password.end(), '\0');
    if (!shell.info) return false;
    shell.ftp = true;
    if (path.size() > 1 && !iSetCurrentFolder(shell.info, path.c_str())) return false;
    return true;
}

std::string formatTime(const TarvoFileTime &t) {
    uint64_t ft = (static_cast<uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
    const uint64_t epoch = 116444736000000000ull;
    if (ft < epoch) return "                ";
    std::time_t secs = static_cast<std::time_t>((ft - epoch) / 10000000ull);
    std::tm tm{};
#ifdef _WIN32
    localtime_s(&tm, &secs);
#else
    localtime_r(&secs, &tm);
#endif
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M", &tm);
    return buf;
}

bool list(const std::vector<std::string> &args) {
    if (!needConnection()) return false;
    if (args.size() > 2) return fail("usage: ls [PATTERN]");
    const char *pattern = args.size() == 2 ? args[1].c_str() : nullptr;
    if (!iFindFile(shell.info, pattern)) {
        std::printf("no entries\n");
        return true;
    }
    std::vector<char> name(260), root(2048);
    int more;
    do {
        more = iFindNextFile(shell.info);
        iGetFileName(shell.info, name.data());
        TarvoFileTime t{};
        iGetLastWriteTime(shell.info, &t);
        bool folder = iIsFolder(shell.info) != 0;
        std::printf("%c %12u  %s  %s\n", folder ? 'd' : '-', iGetLength(shell.info),
                    formatTime(t).c_str(), name.data());
    } while (more);
    iGetRoot(shell.info, root.data());
    std::printf("(in %s)\n", root.data());
    return true;
}

bool transfer(const std::vector<std::string> &args, bool upload) {
    if (!needConnection()) return false;
    if (args.size() < 2 || args.size() > 3)
        return fail(upload ? "usage: put LOCAL [REMOTE]" : "usage: get REMOTE [LOCAL]");
    std::string from = args[1];
    std::string to = args.size() == 3 ? args[2] : from.substr(from.find_last_of("/\\") + 1);
    interrupted.store(false);
    transferInfo.store(shell.info);
    int r = upload ? iPutFile(shell.info, from.c_str(), to.c_str(), shell.chunk)
                   : iGetFile(shell.info, from.c_str(), to.c_str(), shell.chunk);
    transferInfo.store(nullptr);
    endBar();
    if (r && shell.ftp)
        std::printf("%s: %s -> %s done\n", upload ? "put" : "get", from.c_str(), to.c_str());
    if (!r && interrupted.load() && !shell.ftp)
        std::printf("(a local copy cannot be interrupted)\n");
    if (interrupted.load() && shell.ftp) {
        // A stopped connection stays stopped: every later transfer on it
        // ends at its first chunk, so offer a fresh one.
        std::printf("the connection's transfers stay stopped; 'open' it again to go on\n");
    }
    return r != 0;
}

bool fetch(const std::vector<std::string> &args) {
    if (args.size() != 3) return fail("usage: fetch URL FILE");
    auto job = std::make_unique<DownloadJob>();
    std::memset(job.get(), 0, sizeof *job);
    if (args[1].size() >= sizeof job->url) return fail("the URL is too long");
    if (args[2].size() >= sizeof job->localPath) return fail("the file name is too long");
    std::memcpy(job->url, args[1].c_str(), args[1].size() + 1);
    std::memcpy(job->localPath, args[2].c_str(), args[2].size() + 1);
    interrupted.store(false);
    downloadJob.store(job.get());
    int r = iDownloadFile(job.get(), onDownload);
    downloadJob.store(nullptr);
    endBar();
    if (r) {
        std::printf("fetched %d bytes into %s\n", job->bytesDone, args[2].c_str());
        return true;
    }
    if (job->failed) return fail(std::string("download failed: ") + job->errorText);
    if (interrupted.load()) return fail("download stopped; " + args[2] + " holds what arrived");
    return fail("nothing to download (the resource is empty or its length is unknown)");
}

bool compressCommand(const std::vector<std::string> &args, bool pack) {
    if (args.size() != 3)
        return fail(pack ? "usage: pack SOURCE CONTAINER" : "usage: unpack CONTAINER DESTINATION");
    int r = pack ? iCompress(args[1].c_str(), args[2].c_str(), onStatus)
                 : iDecompress(args[1].c_str(), args[2].c_str(), onStatus);
    if (!r && !pack) {
        // An empty member restores nothing and reports nothing.
        return fail("nothing restored from " + args[1]);
    }
    return r != 0;
}

enum class Outcome { Ok, Failed, Quit };

Outcome runCommand(const std::string &line) {
    bool ok;
    std::vector<std::string> args = splitWords(line, ok);
    if (!ok) return fail("unbalanced quotes"), Outcome::Failed;
    if (args.empty() || args[0][0] == '#') return Outcome::Ok;
    const std::string &cmd = args[0];
    auto result = [](bool r) { return r ? Outcome::Ok : Outcome::Failed; };
    auto one = [&](const char *usage) {
        if (args.size() != 2) {
            fail(std::string("usage: ") + usage);
            return false;
        }
        return needConnection();
    };

    if (cmd == "quit" || cmd == "exit" || cmd == "bye") return Outcome::Quit;
    if (cmd == "help" || cmd == "?") {
        std::fputs(kHelp, stdout);
        return Outcome::Ok;
    }
    if (cmd == "open") return result(openConnection(args));
    if (cmd == "close") return result(closeConnection());
    if (cmd == "mkdir")
        return result(one("mkdir FOLDER") && iCreateFolder(shell.info, args[1].c_str()));
    if (cmd == "rm" || cmd == "delete")
        return result(one("rm FILE") && iRemoveFile(shell.info, args[1].c_str()));
    if (cmd == "cd")
        return result(one("cd FOLDER") && iSetCurrentFolder(shell.info, args[1].c_str()));
    if (cmd == "pwd") {
        if (!needConnection()) return Outcome::Failed;
        std::vector<char> buf(4096);
        uint32_t len = static_cast<uint32_t>(buf.size());
        uint32_t n = iGetCurrentFolder(shell.info, buf.data(), &len);
        if (n == 0 || n >= buf.size()) return Outcome::Failed;
        std::printf("%s\n", buf.data());
        return Outcome::Ok;
    }
    if (cmd == "put") return result(transfer(args, true));
    if (cmd == "get") return result(transfer(args, false));
    if (cmd == "ls" || cmd == "dir") return result(list(args));
    if (cmd == "chunk") {
        if (args.size() == 1) {
            std::printf("chunk size %u bytes\n", shell.chunk);
            return Outcome::Ok;
        }
        char *end = nullptr;
        errno = 0;
        unsigned long v = std::strtoul(args[1].c_str(), &end, 10);
        if (args.size() != 2 || *end || errno || v == 0 || v > (256ul << 20))
            return fail("usage: chunk BYTES (1 to 268435456)"), Outcome::Failed;
        shell.chunk = static_cast<uint32_t>(v);
        return Outcome::Ok;
    }
    if (cmd == "pack") return result(compressCommand(args, true));
    if (cmd == "unpack") return result(compressCommand(args, false));
    if (cmd == "fetch") return result(fetch(args));
    fail("unknown command '" + cmd + "' (try 'help')");
    return Outcome::Failed;
}

// Runs commands until the input ends or one says quit.
int runStream(std::istream &in, bool interactive) {
    std::string line;
    while (true) {
        if (interactive) {
            std::printf("tarvo> ");
            std::fflush(stdout);
        }
        interrupted.store(false);
        if (!std::getline(in, line)) {
            if (interactive && interrupted.load()) {  // Ctrl-C at the prompt
                in.clear();
                std::printf("\n");
                continue;
            }
            break;
        }
        Outcome o = runCommand(line);
        if (o == Outcome::Quit) break;
        if (o == Outcome::Failed) shell.failed = true;
    }
    if (interactive) std::printf("\n");
    return shell.failed ? 1 : 0;
}

int finish(int code) {
    closeConnection();
    return code;
}

}  // namespace

int main(int argc, char **argv) {
    shell.tty = cli::stdoutIsTerminal();
    cli::setInterruptHandler(onInterrupt);
    std::vector<std::string> args(argv + 1, argv + argc);

    if (args.empty()) return finish(runStream(std::cin, cli::stdinIsTerminal()));
    if (args[0] == "-h" || args[0] == "--help") {
        std::fputs(kUsage, stdout);
        std::fputs(kHelp, stdout);
        return 0;
    }
    if (args[0] == "-c") {
        if (args.size() != 2) return std::fputs(kUsage, stderr), 2;
        for (const std::string &c : splitCommands(args[1])) {
            Outcome o = runCommand(c);
            if (o == Outcome::Quit) break;
            if (o == Outcome::Failed) shell.failed = true;
        }
        return finish(shell.failed ? 1 : 0);
    }
    if (args[0] == "pack" || args[0] == "unpack" || args[0] == "fetch") {
        bool ok = args[0] == "fetch" ? fetch(args) : compressCommand(args, args[0] == "pack");
        return ok ? 0 : 1;
    }
    if (args.size() == 1) {
        if (args[0] == "-") return finish(runStream(std::cin, false));
        std::FILE *probe = std::fopen(args[0].c_str(), "r");
        if (!probe) {
            std::fprintf(stderr, "tarvo: cannot read %s\n", args[0].c_str());
            return 2;
        }
        std::fclose(probe);
        std::ifstream file(args[0]);
        return finish(runStream(file, false));
    }
    std::fputs(kUsage, stderr);
    return 2;
}
