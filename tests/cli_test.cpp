// The tarvo host, run as a user runs it: scripted sessions, their output and
// exit statuses; and the host's own tables and parsers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#ifdef _WIN32
// windows.h before tlhelp32.h, which needs its types.
#include <windows.h>
//
#include <tlhelp32.h>
#else
#include <pthread.h>
#include <sys/stat.h>
#include <sys/wait.h>
#endif
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>

#include "support/files.h"
#include "support/host_run.h"
#include "support/server.h"

using namespace tarvo::test;
namespace fs = std::filesystem;

// The host's own parts are there when the build has the host.
#ifdef TARVO_CLI_PARTS
#include "commands/command.h"
#include "connection/names.h"
#include "shell.h"
#include "system/netrc.h"
#include "system/worker.h"
#include "terminal/messages.h"
#include "terminal/progress.h"
#include "terminal/untrusted.h"

namespace {

// The string literals of a C++ source, adjacent ones joined as the compiler
// joins them.
std::vector<std::string> stringLiterals(const std::string &text) {
    std::vector<std::string> out;
    std::string cur;
    bool open = false;  // a literal was read and may be continued
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '/' && i + 1 < text.size() && text[i + 1] == '/') {
            i = text.find('\n', i);
            if (i == std::string::npos) break;
            continue;
        }
        if (c == '/' && i + 1 < text.size() && text[i + 1] == '*') {
            i = text.find("*/", i + 2);
            if (i == std::string::npos) break;
            ++i;
            continue;
        }
        if (c == '\'') {  // a character literal
            i += text[i + 1] == '\\' ? 3 : 2;
            continue;
        }
        if (c == '"') {
            for (++i; i < text.size() && text[i] != '"'; ++i) {
                if (text[i] == '\\' && i + 1 < text.size()) ++i;
                cur += text[i];
            }
            open = true;
            continue;
        }
        if (open && !std::isspace(static_cast<unsigned char>(c))) {
            out.push_back(cur);
            cur.clear();
            open = false;
        }
    }
    if (open) out.push_back(cur);
    return out;
}

// Every outcome line in the library's sources: "iName: text" or the local
// copy's "LocalCpFile: text" (the progress labels end at the colon).
std::set<std::string> libraryOutcomeLines() {
    const std::regex shape("^(i[A-Z][A-Za-z]+|LocalCpFile): .+");
    std::set<std::string> lines;
    for (const auto &e : fs::recursive_directory_iterator(fs::path(TARVO_SOURCE_DIR) / "src")) {
        std::string ext = e.path().extension().string();
        if (ext != ".cpp" && ext != ".h") continue;
        for (const std::string &s : stringLiterals(readFile(e.path().string())))
            if (std::regex_match(s, shape)) lines.insert(s);
    }
    return lines;
}

}  // namespace

TEST(CliTables, EveryOutcomeLineOfTheLibraryIsExplained) {
    std::set<std::string> lines = libraryOutcomeLines();
    // The sources hold some fifty lines; far fewer means the scan is broken.
    ASSERT_GT(lines.size(), 40u);
    ASSERT_EQ(lines.count("iConnect: FPP=NULL: Neuspesno konektovanje na server."), 1u);
    for (const std::string &line : lines)
        EXPECT_FALSE(cli::explainOutcome(line).empty()) << "no explanation for: " << line;
    // And the table holds no line that the library does not send.
    for (const auto &[line, meaning] : cli::outcomeExplanations()) {
        EXPECT_EQ(lines.count(std::string(line)), 1u) << "not a line of the library: " << line;
        EXPECT_FALSE(meaning.empty());
    }
}

TEST(CliTables, SourceLiteralsAreJoinedAsTheCompilerJoinsThem) {
    auto s = stringLiterals("f(\"a: \" // x\n \"b\"); g('\"'); /* \"no\" */ h(\"c\\\"d\");");
    EXPECT_EQ(s, (std::vector<std::string>{"a: b", "c\"d"}));
}

TEST(CliTables, EveryCommandHasUsageSummaryAndCompletion) {
    std::set<std::string> names;
    for (const cli::Command &c : cli::commands()) {
        EXPECT_TRUE(names.insert(c.name).second) << c.name;
        EXPECT_EQ(std::string(c.usage).rfind(c.name, 0), 0u) << c.usage;
        EXPECT_GT(std::string(c.summary).size(), 5u) << c.name;
        EXPECT_EQ(std::string(c.complete).find_first_not_of("lrc-"), std::string::npos) << c.name;
        EXPECT_EQ(cli::findCommand(c.name), &c);
    }
    for (const char *name : {"open", "get", "put", "mget", "mput", "lcd", "lpwd", "lls", "help"})
        EXPECT_EQ(names.count(name), 1u) << name;
    EXPECT_EQ(cli::findCommand("bye"), cli::findCommand("quit"));
}

TEST(CliTables, Wildcards) {
    struct Case {
        const char *pattern, *name;
        bool match;
    } cases[] = {{"*.bin", "a.bin", true},
                 {"*.bin", "a.bin.txt", false},
                 {"?.bin", "ab.bin", false},
                 {"a*b*c", "aXbYbZc", true},
                 {"*", "", true},
                 {"", "x", false},
                 {"*.*", "noext", false},
                 {"x?z", "xyz", true},
                 {"A*", "a", false},
                 // As a shell: a leading dot is matched only by a dot.
                 {"*", ".bashrc", false},
                 {"?bashrc", ".bashrc", false},
                 {".*", ".bashrc", true},
                 {".b*", ".bashrc", true},
                 {"*rc", "x.rc", true}};
    for (const Case &c : cases)
        EXPECT_EQ(cli::wildcardMatch(c.pattern, c.name), c.match) << c.pattern << " " << c.name;
}

TEST(CliTables, SizesAboveFourGibFromChunkCountsAndListings) {
    const uint64_t chunk = 64 * 1024;
    for (uint64_t size : {0ull, 65535ull, 65536ull, 4294967295ull, 4294967296ull,
                          (5ull << 30) + 12345, (17ull << 30) + 65535}) {
        uint32_t chunks = static_cast<uint32_t>(size / chunk);
        EXPECT_EQ(cli::sizeFromChunks(chunks, chunk, true, static_cast<uint32_t>(size)), size);
        EXPECT_LE(cli::sizeFromChunks(chunks, chunk, false, 0), size);
    }
    EXPECT_EQ(cli::humanBytes((5ull << 30) + (1ull << 29)), "5.5 GiB");
    EXPECT_EQ(cli::humanBytes(1023), "1023 B");
    EXPECT_EQ(cli::humanBytes(1536), "1.5 KiB");
}

TEST(CliTables, ElapsedTimes) {
    const std::pair<double, const char *> cases[] = {
        {0.0, "0.00 s"},  {0.004, "0.00 s"}, {9.994, "9.99 s"}, {12.34, "12.3 s"},
        {59.9, "59.9 s"}, {60.0, "1:00"},    {187.0, "3:07"},   {3723.5, "1:02:03"}};
    for (const auto &[seconds, text] : cases) EXPECT_EQ(cli::elapsed(seconds), text) << seconds;
}

