#include "support/host.h"

#include <cstdio>
#include <cstdlib>
#include <ostream>

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace tarvo::test {

const std::array<const char *, 22> &exportNames() {
    static const std::array<const char *, 22> names = {
        "iConnect",          "iDisconnect",       "iStopTransfer",     "iCreateFolder",
        "iRemoveFile",       "iSetCurrentFolder", "iGetCurrentFolder", "iPutFile",
        "iGetFile",          "iFindFile",         "iFindNextFile",     "iGetFileName",
        "iGetFilePath",      "iGetRoot",          "iGetCreationTime",  "iGetLastAccessTime",
        "iGetLastWriteTime", "iGetLength",        "iIsFolder",         "iDownloadFile",
        "iCompress",         "iDecompress"};
    return names;
}

const std::vector<std::string> &exportNames11() {
    static const std::vector<std::string> names = {
        "iRenameFile",  "iRemoveFolder", "iResumeGetFile", "iResumePutFile",
        "iGetFileTime", "iSetFileTime",  "iGetLengthHigh"};
    return names;
}

namespace {

// The module, loaded once per process; aborts the run if it cannot be.
#ifdef _WIN32
HMODULE module() {
    static HMODULE m = [] {
        // Next to the test executable, as a host ships it.
        HMODULE h = ::LoadLibraryA("tarvo.dll");
        if (!h) h = ::LoadLibraryA(TARVO_LIBRARY_PATH);
        return h;
    }();
#else
void *module() {
    static void *m = [] {
        const char *path = std::getenv("TARVO_LIBRARY");
        return ::dlopen(path ? path : TARVO_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
    }();
#endif
    if (!m) {
        std::fprintf(stderr, "cannot load the library %s\n", TARVO_LIBRARY_PATH);
        std::abort();
    }
    return m;
}

void *find(const char *name, const char *hint) {
#ifdef _WIN32
    void *p = reinterpret_cast<void *>(::GetProcAddress(module(), name));
#else
    void *p = ::dlsym(module(), name);
#endif
    if (!p) {
        std::fprintf(stderr, "the library has no entry point %s%s\n", name, hint);
        std::abort();
    }
    return p;
}

// Fills a struct of function pointers, slot by slot, from the names.
template <class Table, size_t N>
Table resolve(const std::array<const char *, N> &names, const char *hint = "") {
    static_assert(sizeof(Table) == N * sizeof(void *));
    Table t{};
    void **slots = reinterpret_cast<void **>(&t);
    for (size_t i = 0; i < N; ++i) slots[i] = find(names[i], hint);
    return t;
}

}  // namespace

bool underWine() {
#ifdef _WIN32
    HMODULE ntdll = ::GetModuleHandleA("ntdll.dll");
    return ntdll && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
#else
    return false;
#endif
}

const Api &api() {
    // Api's slots: the exports of 1.0, then those of 1.1 in Api's order.
    static const std::array<const char *, 29> names = [] {
        std::array<const char *, 29> all{};
        size_t i = 0;
        for (const char *n : exportNames()) all[i++] = n;
        for (const std::string &n : exportNames11()) all[i++] = n.c_str();
        return all;
    }();
    static const Api a = resolve<Api>(names);
    return a;
}

const TestHooks &testHooks() {
#ifdef _WIN32
    const std::array<const char *, 1> names{"tarvoTestSetFtpTimeouts"};
#else
    const std::array<const char *, 3> names{"tarvoTestSetFtpTimeouts", "tarvoTestSetUrlTimeouts",
                                            "tarvoTestSetUrlTrustFile"};
#endif
    static const TestHooks h = resolve<TestHooks>(
        names, " (this test needs a library configured with -DTARVO_TEST_HOOKS=ON)");
    return h;
}

std::vector<Report> &reports() {
    static std::vector<Report> r;
    return r;
}

void TARVO_CALL recordReport(const char *message, int32_t kind, uint32_t current, uint32_t total) {
    reports().push_back({message ? message : "(null)", kind, current, total});
}

void PrintTo(const Report &r, std::ostream *os) {
    *os << "{\"" << r.message << "\", " << r.kind << ", " << r.current << ", " << r.total << "}";
}

}  // namespace tarvo::test
