// Fetches every file of one remote folder through the library's exports, as
// a host that lists once and then downloads each entry would, and prints
// the seconds from the start of the logon to the end of the last transfer.
//   many_files_bench SERVER USER PASSWORD FOLDER LOCAL_FOLDER [CHUNK]
//   many_files_bench --list SERVER USER PASSWORD FOLDER
// With --list it logs on, lists the folder and prints the seconds, then
// the names of the files.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tarvo.h"

namespace {

// The library's outcome lines, for a run that fails.
void TARVO_CALL onStatus(const char *message, int32_t kind, uint32_t, uint32_t) {
    if (kind == StatusMessage && message != nullptr) std::fprintf(stderr, "%s\n", message);
}

// The plain files of the search, with the library's own accessors.
bool listFiles(TarvoInfo *c, const std::string &pattern, std::vector<std::string> &names) {
    if (!iFindFile(c, pattern.c_str())) return false;
    int more;
    do {
        more = iFindNextFile(c);
        char name[2048] = {};
        iGetFileName(c, name);
        if (!iIsFolder(c) && name[0] != 0) names.emplace_back(name);
    } while (more);
    return true;
}

}  // namespace

int main(int argc, char **argv) {
    bool list = argc == 6 && std::strcmp(argv[1], "--list") == 0;
    if (!list && argc != 6 && argc != 7) {
        std::fprintf(stderr,
                     "usage: %s SERVER USER PASSWORD FOLDER LOCAL_FOLDER [CHUNK]\n"
                     "       %s --list SERVER USER PASSWORD FOLDER\n",
                     argv[0], argv[0]);
        return 2;
    }
    char **a = list ? argv + 1 : argv;
    uint32_t chunk = argc == 7 ? static_cast<uint32_t>(std::strtoul(argv[6], nullptr, 10)) : 65536;
    auto start = std::chrono::steady_clock::now();
    TarvoInfo *c = iConnect(0, a[1], a[2], a[3], onStatus);
    if (!c) {
        std::fprintf(stderr, "connect failed\n");
        return 1;
    }
    std::string folder = a[4];
    std::vector<std::string> names;
    bool ok = listFiles(c, folder == "." ? "*" : folder + "/*", names);
    if (!ok) std::fprintf(stderr, "listing failed\n");
    std::string base = folder == "." ? "" : folder + "/";
    for (size_t i = 0; ok && !list && i < names.size(); ++i) {
        std::string local = std::string(argv[5]) + "/" + names[i];
        if (!iGetFile(c, (base + names[i]).c_str(), local.c_str(), chunk)) {
            std::fprintf(stderr, "get %s failed\n", names[i].c_str());
            ok = false;
        }
    }
    double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    iDisconnect(c);
    if (!ok) return 1;
    std::printf("%.4f\n", s);
    if (list)
        for (const auto &n : names) std::printf("%s\n", n.c_str());
    return 0;
}