TEST(CliTables, Netrc) {
    const std::string text =
        "machine other login a password pa\n"
        "machine 127.0.0.1 login tester password \"s3 cret\"\n"
        "macdef init\ncd /pub\nmachine 127.0.0.1 login fake password fake\n\n"
        "machine 127.0.0.1 login second password two\n"
        "default login anonymous password me@\n";
    // The same with CR LF line ends: the macro still ends at its empty line.
    std::string crlf;
    for (char c : text) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    for (const std::string &t : {text, crlf}) {
        cli::NetrcEntry e;
        ASSERT_TRUE(cli::netrcLookup(t, "127.0.0.1", "", e));
        EXPECT_EQ(e.login, "tester");
        EXPECT_EQ(e.password.str(), "s3 cret");
        cli::NetrcEntry second;
        ASSERT_TRUE(cli::netrcLookup(t, "127.0.0.1", "second", second));
        EXPECT_EQ(second.password.str(), "two");
        cli::NetrcEntry fallback;
        ASSERT_TRUE(cli::netrcLookup(t, "elsewhere", "", fallback));
        EXPECT_EQ(fallback.login, "anonymous");
        EXPECT_EQ(fallback.password.str(), "me@");
    }
    cli::NetrcEntry none;
    EXPECT_FALSE(cli::netrcLookup("machine x login y password z", "elsewhere", "", none));
    // A macro to the end of the file hides nothing after it but itself.
    EXPECT_FALSE(cli::netrcLookup("macdef m\r\nmachine h login u password p\r\n", "h", "", none));
}

// Every byte a terminal acts on is written out; valid UTF-8 stays.
TEST(CliTables, TextFromAServerIsShownEscaped) {
    const std::pair<std::string, std::string> cases[] = {
        {"plain name.txt", "plain name.txt"},
        {"\x1b]0;owned\x07", "\\x1b]0;owned\\x07"},  // a window title
        {"a\x9b"
         "31mb",
         "a\\x9b31mb"},  // the one-byte CSI
        {"a\xc2\x9b"
         "31mb",
         "a\\xc2\\x9b31mb"},                                           // the same as UTF-8
        {"\xc2\x80\xc2\x9f\xc2\xa0", "\\xc2\\x80\\xc2\\x9f\xc2\xa0"},  // C1 ends at U+009F
        {std::string("nul\0x", 5), "nul\\x00x"},
        {"del\x7f", "del\\x7f"},
        {"line\nbreak\r", "line\\x0abreak\\x0d"},
        {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80"},
        {"latin1 \xe9t\xe9", "latin1 \\xe9t\\xe9"},
        {"overlong \xc0\xaf", "overlong \\xc0\\xaf"},
        {"surrogate \xed\xa0\x80", "surrogate \\xed\\xa0\\x80"},
        {"cut \xe2\x82", "cut \\xe2\\x82"},
        {"past \xf4\x90\x80\x80", "past \\xf4\\x90\\x80\\x80"},
    };
    for (const auto &[in, out] : cases) EXPECT_EQ(cli::shown(in), out) << out;
}

TEST(CliTables, LocalNamesFromAServer) {
    struct Case {
        std::string name;
        bool safe, safeOnLinux;
    } cases[] = {
        {"report.txt", true, true},   {".profile", true, true},      {"caf\xc3\xa9", true, true},
        {"", false, false},           {".", false, false},           {"..", false, false},
        {"../x", false, false},       {"/etc/passwd", false, false}, {"a\nb", false, false},
        {"esc\x1b[2J", false, false}, {"csi\x9b", false, false},     {"csi\xc2\x9b", false, false},
        {"del\x7f", false, false},    {"..\\x", false, true},        {"\\x", false, true},
        {"C:\\x", false, true},       {"C:x", false, true},          {"file:stream", false, true},
        {"dot.", false, true},        {"blank ", false, true},       {"NUL", false, true},
        {"con.txt", false, true},     {"COM1", false, true},         {"what?", false, true},
    };
    for (const Case &c : cases) {
#ifdef _WIN32
        bool want = c.safe;
#else
        bool want = c.safeOnLinux;
#endif
        EXPECT_EQ(cli::unsafeLocalName(c.name) == nullptr, want) << cli::shown(c.name);
    }
}

TEST(CliTables, PasswordsKeptOutOfTheHistory) {
    const std::pair<const char *, bool> cases[] = {
        {"open ftp://user@127.0.0.1/", true},
        {"open ftp://user:hunter2@127.0.0.1/", false},
        {"fetch ftp://user:hunter2@127.0.0.1/f out", false},
        {"fetch 'http://u:p w@127.0.0.1/f' out", false},
        {"lls; open ftp://u:p@[::1]:21/", false},
        {"open ftp://[::1]:21/", true},
        {"open 'ftp://u:p@h/", false},  // not parsed, but an "@"
        {"lls 'unbalanced", true},
        {"open ftps://u:@h/", false},
    };
    for (const auto &[line, safe] : cases) EXPECT_EQ(cli::safeForHistory(line), safe) << line;
}
#endif

#ifdef TARVO_CLI_PARTS
// The host's waits for the threads of its calls: a call whose thread is gone
// without having ended it, or cannot begin, ends as a stopped call does, said
// so, and is made once at most.
namespace {

// Counts of the runs of a call and of its clean-up, read by the test's thread.
struct Runs {
    std::atomic<int> call{0}, after{0};
};

// Waits up to limit for done(), looking every 10 ms.
template <class F>
bool waitFor(F done, std::chrono::seconds limit = std::chrono::seconds(30)) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

}  // namespace

TEST(CliWorker, ACallWhoseThreadIsEndedUnderItIsGivenUpAtOnce) {
    auto runs = std::make_shared<Runs>();
    testing::internal::CaptureStderr();
    const auto start = std::chrono::steady_clock::now();
    const cli::Ended ended = cli::runStoppable(
        [runs] {
            ++runs->call;
        // The thread ends in the middle of the call, as a faulty call
        // could end it: nothing reports the call's end.
#ifdef _WIN32
            ::ExitThread(0);
#else
            ::pthread_exit(nullptr);
#endif
        },
        {}, [runs] { ++runs->after; });
    const auto took = std::chrono::steady_clock::now() - start;
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(ended, cli::Ended::LeftBehind);
    // Found at the first look after the thread has gone, not at a bound.
    EXPECT_LT(took, cli::kStartBound);
    EXPECT_EQ(err, "tarvo: the call's thread ended before the call did; it is given up\n");
    // What the call held is released once, and the call is not made again.
    EXPECT_TRUE(waitFor([&] { return runs->after.load() == 1; }));
    EXPECT_EQ(runs->call.load(), 1);
}

#ifdef _WIN32
namespace {

// The threads of this process, as the system lists them.
int threadCount() {
    HANDLE snap = ::CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snap == INVALID_HANDLE_VALUE) return -1;
    THREADENTRY32 e{};
    e.dwSize = sizeof e;
    int n = 0;
    for (BOOL more = ::Thread32First(snap, &e); more; more = ::Thread32Next(snap, &e))
        if (e.th32OwnerProcessID == ::GetCurrentProcessId()) ++n;
    ::CloseHandle(snap);
    return n;
}

}  // namespace

