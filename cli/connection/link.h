// Where a single transfer runs and shows itself, and the one download and
// the one upload that get, put and every batch of transfers are made of.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "connection/resume.h"
#include "connection/session.h"
#include "connection/staged_write.h"
#include "tarvo.h"

namespace cli {

// The local copy of the local mode moves 1 KiB chunks whatever chunk size
// the host asks for; its progress reports count those.
constexpr uint64_t kLocalCopyChunk = 1024;

// The session's link runs its calls through onConnection (call.h) and
// shows the one progress line; a batch worker's link (batch.cpp) runs them
// on the worker's own thread and connection and shows its progress in the
// batch's display.
class Link {
public:
    virtual ~Link() = default;
    virtual TarvoInfo *info() const = 0;
    virtual bool ftp() const = 0;
    virtual uint32_t chunk() const = 0;
    // A stop ends what runs on the link.
    virtual bool stopped() const = 0;
    // call(info) on the connection (a transfer: stopped through its stop
    // flag): its result, or nothing when a stop left it behind, kept then
    // holding the staged file until the call ends.
    virtual std::optional<int32_t> run(const std::function<int32_t(TarvoInfo *)> &call,
                                       bool transfer, KeptForLeftBehind *kept) = 0;
    virtual void begin(const std::string &label, uint64_t chunk, uint64_t total,
                       bool listed = false, uint32_t listedLow = 0) = 0;
    virtual void finish(bool ok) = 0;
    // An upload ended: what is kept of the remote side is out of date.
    virtual void uploaded() {}
};
Link &sessionLink();

// One download of a remote file into a local one (a folder: the file of
// the same name in it).  listed, when given, is the remote file's entry as
// a listing showed it, which saves asking the server again.  A download
// from a server that does not finish after its first MiB keeps what has
// arrived beside the target (kept.h) and says how to go on; a download
// that continues something takes the remote file's rest (iResumeGetFile).
bool getVia(Link &link, const std::string &remote, const std::string &local, const Entry *listed,
            Continue resume = Continue::No);
inline bool getOne(const std::string &remote, const std::string &local,
                   Continue resume = Continue::No) {
    return getVia(sessionLink(), remote, local, nullptr, resume);
}
// One upload of a local file; resume (-c) continues a shorter remote file
// (iResumePutFile).
bool putVia(Link &link, const std::string &local, const std::string &remote, bool resume = false);
inline bool putOne(const std::string &local, const std::string &remote, bool resume = false) {
    return putVia(sessionLink(), local, remote, resume);
}

// The command that continues a download into local: "get -c REMOTE [LOCAL]".
std::string continueCommand(const std::string &remote, const std::string &local);

}  // namespace cli
