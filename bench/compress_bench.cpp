// Benchmark driver for the compression subsystem.
//   compress_bench idle                       load the library, do nothing (baseline memory)
//   compress_bench icompress SRC DST          one iCompress call through the export
//   compress_bench idecompress SRC DST        one iDecompress call through the export
//   compress_bench coders SRC [LIMIT_BYTES]   Encode and Read throughput of each coder
//   compress_bench lzw SRC [LIMIT_BYTES] [ROUNDS]  LzwFile alone, best of ROUNDS
// The export modes print nothing on success and exit 1 on a failed command,
// so that the calling script can time them with /usr/bin/time.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "compress/huffman_file.h"
#include "compress/lzss_file.h"
#include "compress/lzw_file.h"
#include "tarvo.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace tarvo::compress;

std::string lastMessage;
void TARVO_CALL remember(const char *message, int32_t, uint32_t, uint32_t) {
    lastMessage = message;
}

int usage() {
    std::fprintf(stderr,
                 "usage: compress_bench idle | icompress SRC DST | idecompress SRC DST | "
                 "coders SRC [LIMIT]\n");
    return 2;
}

template <class Coder>
void measure(const char *name, const std::vector<uint8_t> &data, const std::string &scratch,
             int rounds = 1) {
    double enc = 1e9, dec = 1e9;
    bool same = true;
    uint32_t packed = 0;
    for (int r = 0; r < rounds; ++r) {
        auto t0 = Clock::now();
        {
            Coder coder;
            if (!coder.Open(scratch.c_str(), kModeCreate)) std::exit(1);
            coder.Encode(data.data(), static_cast<uint32_t>(data.size()));
            coder.Close();
        }
        auto t1 = Clock::now();
        std::vector<uint8_t> back(data.size());
        uint32_t got;
        {
            Coder coder;
            if (!coder.Open(scratch.c_str(), kModeRead)) std::exit(1);
            packed = coder.CompressedSize();
            got = coder.Read(back.data(), static_cast<uint32_t>(back.size()));
            coder.Close();
        }
        auto t2 = Clock::now();
        same = same && got == data.size() && back == data;
        enc = std::min(enc, std::chrono::duration<double>(t1 - t0).count());
        dec = std::min(dec, std::chrono::duration<double>(t2 - t1).count());
    }
    double mb = static_cast<double>(data.size()) / 1e6;
    std::printf("%-20s Encode %8.1f MB/s   Read %8.1f MB/s   size %5.1f%%   %s\n", name, mb / enc,
                mb / dec, 100.0 * packed / static_cast<double>(data.size()),
                same ? "round trip ok" : "ROUND TRIP FAILED");
    if (!same) std::exit(1);
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 2) return usage();
    std::string mode = argv[1];
    if (mode == "idle") return 0;
    if ((mode == "icompress" || mode == "idecompress") && argc == 4) {
        int r = mode == "icompress" ? iCompress(argv[2], argv[3], remember)
                                    : iDecompress(argv[2], argv[3], remember);
        if (r != 1) {
            std::fprintf(stderr, "%s failed: %s\n", mode.c_str(), lastMessage.c_str());
            return 1;
        }
        return 0;
    }
    if ((mode == "coders" || mode == "lzw") && argc >= 3) {
        std::ifstream in(argv[2], std::ios::binary);
        std::vector<uint8_t> data((std::istreambuf_iterator<char>(in)), {});
        if (argc >= 4)
            data.resize(std::min<size_t>(data.size(), std::strtoull(argv[3], nullptr, 10)));
        std::string scratch = std::string(argv[2]) + ".coder";
        std::printf("coders on %zu bytes of %s\n", data.size(), argv[2]);
        if (mode == "lzw") {
            measure<LzwFile>("LzwFile", data, scratch, argc >= 5 ? std::atoi(argv[4]) : 5);
            std::remove(scratch.c_str());
            return 0;
        }
        measure<LzwFile>("LzwFile", data, scratch);
        measure<AdaptiveHuffmanFile>("AdaptiveHuffmanFile", data, scratch);
        measure<LzssFile>("LzssFile", data, scratch);
        std::remove(scratch.c_str());
        return 0;
    }
    return usage();
}