// No thread can begin while another holds the loader lock (every new thread
// announces itself to the loaded modules under it): the call's thread is
// there but does not begin, as on a machine that runs it too late.
TEST(CliWorker, ACallWhoseThreadDoesNotBeginIsGivenUpAndNeverMade) {
    using LockFn = LONG(NTAPI *)(ULONG, ULONG *, ULONG_PTR *);
    using UnlockFn = LONG(NTAPI *)(ULONG, ULONG_PTR);
    HMODULE ntdll = ::GetModuleHandleA("ntdll.dll");
    auto lock = reinterpret_cast<LockFn>(
        reinterpret_cast<void *>(::GetProcAddress(ntdll, "LdrLockLoaderLock")));
    auto unlock = reinterpret_cast<UnlockFn>(
        reinterpret_cast<void *>(::GetProcAddress(ntdll, "LdrUnlockLoaderLock")));
    ASSERT_TRUE(lock && unlock);
    const int threadsBefore = threadCount();
    ULONG disposition = 0;
    ULONG_PTR cookie = 0;
    ASSERT_EQ(lock(0, &disposition, &cookie), 0);

    auto runs = std::make_shared<Runs>();
    testing::internal::CaptureStderr();
    const auto start = std::chrono::steady_clock::now();
    const cli::Ended ended =
        cli::runStoppable([runs] { ++runs->call; }, {}, [runs] { ++runs->after; });
    const auto took = std::chrono::steady_clock::now() - start;
    const std::string err = testing::internal::GetCapturedStderr();
    const int callsWhileHeld = runs->call.load();
    unlock(0, cookie);

    EXPECT_EQ(ended, cli::Ended::LeftBehind);
    EXPECT_EQ(callsWhileHeld, 0);
    EXPECT_GE(took, cli::kStartBound);
    EXPECT_LT(took, cli::kStartBound + std::chrono::seconds(20));
    EXPECT_EQ(err, "tarvo: no thread ran the call in " + std::to_string(cli::kStartBound.count()) +
                       " s; it was not made\n");
    // Once threads can begin again, the late one makes no call, and the
    // clean-up runs once.
    EXPECT_TRUE(waitFor([&] { return runs->after.load() == 1 && threadCount() <= threadsBefore; }));
    EXPECT_EQ(runs->call.load(), 0);
    EXPECT_EQ(runs->after.load(), 1);
}
#endif
#endif

#if defined(TARVO_CLI_PATH) && !defined(_WIN32)
namespace {

using RunResult = HostRun;

// Runs the host in dir with args (already quoted for the shell), stdin text
// and environment settings (as for env(1)); the host sees no TARVO_PASSWORD
// and no home folder of the user's unless env gives them.
RunResult runTarvo(const TempDir &dir, const std::string &args, const std::string &input = "",
                   const std::string &env = "") {
    return runHost(TARVO_CLI_PATH, dir.path(), args, input, env, 300);
}

bool has(const std::string &text, const std::string &part) {
    return text.find(part) != std::string::npos;
}

// A folder tree as "path" for folders and "path=content" for files.
std::map<std::string, std::string> tree(const fs::path &root) {
    std::map<std::string, std::string> t;
    for (const auto &e : fs::recursive_directory_iterator(root)) {
        std::string rel = fs::relative(e.path(), root).string();
        t[rel] = e.is_directory() ? "/" : readFile(e.path().string());
    }
    return t;
}

// The names in a folder, for checking that no temporary file is left.
std::set<std::string> names(const fs::path &dir) {
    std::set<std::string> s;
    for (const auto &e : fs::directory_iterator(dir)) s.insert(e.path().filename().string());
    return s;
}

struct Ftpd {
    ServerProcess process{"ftpd", {systemPython(), serversDir() + "/ftpd.py"}};
    std::string root = process.value("ROOT");
    std::string url(const std::string &user = "tester@") const {
        return "ftp://" + user + "127.0.0.1:" + std::to_string(process.port()) + "/";
    }
};

// The project's scripted hostile server, on a root of its own, with a log of
// every command line it received.
struct Hostile {
    TempDir dir;
    std::string root = dir / "root";
    std::string log = dir / "commands.log";
    ServerProcess process;
    explicit Hostile(std::vector<std::string> knobs = {})
        : process("hostile", argv(knobs, root, log)) {}
    static std::vector<std::string> argv(std::vector<std::string> knobs, const std::string &root,
                                         const std::string &log) {
        fs::create_directories(root);
        std::vector<std::string> a{
            systemPython(), serversDir() + "/hostile_ftpd.py", "--root", root, "--log", log};
        a.insert(a.end(), knobs.begin(), knobs.end());
        return a;
    }
    std::string url(const std::string &user = "") const {
        return "ftp://" + user + "127.0.0.1:" + std::to_string(process.port()) + "/";
    }
    std::string commands() const { return fs::exists(log) ? readFile(log) : ""; }
};

}  // namespace

TEST(Cli, ScriptedLocalSession) {
    TempDir dir;
    writeFile(dir / "notes.txt", std::string(2500, 'n'));
    RunResult r = runTarvo(
        dir, "-c \"open local; mkdir inbox; put notes.txt inbox/n.txt; cd inbox; pwd; ls; close\"");
    EXPECT_EQ(r.status, 0) << r.all();
    EXPECT_EQ(readFile(dir / "inbox/n.txt"), std::string(2500, 'n'));
    // Library lines go to standard error, each with its meaning.
    for (const char *line : {"iConnect: Uspesno konektovanje na server. -- connected\n",
                             "iCreateFolder: FcreatDir: Uspesno napravlen folder na serveru. -- ",
                             "LocalCpFile: Uspesno zavrsila rad. -- copied\n",
                             "iSetCurrentFolder: Fchdir: Uspesno promenjen direktorijum. -- ",
                             "iDisconnect: Uspesno diskonektovanje sa servera. -- disconnected\n"})
        EXPECT_TRUE(has(r.err, line)) << line << r.err;
    // Results go to standard output.
    EXPECT_TRUE(has(r.out, (dir.path() / "inbox").string() + "\n")) << r.out;
    EXPECT_TRUE(has(r.out, "-         2500  ")) << r.out;
    EXPECT_TRUE(has(r.out, "n.txt\n")) << r.out;
    EXPECT_FALSE(has(r.out, "Uspesno")) << r.out;
}

TEST(Cli, CommandsFromStandardInputAndFailures) {
    TempDir dir;
    RunResult r =
        runTarvo(dir, "-", "open local\nmkdir a\nmkdir a\nrm missing\nquit\nmkdir never\n");
    EXPECT_EQ(r.status, 1) << r.all();  // some command failed
    EXPECT_TRUE(fs::is_directory(dir / "a"));
    EXPECT_FALSE(fs::exists(dir / "never"));  // nothing runs after quit
    EXPECT_TRUE(has(r.err,
                    "iCreateFolder: FcreatDir: Neuspesno krteiranje foldera na serveru. -- "
                    "could not create the folder"))
        << r.err;
    EXPECT_TRUE(has(r.err, "iRemoveFile: Fdelete: Neuspesno izbrisan fajl na serveru. -- "));
}

