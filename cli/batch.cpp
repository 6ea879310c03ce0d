/*
 * Moves a list of files one after another over the session's connection and tallies the files
 * moved, the failures and the bytes. A download can also be given its listed time, and it counts
 * as moved only if that succeeds too. The parallel count is taken out of the command's arguments
 * separately, before a batch needs it.
 */
#include "batch.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>

#include "host.h"
#include "messages.h"

namespace cli {

namespace fs = std::filesystem;

bool setLocalTime(const std::string &path, const TarvoFileTime &time) {
    const uint64_t ft = (static_cast<uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
    // 100 ns steps since 1601-01-01; the Unix epoch is this many after it.
    const uint64_t epoch = 116444736000000000ull;
    // The subtraction below is unsigned, so a time before 1970 would wrap to a huge value.
    if (ft < epoch) return false;
    using namespace std::chrono;
    // A time 10,000,000 steps past the epoch gives 1,000,000,000 ns, one second into 1970.
    const sys_time<nanoseconds> when{nanoseconds((ft - epoch) * 100)};
    std::error_code ec;
    fs::last_write_time(path, file_clock::from_sys(when), ec);
    return !ec;
}

bool takeParallel(Args &args, unsigned &parallel) {
    for (size_t i = 1; i < args.size(); ++i) {
        if (args[i] != "-P") continue;
        char *end = nullptr;
        const char *n = i + 1 < args.size() ? args[i + 1].c_str() : "";
        const unsigned long v = std::strtoul(n, &end, 10);
        // "8x" fails on the leftover x, and "-1" wraps to a huge number above 64.
        if (!*n || *end || v < 1 || v > 64) return complain("-P takes a count of 1 to 64");
        parallel = static_cast<unsigned>(v);
        args.erase(args.begin() + static_cast<std::ptrdiff_t>(i),
                   args.begin() + static_cast<std::ptrdiff_t>(i + 2));
        return true;
    }
    return true;
}

BatchResult runBatch(const std::vector<Transfer> &list, unsigned parallel) {
    (void)parallel;
    BatchResult out;
    for (const Transfer &t : list) {
        // A lost connection also ends the loop, but leaves stopped false and the remaining files
        // uncounted.
        if (interrupted.load() || !session().info) {
            out.stopped = interrupted.load();
            break;
        }
        bool ok;
        uint64_t size = 0;
        if (t.kind == Transfer::Kind::Get) {
            ok = getOne(t.remote, t.local, &t.entry);
            std::error_code ec;
            if (ok) size = fs::file_size(t.local, ec);
            if (ok && t.keepTime && !setLocalTime(t.local, t.entry.written))
                ok = complain("could not give " + t.local + " the time of " + t.remote);
        } else {
            std::error_code ec;
            size = fs::file_size(t.local, ec);
            ok = putOne(t.local, t.remote);
        }
        // A transfer that failed under an interrupt is not counted as failed; one that completed
        // still counts as moved.
        if (interrupted.load()) {
            out.stopped = true;
            if (!ok) break;
        }
        if (ok) {
            ++out.moved;
            out.bytes += size;
        } else {
            ++out.failed;
        }
    }
    return out;
}

}  // namespace cli
