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

namespace {

Api load() {
#ifdef _WIN32
    // Next to the test executable, as a host ships it.
    HMODULE module = ::LoadLibraryA("tarvo.dll");
    if (!module) module = ::LoadLibraryA(TARVO_LIBRARY_PATH);
    auto find = [&](const char *name) {
        return reinterpret_cast<void *>(::GetProcAddress(module, name));
    };
#else
    const char *path = std::getenv("TARVO_LIBRARY");
    void *module = ::dlopen(path ? path : TARVO_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
    auto find = [&](const char *name) { return ::dlsym(module, name); };
#endif
    if (!module) {
        std::fprintf(stderr, "cannot load the library %s\n", TARVO_LIBRARY_PATH);
        std::abort();
    }
    Api a{};
    void **slots = reinterpret_cast<void **>(&a);
    static_assert(sizeof(Api) == 22 * sizeof(void *));
    for (size_t i = 0; i < exportNames().size(); ++i) {
        slots[i] = find(exportNames()[i]);
        if (!slots[i]) {
            std::fprintf(stderr, "export %s is missing\n", exportNames()[i]);
            std::abort();
        }
    }
    return a;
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
    static const Api a = load();
    return a;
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