TEST(Cli, ExitStatuses) {
    TempDir dir;
    writeFile(dir / "script", "open local\nlpwd\n");
    struct Case {
        std::string args;
        int status;
    } cases[] = {
        {"-c \"open local; lpwd; ls; close\"", 0},
        {"script", 0},
        {"-c \"open local; rm missing; lpwd\"", 1},  // a failure does not stop the run
        {"-c \"mkdir x\"", 1},                       // not connected
        {"-c \"open local; get\"", 2},               // a command's usage
        {"-c \"bogus\"", 2},
        {"-c \"open local; rm missing; get\"", 2},  // the worst outcome counts
        {"-c \"open 'unbalanced\"", 2},
        {"-c", 2},
        {"--bogus", 2},
        {"no-such-script", 2},
        {"pack only-one", 2},
        {"-V", 0},
        {"--help", 0},
    };
    for (const Case &c : cases) {
        RunResult r = runTarvo(dir, c.args);
        EXPECT_EQ(r.status, c.status) << c.args << "\n" << r.all();
    }
    EXPECT_FALSE(fs::exists(dir / "x"));
}

TEST(Cli, VersionAndHelp) {
    TempDir dir;
    RunResult r = runTarvo(dir, "--version");
    EXPECT_TRUE(std::regex_match(r.out, std::regex("tarvo [0-9]+\\.[0-9]+\\.[0-9]+\n"))) << r.out;
    EXPECT_EQ(runTarvo(dir, "-V").out, r.out);
    r = runTarvo(dir, "--help");
    EXPECT_EQ(r.err, "");
    for (const char *part : {"usage: tarvo", "tarvo -c", "mget [-c] [-P N] PATTERN...",
                             "get [-r] [-c] [-P N] REMOTE", "rm FILE | rm -r FOLDER", "mv FROM TO"})
        EXPECT_TRUE(has(r.out, part)) << part << r.out;
    EXPECT_EQ(runTarvo(dir, "-h").out, r.out);
    r = runTarvo(dir, "--frobnicate");
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(has(r.err, "unknown option '--frobnicate'") && has(r.err, "usage: tarvo")) << r.err;
    r = runTarvo(dir, "-c \"help mput; help nothing\"");
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(has(r.out, "usage: mput [-c] [-P N] PATTERN...\n")) << r.out;
}

TEST(Cli, LocalSideCommands) {
    TempDir dir;
    fs::create_directories(dir / "sub/inner");
    writeFile(dir / "sub/a.txt", "12345");
    writeFile(dir / "sub/b.bin", "");
    RunResult r = runTarvo(dir, "-c \"lcd sub; lpwd; lls; lls '*.txt'; lcd nowhere; lls missing\"");
    EXPECT_EQ(r.status, 1) << r.all();
    const std::string sub = (dir.path() / "sub").string();
    EXPECT_EQ(r.out, sub + "\n" + sub + "\n" +
                         "-            5  a.txt\n"
                         "-            0  b.bin\n"
                         "d            0  inner\n"
                         "-            5  a.txt\n");
    EXPECT_TRUE(has(r.err, "cannot change to nowhere")) << r.err;
    EXPECT_TRUE(has(r.err, "no such file or folder: missing")) << r.err;
}

TEST(Cli, PasswordInTheUrlIsRefusedAndNeverEchoed) {
    TempDir dir;
    RunResult r = runTarvo(dir, "-c \"open ftp://user:hunter2@127.0.0.1:1/\"");
    EXPECT_EQ(r.status, 2);
    EXPECT_FALSE(has(r.all(), "hunter2")) << r.all();
}

TEST(Cli, OneShotPackAndUnpack) {
    TempDir dir;
    writeFile(dir / "abc", "abc");
    RunResult r = runTarvo(dir, "pack abc abc.tvz");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "iCompress: Datoteka je uspesno kompresovana. -- packed\n");
    EXPECT_EQ(r.out, "packed abc (3 B) into abc.tvz (21 B)\n");
    EXPECT_EQ(readFile(dir / "abc.tvz").size(), 21u);
    r = runTarvo(dir, "unpack abc.tvz back");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "iDecompress: Datoteka je uspesno dekompresovana. -- unpacked\n");
    EXPECT_EQ(readFile(dir / "back"), "abc");
    r = runTarvo(dir, "unpack abc nothing");
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(has(r.err, "iDecompress: fromFile=NULL: Neuspesna dekompresija -- not a container"))
        << r.err;
    EXPECT_FALSE(fs::exists(dir / "nothing"));
}

TEST(Cli, LsOfAMissingFolderFailsAndOfAnEmptyOneDoesNot) {
    Ftpd ftpd;
    fs::create_directories(ftpd.root + "/empty");
    TempDir dir;
    fs::create_directories(dir / "empty");
    for (const std::string &open : {std::string("open local"), "open " + ftpd.url()}) {
        RunResult r = runTarvo(dir, "-c \"" + open + "; ls empty\"", "", "TARVO_PASSWORD=s3cret");
        EXPECT_EQ(r.status, 0) << open << r.all();
        EXPECT_TRUE(has(r.out, "(empty folder)")) << r.out;
        r = runTarvo(dir, "-c \"" + open + "; ls nosuchdir\"", "", "TARVO_PASSWORD=s3cret");
        EXPECT_EQ(r.status, 1) << open << r.all();
        EXPECT_TRUE(has(r.err, "no such file or folder: nosuchdir")) << r.err;
    }
}

TEST(Cli, FtpSessionWithThePasswordFromTheEnvironment) {
    Ftpd ftpd;
    TempDir dir;
    const std::string data = randomBytes(200000, 5);
    writeFile(dir / "up.bin", data);
    RunResult r =
        runTarvo(dir,
                 "-c \"open " + ftpd.url() +
                     "; mkdir pub; cd pub; pwd; put up.bin; ls; get up.bin down.bin; close\"",
                 "", "TARVO_PASSWORD=s3cret");
    EXPECT_EQ(r.status, 0) << r.all();
    EXPECT_EQ(readFile(dir / "down.bin"), data);
    EXPECT_EQ(readFile(ftpd.root + "/pub/up.bin"), data);
    EXPECT_TRUE(has(r.out, "/pub\n")) << r.out;
    EXPECT_TRUE(has(r.out, "-       200000  ")) << r.out;
    // Progress on standard error, with bytes, ending at 100 % with the
    // average rate and the time taken, however short the transfer.
    EXPECT_TRUE(std::regex_search(
        r.err, std::regex("get up\\.bin 100% 195\\.3 KiB / 195\\.3 KiB  [0-9.]+ [KMG]?i?B/s in "
                          "[0-9]+\\.[0-9]+ s\n")))
        << r.err;
    EXPECT_FALSE(has(r.all(), "s3cret"));

    // A refused logon is told from an unreachable server.
    r = runTarvo(dir, "-c \"open " + ftpd.url() + "\"", "", "TARVO_PASSWORD=not-it-9");
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(
        has(r.err, "iConnect: FPP=NULL: Neuspesno konektovanje na server. -- could not log on"));
    EXPECT_TRUE(has(r.err, "answered, but did not accept the logon as tester")) << r.err;
    EXPECT_FALSE(has(r.all(), "not-it-9"));
    ServerProcess gone("ftpd", {systemPython(), serversDir() + "/ftpd.py"});
    const std::string closedPort = std::to_string(gone.port());
    gone.kill();
    r = runTarvo(dir, "-c \"open ftp://tester@127.0.0.1:" + closedPort + "/\"", "",
                 "TARVO_PASSWORD=s3cret");
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(has(r.err, "127.0.0.1 refused a connection on port " + closedPort)) << r.err;
}

