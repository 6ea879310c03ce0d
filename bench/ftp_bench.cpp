// Moves one file through the library's FTP transfer and prints the seconds
// from the start of the logon to the end of the transfer, as curl's
// time_total counts (neither counts the QUIT that follows).
//   ftp_bench put|get SERVER USER PASSWORD LOCAL REMOTE CHUNK
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tarvo.h"

int main(int argc, char **argv) {
    if (argc != 8 || (std::strcmp(argv[1], "put") != 0 && std::strcmp(argv[1], "get") != 0)) {
        std::fprintf(stderr, "usage: %s put|get SERVER USER PASSWORD LOCAL REMOTE CHUNK\n",
                     argv[0]);
        return 2;
    }
    bool put = std::strcmp(argv[1], "put") == 0;
    uint32_t chunk = static_cast<uint32_t>(std::strtoul(argv[7], nullptr, 10));
    auto start = std::chrono::steady_clock::now();
    TarvoInfo *c = iConnect(0, argv[2], argv[3], argv[4], nullptr);
    if (!c) {
        std::fprintf(stderr, "connect failed\n");
        return 1;
    }
    int ok = put ? iPutFile(c, argv[5], argv[6], chunk) : iGetFile(c, argv[6], argv[5], chunk);
    double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    iDisconnect(c);
    if (!ok) {
        std::fprintf(stderr, "transfer failed\n");
        return 1;
    }
    std::printf("%.4f\n", s);
    return 0;
}
