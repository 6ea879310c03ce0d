// Many transfers planned first and run after: mget, mput, get -r, put -r
// and mirror list what there is, decide what to move, and hand the list
// here.  The list runs on the session's connection one file after the
// other, or with parallel > 1 on that many connections of their own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "connection/resume.h"
#include "connection/session.h"
#include "tarvo.h"

namespace cli {

struct Transfer {
    enum class Kind { Get, Put };
    Kind kind = Kind::Get;
    // The remote path as the session's current folder sees it, and the
    // local path (a file, never a folder).
    std::string remote, local;
    // Get: the remote file's entry as its listing showed it (size, time), so
    // that nothing asks the server again.  Put: unused.
    Entry entry;
    // Get: how many entries the listing that showed it held (0: unknown).
    size_t listedWith = 0;
    // Get: the local file takes entry.written as its modification time once
    // it is in place.
    bool keepTime = false;
    // -c: what is continued (getVia); a put continues a shorter remote file
    // with anything but No.
    Continue resume = Continue::No;
    // Put: the remote file takes the local file's time once it is there.
    bool giveTime = false;
    TarvoFileTime localTime{};
};

struct BatchResult {
    size_t moved = 0, failed = 0;
    uint64_t bytes = 0;  // of the files moved
    bool stopped = false;
    // By the list's order: whether each transfer was moved.
    std::vector<bool> done;
    // Uploads of giveTime whose time the server did not take.
    size_t timesRefused = 0;
};

// Runs the list in its order.  Each transfer reports as get and put do
// (its progress, its outcome lines, "get: A -> B done").  A stop ends the
// list; what was not started is neither moved nor failed.
BatchResult runBatch(const std::vector<Transfer> &list, unsigned parallel);

// Gives a local file a modification time from a listing; false when the
// system refused.
bool setLocalTime(const std::string &path, const TarvoFileTime &time);

}  // namespace cli