// The host tries the server's port itself only to explain a logon that
// failed: one that works costs the server no connection but its own.
TEST(Cli, ALogonThatWorksIsTheOnlyConnection) {
    Hostile server({"--log-connections"});
    TempDir dir;
    RunResult r = runTarvo(dir, "-c \"open " + server.url("u@") + "; ls\"", "", "TARVO_PASSWORD=p");
    EXPECT_EQ(r.status, 0) << r.all();
    const std::string log = server.commands();
    size_t connections = 0;
    for (size_t at = log.find("CONNECTION\n"); at != std::string::npos;
         at = log.find("CONNECTION\n", at + 1))
        ++connections;
    EXPECT_EQ(connections, 1u) << log;
}

TEST(Cli, AFailedDownloadLeavesTheLocalFileAsItWas) {
    Ftpd ftpd;
    ServerProcess httpd("httpd", {systemPython(), serversDir() + "/httpd_url.py"});
    TempDir dir;
    const std::string old = randomBytes(3000, 9);
    writeFile(dir / "keep.bin", old);
    writeFile(dir / "notpacked", "plain text");
    const std::string http = "http://127.0.0.1:" + std::to_string(httpd.port());
    const std::string cases[] = {
        "open " + ftpd.url() + "; get missing.bin keep.bin",
        "open local; get missing.bin keep.bin",
        "unpack notpacked keep.bin",
        "fetch " + http + "/status/404 keep.bin",
    };
    for (const std::string &c : cases) {
        RunResult r = runTarvo(dir, "-c \"" + c + "\"", "", "TARVO_PASSWORD=s3cret");
        EXPECT_EQ(r.status, 1) << c << r.all();
        EXPECT_EQ(readFile(dir / "keep.bin"), old) << c;
        EXPECT_EQ(names(dir.path()), (std::set<std::string>{"keep.bin", "notpacked"})) << c;
    }
    // And a download that works replaces it.
    writeFile(ftpd.root + "/keep.bin", "new");
    RunResult r =
        runTarvo(dir, "-c \"open " + ftpd.url() + "; get keep.bin\"", "", "TARVO_PASSWORD=s3cret");
    EXPECT_EQ(r.status, 0) << r.all();
    EXPECT_EQ(readFile(dir / "keep.bin"), "new");
    EXPECT_EQ(names(dir.path()), (std::set<std::string>{"keep.bin", "notpacked"}));
}

TEST(Cli, MgetAndMputWithWildcards) {
    Ftpd ftpd;
    TempDir dir;
    fs::create_directories(ftpd.root + "/box");
    const std::string a = randomBytes(70000, 1), b = randomBytes(1, 2);
    writeFile(ftpd.root + "/box/a.bin", a);
    writeFile(ftpd.root + "/box/b.bin", b);
    writeFile(ftpd.root + "/box/c.txt", "c");
    RunResult r = runTarvo(dir, "-c \"open " + ftpd.url() + "; cd box; mget '*.bin'\"", "",
                           "TARVO_PASSWORD=s3cret");
    EXPECT_EQ(r.status, 0) << r.all();
    EXPECT_EQ(names(dir.path()), (std::set<std::string>{"a.bin", "b.bin"}));
    EXPECT_EQ(readFile(dir / "a.bin"), a);
    EXPECT_EQ(readFile(dir / "b.bin"), b);

    writeFile(dir / "c.dat", "cc");
    r = runTarvo(dir, "-c \"open " + ftpd.url() + "; mkdir up; cd up; mput '*.bin' '?.dat'\"", "",
                 "TARVO_PASSWORD=s3cret");
    EXPECT_EQ(r.status, 0) << r.all();
    EXPECT_EQ(tree(ftpd.root + "/up"),
              (std::map<std::string, std::string>{{"a.bin", a}, {"b.bin", b}, {"c.dat", "cc"}}));
    r = runTarvo(dir, "-c \"open " + ftpd.url() + "; mget '*.none'\"", "", "TARVO_PASSWORD=s3cret");
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(has(r.err, "no remote file matches *.none")) << r.err;

    // As a shell matches: "*" and "?" take no leading dot, ".*" does.
    TempDir home;
    writeFile(home / ".bashrc", "mine");
    writeFile(ftpd.root + "/box/.bashrc", "theirs");
    writeFile(ftpd.root + "/box/.profile", "theirs too");
    r = runTarvo(home, "-c \"open " + ftpd.url() + "; cd box; mget '*' '?bashrc'; ls '*rc'\"", "",
                 "TARVO_PASSWORD=s3cret");
    EXPECT_EQ(r.status, 1) << r.all();  // "?bashrc" matches nothing
    EXPECT_EQ(readFile(home / ".bashrc"), "mine");
    EXPECT_FALSE(fs::exists(home / ".profile"));
    EXPECT_EQ(names(home.path()), (std::set<std::string>{".bashrc", "a.bin", "b.bin", "c.txt"}));
    EXPECT_FALSE(has(r.out, ".bashrc")) << r.out;
    r = runTarvo(home, "-c \"open " + ftpd.url() + "; cd box; mget '.p*'; lls '*'\"", "",
                 "TARVO_PASSWORD=s3cret");
    EXPECT_EQ(r.status, 0) << r.all();
    EXPECT_EQ(readFile(home / ".profile"), "theirs too");
    EXPECT_FALSE(has(r.out, "  .profile\n")) << r.out;  // lls '*' as well
}

TEST(Cli, FolderTreesRoundTrip) {
    Ftpd ftpd;
    TempDir dir;
    fs::create_directories(dir / "src/one/two/three");
    fs::create_directories(dir / "src/empty");
    writeFile(dir / "src/top.bin", randomBytes(100000, 3));
    writeFile(dir / "src/one/1.txt", "one");
    writeFile(dir / "src/one/two/2.bin", randomBytes(65536, 4));
    writeFile(dir / "src/one/two/three/3.txt", "");
    RunResult r =
        runTarvo(dir,
                 "-c \"open " + ftpd.url() +
                     "; put -r src copy; get -r copy back; chunk 1000; get -r copy/one one\"",
                 "", "TARVO_PASSWORD=s3cret");
    EXPECT_EQ(r.status, 0) << r.all();
    const auto original = tree(dir / "src");
    EXPECT_EQ(original.size(), 8u);
    EXPECT_EQ(tree(ftpd.root + "/copy"), original);
    EXPECT_EQ(tree(dir / "back"), original);
    EXPECT_EQ(tree(dir / "one"), tree(dir / "src/one"));
}

