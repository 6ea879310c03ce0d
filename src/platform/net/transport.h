// The byte stream under the FTP client's control and data connections.  The
// connections see only this interface, so a plain socket and an encrypted
// stream plug in alike.  Every wait has a deadline and, where a stop check is
// installed, ends soon after the check says stop.  Failures are raised as
// InternetError (a stop as TransferStopped).
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>

#include "platform/internet/internet.h"

namespace tarvo::platform {

using Clock = std::chrono::steady_clock;

class Deadline {
public:
    explicit Deadline(int ms) : end_(Clock::now() + std::chrono::milliseconds(ms)) {}
    // Milliseconds left, 0 once passed.
    int left() const {
        auto ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(end_ - Clock::now()).count();
        return ms <= 0 ? 0 : ms > 1000000000 ? 1000000000 : static_cast<int>(ms);
    }

private:
    Clock::time_point end_;
};

// A read that got no data in its time while the stream itself stays in
// order: an encrypted stream can wake for records that carry no data (a
// session ticket, part of a record), so a readable socket does not promise
// a byte.
class ReadIdle : public InternetError {
public:
    ReadIdle() : InternetError("The server stopped sending") {}
};

// A stream's set-up (a TLS handshake) that the server ended by closing or
// resetting the connection, rather than by refusing what it was offered.
class SetUpCut : public InternetError {
public:
    explicit SetUpCut(const std::string &text) : InternetError(text) {}
};

// How often a waiting stream looks at its stop check.
constexpr int kStopPollMs = 100;

class Transport {
public:
    virtual ~Transport() = default;
    // Up to n bytes, 0 at the end of the stream.  Raises after idleMs with
    // nothing received.
    virtual size_t readSome(char *data, size_t n, int idleMs) = 0;
    // All n bytes, or raises (also when the peer takes nothing for idleMs).
    virtual void writeAll(const char *data, size_t n, int idleMs) = 0;
    // Ends the sending direction: the peer sees the end of the data.  An
    // encrypted stream may wait up to timeoutMs for the peer's own end.
    virtual void finishWrite(int timeoutMs) = 0;
    virtual void close() noexcept = 0;
    virtual bool isOpen() const noexcept = 0;
    // True when bytes are already held inside the stream, so a wait on the
    // handle would not see them.
    virtual bool hasPending() const noexcept { return false; }
    // One step of the stream's own set-up (the handshake of an encrypted
    // stream), without waiting: true while it goes on, with the events to
    // wait for on handle() in *events (kReadable or kWritable of
    // platform/net/socket.h).  Raises when the set-up fails.  A plain stream has
    // none.
    virtual bool settingUp(short *events) {
        (void)events;
        return false;
    }
    // The system handle to wait on together with others (platform/net/socket.h).
    virtual int handle() const noexcept = 0;
    // True once the stream has ended (readSome gave 0) without the sender's
    // own mark of the end: a TLS stream whose peer closed the connection
    // without its close notification.  Anyone on the path can end a
    // connection that way, so where nothing else tells how long the data
    // is (a listing, a download of unknown size) such an end is a cut, not
    // the end.  A plain stream has no such mark and is never cut short.
    virtual bool cutShort() const noexcept { return false; }
    // Installs (or with an empty check removes) the stop check of the waits.
    void watch(StopCheck stop) { stop_ = std::move(stop); }

protected:
    bool stopAsked() const { return stop_ && stop_(); }

private:
    StopCheck stop_;
};

}  // namespace tarvo::platform