TEST(Cli, NetrcLogon) {
    Ftpd ftpd;
    TempDir dir;
    fs::create_directories(dir / ".home");
    const std::string netrc = dir / ".home/.netrc";
    writeFile(netrc, "machine 127.0.0.1 login tester password s3cret\n");
    ::chmod(netrc.c_str(), 0600);
    RunResult r = runTarvo(dir, "-c \"open " + ftpd.url("") + "; pwd\"");
    EXPECT_EQ(r.status, 0) << r.all();
    EXPECT_TRUE(has(r.err, "iConnect: Uspesno konektovanje na server.")) << r.err;
    EXPECT_FALSE(has(r.all(), "s3cret"));
    // Readable by others: refused, and said why.
    ::chmod(netrc.c_str(), 0644);
    r = runTarvo(dir, "-c \"open " + ftpd.url() + "; pwd\"");
    EXPECT_EQ(r.status, 1) << r.all();
    EXPECT_TRUE(has(r.err, ".netrc can be read or written by others")) << r.err;
    EXPECT_FALSE(has(r.err, "iConnect: Uspesno")) << r.err;
    EXPECT_FALSE(has(r.all(), "s3cret"));
}

// The same over TLS: open ftpes://, the test's own CA trusted through
// SSL_CERT_FILE; without it the server's certificate is refused.
TEST(Cli, FtpOverTlsSession) {
    TempDir certs;
    ASSERT_EQ(
        std::system((systemPython() + " " + serversDir() + "/tls_certs.py " + certs.path().string())
                        .c_str()),
        0);
    ServerProcess ftpd("ftpd-tls", {systemPython(), serversDir() + "/ftpd.py", "--tls-cert",
                                    certs / "good.pem", "--tls-key", certs / "good.key"});
    TempDir dir;
    const std::string data = randomBytes(100000, 6);
    writeFile(dir / "up.bin", data);
    const std::string url = "ftpes://tester@127.0.0.1:" + std::to_string(ftpd.port()) + "/";
    const std::string trust = "SSL_CERT_FILE='" + (certs / "ca.pem") + "' ";
    RunResult r = runTarvo(dir, "-c \"open " + url + "; put up.bin; get up.bin down.bin; close\"",
                           "", trust + "TARVO_PASSWORD=s3cret");
    EXPECT_EQ(r.status, 0) << r.all();
    EXPECT_TRUE(has(r.err, "iConnect: Uspesno konektovanje na server.")) << r.all();
    EXPECT_FALSE(has(r.all(), "s3cret"));
    EXPECT_EQ(readFile(dir / "down.bin"), data);
    EXPECT_EQ(readFile(ftpd.value("ROOT") + "/up.bin"), data);

    r = runTarvo(dir, "-c \"open " + url + "\"", "",
                 "SSL_CERT_FILE=/nonexistent SSL_CERT_DIR=/nonexistent TARVO_PASSWORD=s3cret");
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(has(r.err,
                    "iConnect: Sertifikat: Izdavac sertifikata servera nije poverljiv: Neuspesno "
                    "konektovanje na server."))
        << r.all();
    // A certificate that is not trusted is not a refused logon.
    EXPECT_TRUE(has(r.err, "not connected: the certificate of 127.0.0.1 was not trusted")) << r.err;
    EXPECT_FALSE(has(r.err, "wrong user or password")) << r.err;
}

// The password of TARVO_PASSWORD is for the user that open names; with no
// user, the file of logons names one, or the logon is anonymous.  What the
// server received is in its log.
TEST(Cli, TheEnvironmentsPasswordGoesOnlyToTheUserNamedInOpen) {
    struct Case {
        const char *what, *netrc, *user;
        std::vector<std::string> sent;
    } cases[] = {
        {"no user, no file of logons", nullptr, "", {"USER anonymous", "PASS anonymous@"}},
        {"no user, an entry for another machine",
         "machine elsewhere login eve password Ev3S3cret\n",
         "",
         {"USER anonymous", "PASS anonymous@"}},
        {"no user, an entry for the machine",
         "machine elsewhere login eve password Ev3S3cret\n"
         "machine 127.0.0.1 login bob password B0bS3cret\n",
         "",
         {"USER bob", "PASS B0bS3cret"}},
        {"a user named",
         "machine 127.0.0.1 login bob password B0bS3cret\n",
         "carol@",
         {"USER carol", "PASS Env1r0nmentS3cret"}},
    };
    for (const Case &c : cases) {
        Hostile server;
        TempDir dir;
        fs::create_directories(dir / ".home");
        if (c.netrc) {
            writeFile(dir / ".home/.netrc", c.netrc);
            ::chmod((dir / ".home/.netrc").c_str(), 0600);
        }
        RunResult r = runTarvo(dir, "-c \"open " + server.url(c.user) + "; pwd\"", "",
                               "TARVO_PASSWORD=Env1r0nmentS3cret");
        EXPECT_EQ(r.status, 0) << c.what << r.all();
        std::string log = server.commands();
        size_t at = 0;
        for (const std::string &line : c.sent) {
            at = log.find(line + "\n", at);
            EXPECT_NE(at, std::string::npos) << c.what << ": " << line << "\n" << log;
        }
        if (std::string(c.user).empty()) {
            EXPECT_FALSE(has(log, "Env1r0nmentS3cret")) << c.what << log;
        }
        EXPECT_FALSE(has(log, "Ev3S3cret")) << c.what;
        EXPECT_FALSE(has(r.all(), "S3cret")) << c.what << r.all();
    }
}

// A file of logons that is no regular file, or too large, is not read, and
// holds nothing up; one with CR LF line ends reads as one with LF.
TEST(Cli, ACarelessFileOfLogons) {
    struct Case {
        const char *what;
        std::function<void(const std::string &path)> make;
        const char *said;  // what the host says of the file, "" nothing
        const char *user;  // who logs on
    } cases[] = {
        {"a link to /dev/zero", [](const std::string &p) { fs::create_symlink("/dev/zero", p); },
         ".netrc is not a regular file; it is not read", "USER anonymous"},
        {"a FIFO", [](const std::string &p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); },
         ".netrc is not a regular file; it is not read", "USER anonymous"},
        {"a folder", [](const std::string &p) { fs::create_directory(p); },
         ".netrc is not a regular file; it is not read", "USER anonymous"},
        {"2 MiB",
         [](const std::string &p) {
             writeFile(p, "machine 127.0.0.1 login big password B1g\n" + std::string(2 << 20, '#'));
         },
         ".netrc is larger than 1 MiB; it is not read", "USER anonymous"},
        {"CR LF line ends after a macro",
         [](const std::string &p) {
             writeFile(p,
                       "macdef init\r\ncd /pub\r\nmachine 127.0.0.1 login fake password x\r\n\r\n"
                       "machine 127.0.0.1 login dave password D4ve\r\n");
         },
         "", "USER dave"},
    };
    for (const Case &c : cases) {
        Hostile server;
        TempDir dir;
        fs::create_directories(dir / ".home");
        const std::string path = dir / ".home/.netrc";
        c.make(path);
        ::chmod(path.c_str(), 0600);
        // A host that blocks on the file is ended, and fails the case.
        RunResult r = runTarvo(dir, "-c \"open " + server.url() + "\"", "", "timeout 30");
        EXPECT_EQ(r.status, 0) << c.what << r.all();
        if (*c.said) {
            EXPECT_TRUE(has(r.err, c.said)) << c.what << r.err;
        }
        EXPECT_TRUE(has(server.commands(), std::string(c.user) + "\n"))
            << c.what << server.commands();
        EXPECT_FALSE(has(r.all(), "D4ve") || has(r.all(), "B1g")) << c.what;
    }
}

// A logon that the server answers only after the library's wait has run
// out did not fail on its password, and the host does not say it did.
TEST(Cli, ALogonAnsweredTooLateIsNoWrongPassword) {
    Hostile server({"--late-logon", "61"});
    TempDir dir;
    RunResult r =
        runTarvo(dir, "-c \"open " + server.url("tester@") + "\"", "", "TARVO_PASSWORD=s3cret");
    EXPECT_EQ(r.status, 1) << r.all();
    EXPECT_TRUE(has(r.err, "did not answer the logon as tester in time")) << r.err;
    EXPECT_FALSE(has(r.err, "wrong user or password")) << r.err;
}

// A listing of more entries than the library keeps is not shown cut as if
// it were the folder: the host says it could not list it.
TEST(Cli, ListingTooLongToKeepIsNotShownCut) {
    TempDir dir;
    std::string listing;
    for (int i = 0; i <= 200000; ++i)
        listing += "-rw-r--r--   1 u g 1 Jan 02 2024 f" + std::to_string(i) + "\r\n";
    writeFile(dir / "listing", listing);
    Hostile server({"--listing", dir / "listing"});
    RunResult r =
        runTarvo(dir, "-c \"open " + server.url("tester@") + "; ls\"", "", "TARVO_PASSWORD=s3cret");
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_TRUE(has(r.err, "tarvo: could not list *")) << r.err;
    EXPECT_FALSE(has(r.out, " f0\n")) << r.out.substr(0, 200);
}

TEST(Cli, Fetch) {
    ServerProcess httpd("httpd", {systemPython(), serversDir() + "/httpd_url.py"});
    TempDir dir;
    const std::string base = "http://127.0.0.1:" + std::to_string(httpd.port());
    RunResult r = runTarvo(dir, "fetch " + base + "/bytes/10000 got.bin");
    EXPECT_EQ(r.status, 0) << r.all();
    EXPECT_EQ(readFile(dir / "got.bin").size(), 10000u);
    EXPECT_TRUE(std::regex_search(
        r.err, std::regex("fetch got\\.bin 100% 9\\.8 KiB / 9\\.8 KiB  [0-9.]+ [KMG]?i?B/s in ")))
        << r.err;
    EXPECT_EQ(r.out, "fetched 9.8 KiB into got.bin\n");
    r = runTarvo(dir, "fetch " + base + "/status/404 missing.bin");
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(has(r.err, "download failed: ")) << r.err;
}

namespace {

// The lines of a text.
std::vector<std::string> linesOf(const std::string &text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

// The "done" lines of a run, sorted: the workers finish in no set order.
std::vector<std::string> doneLines(const std::string &out) {
    std::vector<std::string> done;
    for (const std::string &line : linesOf(out))
        if (line.size() > 5 && line.compare(line.size() - 5, 5, " done") == 0) done.push_back(line);
    std::sort(done.begin(), done.end());
    return done;
}

// Every line on standard error whole: a library line, a line of the host's
// own, or a finished transfer's progress line; never two run together.
void expectWholeLines(const std::string &err) {
    const std::regex whole(
        "(i[A-Z][A-Za-z]+|LocalCpFile): .*|tarvo: .*|"
        "(get|put) [^ ]+ [0-9]+% [0-9.]+ [KMG]?i?B( / [0-9.]+ [KMG]?i?B)?  [0-9.]+ [KMG]?i?B/s in "
        "[0-9.:]+( s)?");
    for (const std::string &line : linesOf(err))
        EXPECT_TRUE(std::regex_match(line, whole)) << "not a whole line: " << line;
}

}  // namespace

// -P N: the files of mget, get -r, mput and put -r on N connections at
// once, each file whole on the other side, a finished line and a "done"
// line for each.  pyftpdlib in passive mode (its own active connections
// stall now and then when several sessions open them at once, which is no
// fault of the client's), and vsftpd in active mode.
TEST(Cli, ParallelTransfersOfManyFiles) {
    struct Case {
        const char *what;
        std::vector<std::string> argv;
        std::string user, path;
    } cases[] = {
        {"pyftpdlib, passive",
         {systemPython(), serversDir() + "/ftpd.py", "--no-port"},
         "tester@",
         ""},
        {"vsftpd, active", {systemPython(), serversDir() + "/vsftpd.py"}, "", "pub"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ServerProcess server("parallel", c.argv);
        const std::string root = server.value("ROOT");
        TempDir dir;
        std::map<std::string, std::string> files;
        fs::create_directories(root + "/box");
        for (int i = 0; i < 24; ++i) {
            const std::string name = "f" + std::to_string(100 + i) + ".bin";
            files[name] = randomBytes(i == 0 ? 0 : i == 1 ? 300000 : 4096 + 37 * i, 40 + i);
            writeFile(root + "/box/" + name, files[name]);
        }
        fs::create_directories(root + "/tree/a/b");
        fs::create_directories(root + "/tree/empty");
        for (int i = 0; i < 9; ++i)
            writeFile(root + "/tree/" +
                          std::string(i < 3   ? ""
                                      : i < 6 ? "a/"
                                              : "a/b/") +
                          "t" + std::to_string(i),
                      randomBytes(1000 + i, 80 + i));
        fs::create_directories(dir / "src/x/y");
        for (int i = 0; i < 7; ++i)
            writeFile(dir / ("src/" + std::string(i % 2 ? "x/y/" : "") + "s" + std::to_string(i)),
                      randomBytes(2000 + i, 90 + i));
        const std::string url =
            "ftp://" + c.user + "127.0.0.1:" + std::to_string(server.port()) + "/" + c.path;
        const std::string in = c.path.empty() ? "" : c.path + "/";
        RunResult r = runTarvo(dir,
                               "-c \"open " + url +
                                   "; cd box; mget -P 4 '*.bin'; get -r -P 4 ../tree back"
                                   "\"",
                               "", "TARVO_PASSWORD=s3cret");
        EXPECT_EQ(r.status, 0) << r.all();
        std::vector<std::string> expected;
        for (const auto &[name, content] : files) {
            EXPECT_EQ(readFile(dir / name), content) << name;
            expected.push_back("get: " + name + " -> " + name + " done");
            EXPECT_TRUE(has(r.err, "\nget " + name + " 100% ")) << name << r.err;
        }
        EXPECT_EQ(tree(dir / "back"), tree(root + "/tree"));
        for (const auto &[path, content] : tree(root + "/tree"))
            if (content != "/")
                expected.push_back("get: ../tree/" + path + " -> " +
                                   (fs::path("back") / path).string() + " done");
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(doneLines(r.out), expected) << r.out;
        expectWholeLines(r.err);

        r = runTarvo(
            dir,
            "-c \"open " + url + "; mkdir up; cd up; mput -P 4 '*.bin'; put -r -P 3 src ../copy\"",
            "", "TARVO_PASSWORD=s3cret");
        EXPECT_EQ(r.status, 0) << r.all();
        EXPECT_EQ(tree(root + "/up"), files);
        EXPECT_EQ(tree(root + "/copy"), tree(dir / "src"));
        EXPECT_EQ(doneLines(r.out).size(), files.size() + 7) << r.out;
        expectWholeLines(r.err);
    }
}

// The same over TLS, each connection with its own TLS session.
TEST(Cli, ParallelTransfersOverTls) {
    TempDir certs;
    ASSERT_EQ(
        std::system((systemPython() + " " + serversDir() + "/tls_certs.py " + certs.path().string())
                        .c_str()),
        0);
    ServerProcess ftpd("ftpd-tls",
                       {systemPython(), serversDir() + "/ftpd.py", "--no-port", "--tls-cert",
                        certs / "good.pem", "--tls-key", certs / "good.key"});
    TempDir dir;
    std::map<std::string, std::string> files;
    for (int i = 0; i < 16; ++i) {
        const std::string name = "t" + std::to_string(10 + i) + ".bin";
        files[name] = randomBytes(5000 + 111 * i, 7 + i);
        writeFile(ftpd.value("ROOT") + "/" + name, files[name]);
    }
    const std::string url = "ftpes://tester@127.0.0.1:" + std::to_string(ftpd.port()) + "/";
    RunResult r = runTarvo(dir, "-c \"open " + url + "; mget -P 4 '*.bin'\"", "",
                           "SSL_CERT_FILE='" + (certs / "ca.pem") + "' TARVO_PASSWORD=s3cret");
    EXPECT_EQ(r.status, 0) << r.all();
    for (const auto &[name, content] : files) EXPECT_EQ(readFile(dir / name), content) << name;
    EXPECT_EQ(doneLines(r.out).size(), files.size()) << r.out;
}

// A server that takes fewer connections than asked for gets fewer: the
// files all arrive on the ones it took, or on the session's own when it
// took none more.
TEST(Cli, ParallelTransfersWithFewerConnections) {
    struct Case {
        const char *refusal, *max, *says;
    } cases[] = {
        {"421", "3", "tarvo: the server took 2 of 4 connections; going on with 2"},
        {"530", "3", "tarvo: the server took 2 of 4 connections; going on with 2"},
        {"421", "1",
         "tarvo: the server took none of 4 more connections; going on with the "
         "session's own"},
        {"530", "1",
         "tarvo: the server took none of 4 more connections; going on with the "
         "session's own"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.refusal) + " beyond " + c.max);
        Hostile server({"--cwd", "--max-sessions", c.max, "--too-many", c.refusal});
        std::map<std::string, std::string> files;
        for (int i = 0; i < 10; ++i) {
            const std::string name = "h" + std::to_string(i) + ".bin";
            files[name] = randomBytes(3000 + i, 60 + i);
            writeFile(server.root + "/" + name, files[name]);
        }
        TempDir dir;
        RunResult r = runTarvo(dir, "-c \"open " + server.url("tester@") + "; mget -P 4 '*.bin'\"",
                               "", "TARVO_PASSWORD=s3cret");
        EXPECT_EQ(r.status, 0) << r.all();
        EXPECT_TRUE(has(r.err, std::string(c.says) + "\n")) << r.err;
        EXPECT_TRUE(has(server.commands(), std::string("REFUSED ") + c.refusal));
        for (const auto &[name, content] : files) EXPECT_EQ(readFile(dir / name), content) << name;
        EXPECT_EQ(doneLines(r.out).size(), files.size()) << r.out;
    }
}

// One file that cannot be written among many: exit 1, said so, and every
// other file arrives.
TEST(Cli, ParallelTransfersWithAFailingFile) {
    ServerProcess ftpd("ftpd", {systemPython(), serversDir() + "/ftpd.py", "--no-port"});
    TempDir dir;
    std::map<std::string, std::string> files;
    for (int i = 0; i < 12; ++i) {
        const std::string name = "g" + std::to_string(10 + i) + ".bin";
        files[name] = randomBytes(2000 + i, 20 + i);
        writeFile(ftpd.value("ROOT") + "/" + name, files[name]);
    }
    ASSERT_EQ(::mkfifo((dir / "g15.bin").c_str(), 0600), 0);
    RunResult r = runTarvo(dir,
                           "-c \"open ftp://tester@127.0.0.1:" + std::to_string(ftpd.port()) +
                               "/; mget -P 4 '*.bin'\"",
                           "", "TARVO_PASSWORD=s3cret");
    EXPECT_EQ(r.status, 1) << r.all();
    EXPECT_TRUE(has(r.err, "tarvo: g15.bin is a FIFO; nothing was written to it\n")) << r.err;
    EXPECT_TRUE(fs::is_fifo(dir / "g15.bin"));
    for (const auto &[name, content] : files) {
        if (name != "g15.bin") {
            EXPECT_EQ(readFile(dir / name), content) << name;
        }
    }
    EXPECT_EQ(doneLines(r.out).size(), files.size() - 1) << r.out;
    expectWholeLines(r.err);
}
// Connections that break in the middle of the list: the file each was
// moving goes to another connection, and the list goes on with the others;
// when every one has broken, the files left are said not to have been moved.
TEST(Cli, ParallelTransfersWhenConnectionsBreak) {
    struct Case {
        const char *drop;
        size_t arrive;
        int status;
        const char *says;  // or nullptr
    } cases[] = {
        {"5", 12, 0, nullptr},
        {"4+", 3, 1,
         "tarvo: no connection is left for the other 9 files; they were not transferred\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.drop);
        Hostile server({"--cwd", "--drop-retr", c.drop});
        std::map<std::string, std::string> files;
        for (int i = 10; i < 22; ++i) {
            const std::string name = "d" + std::to_string(i) + ".bin";
            files[name] = randomBytes(3000 + i, i);
            writeFile(server.root + "/" + name, files[name]);
        }
        TempDir dir;
        RunResult r = runTarvo(dir, "-c \"open " + server.url("tester@") + "; mget -P 3 '*.bin'\"",
                               "", "TARVO_PASSWORD=s3cret");
        EXPECT_EQ(r.status, c.status) << r.all();
        EXPECT_TRUE(has(r.err, "tarvo: a connection broke while moving ")) << r.err;
        size_t arrived = 0;
        for (const auto &[name, content] : files) {
            if (!fs::exists(dir / name)) continue;
            EXPECT_EQ(readFile(dir / name), content) << name;
            ++arrived;
        }
        EXPECT_EQ(arrived, c.arrive) << r.all();
        EXPECT_EQ(doneLines(r.out).size(), c.arrive) << r.out;
        EXPECT_EQ(has(r.err, "no connection is left"), c.says != nullptr) << r.err;
        if (c.says) {
            EXPECT_TRUE(has(r.err, c.says)) << r.err;
        }
        EXPECT_EQ(names(dir.path()).size(), c.arrive);  // no staged file left
    }
}
#endif
