#include "batch/batch.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "connection/link.h"
#include "connection/logon.h"
#include "connection/names.h"
#include "connection/session.h"
#include "connection/staged_write.h"
#include "system/interrupt.h"
#include "system/secret.h"
#include "system/system.h"
#include "system/worker.h"
#include "terminal/messages.h"
#include "terminal/progress.h"
#include "terminal/terminal.h"
#include "terminal/untrusted.h"

namespace cli {

namespace fs = std::filesystem;

bool setLocalTime(const std::string &path, const TarvoFileTime &time) {
    const uint64_t ticks = (static_cast<uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
    return os::setFileTime(path, ticks);
}

namespace {

// One transfer on a link, as get and put make it, and the listed time
// given to a download; size: the bytes it moved.  The session's serial
// path and the workers share it.
bool runTransfer(Link &link, const Transfer &t, uint64_t &size, bool &timeRefused) {
    std::error_code ec;
    if (t.kind == Transfer::Kind::Get) {
        bool ok = getVia(link, t.remote, t.local, &t.entry, t.resume);
        if (ok) size = fs::file_size(t.local, ec);
        if (ec) size = 0;
        // A time the file system refuses leaves the file with its own: the
        // file is here all the same, and the next mirror compares by what
        // this file system can hold (mirror.h).
        if (ok && t.keepTime && !setLocalTime(t.local, t.entry.written))
            note("tarvo: " + t.local + " keeps its own time: the file system refuses the " +
                 "listed time of " + t.remote);
        return ok;
    }
    size = fs::file_size(t.local, ec);
    if (ec) size = 0;
    const bool ok = putVia(link, t.local, t.remote, t.resume != Continue::No);
    if (ok && t.giveTime) {
        // On the connection that uploaded it, so that it is there to set.
        const std::string remote = t.remote;
        const TarvoFileTime time = t.localTime;
        Quiet q;  // its line is no news to the user; a refusal is said once
        auto r = link.run(
            [remote, time](TarvoInfo *info) { return iSetFileTime(info, remote.c_str(), &time); },
            false, nullptr);
        timeRefused = r && !*r;
    }
    return ok;
}

BatchResult runSerial(const std::vector<Transfer> &list) {
    BatchResult out;
    out.done.assign(list.size(), false);
    for (size_t at = 0; at < list.size(); ++at) {
        const Transfer &t = list[at];
        if (interrupted.load() || !session().info) {
            out.stopped = interrupted.load();
            break;
        }
        uint64_t size = 0;
        bool timeRefused = false;
        bool ok = runTransfer(sessionLink(), t, size, timeRefused);
        if (timeRefused) ++out.timesRefused;
        if (interrupted.load()) {
            out.stopped = true;
            if (!ok) break;
        }
        if (ok) {
            ++out.moved;
            out.bytes += size;
            out.done[at] = true;
        } else {
            ++out.failed;
        }
    }
    return out;
}

using Clock = std::chrono::steady_clock;
// How often the terminal's progress area is drawn again at most.
constexpr auto kRedraw = std::chrono::milliseconds(250);
constexpr auto kLook = std::chrono::milliseconds(20);

// What the user sees of a batch on several connections.  On a terminal: an
// area at the bottom with a line per running transfer and a total, drawn
// again in place; every other line is written above it.  Elsewhere: a line
// per finished transfer and whole lines only.  All of it under the report
// lock, which the library's reports take too.
class Display {
public:
    struct Slot {
        bool active = false;
        Progress progress;
        std::vector<std::string> held;  // library lines until the transfer ends
        Slot() { progress.detach(); }
    };

    Display(size_t workers, size_t total)
        : tty_(stderrIsTerminal()), slots_(workers), total_(total) {}

    Slot &slot(size_t i) { return slots_[i]; }
    bool terminal() const { return tty_; }

    // A whole line above the area.
    void above(const std::string &safe, bool toOut) {
        erase();
        std::fflush(toOut ? stderr : stdout);
        FILE *f = toOut ? stdout : stderr;
        std::fwrite(safe.data(), 1, safe.size(), f);
        std::fputc('\n', f);
        std::fflush(f);
        dirty_ = true;
        if (Clock::now() - lastDraw_ >= kRedraw) draw();
    }

    void ended(size_t i, bool ok) {
        Slot &s = slots_[i];
        if (!s.active) return;
        s.active = false;
        std::vector<std::string> held;
        held.swap(s.held);
        // Not on a terminal, the finished transfer's line as a single
        // transfer shows it, with its rate and time.
        if (!tty_ && ok) above(s.progress.describe(true, false, 0), false);
        for (const std::string &line : held) above(line, false);
        dirty_ = true;
    }

    // A transfer given back to the list: what its slot held is not shown.
    void givenBack(size_t i) {
        Slot &s = slots_[i];
        s.active = false;
        s.held.clear();
        dirty_ = true;
    }

    void counted(bool ok, uint64_t bytes) {
        if (ok) {
            ++moved_;
            bytes_ += bytes;
        } else {
            ++failed_;
        }
        dirty_ = true;
    }

    void changed() { dirty_ = true; }

    // Drawn again when something changed and the last drawing is old enough.
    void tick() {
        if (dirty_ && Clock::now() - lastDraw_ >= kRedraw) draw();
    }

    void close() {
        erase();
        closed_ = true;
    }

private:
    void erase() {
        if (drawn_) eraseLinesAbove(drawn_);
        drawn_ = 0;
    }
    void draw() {
        if (!tty_ || closed_) return;
        erase();
        const int width = terminalWidth();
        auto put = [&](std::string line) {
            // A line that wraps would take two rows, which the next drawing
            // would not erase.
            if (line.size() >= static_cast<size_t>(width)) line.resize(width - 1);
            std::fprintf(stderr, "%s\n", line.c_str());
            ++drawn_;
        };
        for (const Slot &s : slots_)
            if (s.active) put(s.progress.describe(false, true, width));
        std::string total = "total: " + std::to_string(moved_ + failed_) + " of " +
                            std::to_string(total_) + " files, " + humanBytes(bytes_);
        if (failed_) total += ", " + std::to_string(failed_) + " failed";
        put(total);
        std::fflush(stderr);
        lastDraw_ = Clock::now();
        dirty_ = false;
    }

    bool tty_;
    std::vector<Slot> slots_;
    size_t total_, moved_ = 0, failed_ = 0;
    uint64_t bytes_ = 0;
    int drawn_ = 0;
    bool dirty_ = true, closed_ = false;
    Clock::time_point lastDraw_{};
};

// The folder part of a remote path, as a listing of it names its files.
std::string folderOf(const std::string &remote) {
    const size_t slash = remote.find_last_of('/');
    return slash == std::string::npos ? "" : remote.substr(0, slash ? slash : 1);
}

// What the workers share with the host's thread, and with each other.  A
// worker that a stop leaves behind holds it until it ends.
struct Shared {
    std::vector<Transfer> list;
    std::string server, user, folder;
    std::shared_ptr<Secret> password;
    uint32_t chunk = 0;
    Display display;
    // Under the report lock from here on.
    size_t next = 0;  // the first transfer no worker has taken
    // Transfers that a connection gave back when it broke, for the others,
    // and how many transfers workers hold now.
    std::vector<size_t> givenBack;
    size_t held = 0;
    bool stop = false;
    BatchResult result;

    // Every transfer has been moved or has failed: none is left, none held.
    bool listDone() const { return next >= list.size() && givenBack.empty() && held == 0; }

    // Downloads of the list by remote folder, per connection, and the
    // entries a listing of that folder held.
    struct Folder {
        size_t files = 0, entries = 0;
    };
    std::map<std::string, Folder> filesIn;

    Shared(const std::vector<Transfer> &l, size_t workers) : list(l), display(workers, l.size()) {
        result.done.assign(l.size(), false);
        for (const Transfer &t : l) {
            if (t.kind != Transfer::Kind::Get) continue;
            Folder &f = filesIn[folderOf(t.remote)];
            ++f.files;
            f.entries = std::max(f.entries, t.listedWith);
        }
        for (auto &[folder, f] : filesIn) f.files /= workers;
    }
};

// A worker: a connection of its own, on a thread of its own, taking
// transfers from the shared list in its order.
class Worker : public Link, public LineSink {
public:
    enum class Phase { Connecting, Idle, Busy, Finishing, Closing, Done };

    Worker(std::shared_ptr<Shared> shared, size_t index)
        : shared_(std::move(shared)), index_(index) {}

    // The thread's work, start to end.
    void work() {
        {
            std::lock_guard<std::mutex> g(reportLock());
            // Given up before it began (giveUpStart): the batch has gone on
            // without this connection.
            if (abandoned_) return;
            started_ = true;
        }
        threadSink() = this;
        TarvoInfo *info = iConnect(TARVO_FTP_MODE, shared_->server.c_str(), shared_->user.c_str(),
                                   shared_->password->c_str(), onStatus);
        // Relative names mean what they mean on the session's connection.
        if (info && !shared_->folder.empty() && !iSetCurrentFolder(info, shared_->folder.c_str())) {
            iDisconnect(info);
            info = nullptr;
        }
        {
            std::lock_guard<std::mutex> g(infoLock_);
            info_ = info;
        }
        {
            std::lock_guard<std::mutex> g(reportLock());
            connected_ = info != nullptr;
            phase_ = info ? Phase::Idle : Phase::Closing;
        }
        if (info) takeTransfers();
        {
            std::lock_guard<std::mutex> g(infoLock_);
            info_ = nullptr;
        }
        if (info) iDisconnect(info);
        std::lock_guard<std::mutex> g(reportLock());
        phase_ = Phase::Done;
    }

    // Under the report lock.
    Phase phase() const { return phase_; }
    bool connected() const { return connected_; }
    bool abandoned() const { return abandoned_; }
    bool started() const { return started_; }
    void abandon() {
        abandoned_ = true;
        shared_->display.slot(index_).active = false;
    }
    // Under the report lock: its thread did not begin in time, or is gone
    // without having ended its work.  It counts as ended; a transfer it
    // had taken counts as failed, and a thread that begins after this
    // does nothing.
    void giveUp() {
        if (phase_ == Phase::Busy || phase_ == Phase::Finishing) {
            ++shared_->result.failed;
            shared_->display.counted(false, 0);
        }
        abandon();
        connected_ = false;
        phase_ = Phase::Done;
    }

    // Raises the stop flag of a transfer that runs.
    void stopTransfer() {
        std::lock_guard<std::mutex> g(infoLock_);
        if (info_) iStopTransfer(info_);
    }

    // Link
    TarvoInfo *info() const override { return info_; }
    bool ftp() const override { return true; }
    uint32_t chunk() const override { return shared_->chunk; }
    bool stopped() const override {
        std::lock_guard<std::mutex> g(reportLock());
        return shared_->stop || abandoned_;
    }
    std::optional<int32_t> run(const std::function<int32_t(TarvoInfo *)> &call, bool,
                               KeptForLeftBehind *) override {
        const int32_t r = call(info_);
        std::lock_guard<std::mutex> g(reportLock());
        // Left behind: what it wrote is not placed, and nothing of it shown.
        if (abandoned_) return std::nullopt;
        phase_ = Phase::Finishing;
        return r;
    }
    void begin(const std::string &label, uint64_t chunk, uint64_t total, bool listed,
               uint32_t listedLow) override {
        std::lock_guard<std::mutex> g(reportLock());
        if (abandoned_) return;
        Display::Slot &s = shared_->display.slot(index_);
        s.progress.begin(label, chunk, total, listed, listedLow);
        s.active = true;
        shared_->display.changed();
    }
    void finish(bool ok) override {
        std::lock_guard<std::mutex> g(reportLock());
        if (abandoned_) return;
        shared_->display.slot(index_).progress.finish(ok);
        // A failure is shown once it is known whether the connection broke
        // (takeTransfers): then the transfer goes back to the list, and its
        // lines with it.
        if (ok) shared_->display.ended(index_, ok);
    }

    // LineSink
    void line(const std::string &safe, bool toOut) override {
        std::lock_guard<std::mutex> g(reportLock());
        if (!abandoned_) shared_->display.above(safe, toOut);
    }
    void report(const char *message, int32_t kind, uint32_t current, uint32_t total) override {
        if (abandoned_) return;
        Display::Slot &s = shared_->display.slot(index_);
        if (kind == StatusProgress) {
            s.progress.chunkReport(current, total);
            shared_->display.changed();
            return;
        }
        // The logon, the goodbye and a look at a connection that may have
        // died are the host's business; a transfer's lines are the user's.
        if (phase_ != Phase::Busy || priming_) return;
        const std::string text = shown(libraryLineText(message ? message : ""));
        if (s.active)
            s.held.push_back(text);
        else
            shared_->display.above(text, false);
    }

private:
    void takeTransfers() {
        for (;;) {
            Transfer t;
            size_t at = 0;
            {
                std::lock_guard<std::mutex> g(reportLock());
                phase_ = Phase::Idle;
                if (shared_->stop || abandoned_) return;
                if (!shared_->givenBack.empty()) {
                    at = shared_->givenBack.back();
                    shared_->givenBack.pop_back();
                } else if (shared_->next < shared_->list.size()) {
                    at = shared_->next++;
                } else if (shared_->held == 0) {
                    return;
                } else {
                    at = shared_->list.size();  // none free now
                }
                if (at < shared_->list.size()) {
                    t = shared_->list[at];
                    ++shared_->held;
                    phase_ = Phase::Busy;
                }
            }
            // The list is taken, but a connection that breaks may still
            // give a transfer back.
            if (at == shared_->list.size()) {
                std::this_thread::sleep_for(kLook);
                continue;
            }
            if (t.kind == Transfer::Kind::Get) knowFolderOf(t.remote);
            uint64_t size = 0;
            bool timeRefused = false;
            const bool ok = runTransfer(*this, t, size, timeRefused);
            bool broken = false;
            if (!ok && !stopped()) {
                {
                    std::lock_guard<std::mutex> g(reportLock());
                    // The look belongs to the transfer: a stop that it
                    // outlasts leaves it behind.
                    phase_ = Phase::Busy;
                }
                broken = !answers();
            }
            std::lock_guard<std::mutex> g(reportLock());
            --shared_->held;
            if (abandoned_) return;
            if (timeRefused) ++shared_->result.timesRefused;
            if (broken) {
                // A connection that broke (a 421, a reply and a close, no
                // answer) takes no more of the list, and the transfer it
                // held goes back for the others: it is counted once, by
                // the one that ends it.
                shared_->givenBack.push_back(at);
                shared_->display.givenBack(index_);
                shared_->display.above(
                    shown("tarvo: a connection broke while moving " + baseName(t.remote) +
                          "; the file goes to another connection"),
                    false);
                phase_ = Phase::Idle;
                return;
            }
            // A transfer that a stop cut off is neither moved nor failed.
            if (!(shared_->stop && !ok)) {
                shared_->display.counted(ok, size);
                if (ok) {
                    ++shared_->result.moved;
                    shared_->result.bytes += size;
                    shared_->result.done[at] = true;
                } else {
                    ++shared_->result.failed;
                }
            }
            if (!ok) shared_->display.ended(index_, false);
            phase_ = Phase::Idle;
        }
    }

    // Whether the connection still answers, asked of the server itself: a
    // change to the folder it is in is a round trip that a connection the
    // server has closed cannot make, where what the library keeps of the
    // folder would answer from memory.  Its lines are not the user's.
    bool answers() {
        priming_ = true;
        const bool ok = iSetCurrentFolder(info_, ".") != 0;
        priming_ = false;
        return ok;
    }

    // A connection that has listed a folder takes the sizes of its files
    // from that listing and asks SIZE of a download together with its data
    // connection, a round trip less for each: worth a listing of its own
    // when many files of the list lie in that folder, and the folder is not
    // so much larger than they are that its listing costs more than it
    // saves (a folder of a million names).  Its lines are not the user's:
    // a failed listing only leaves the sizes to be asked.
    void knowFolderOf(const std::string &remote) {
        const std::string folder = folderOf(remote);
        if (listed_ && *listed_ == folder) return;
        listed_ = folder;
        auto it = shared_->filesIn.find(folder);
        if (it == shared_->filesIn.end()) return;
        const Shared::Folder &f = it->second;
        if (f.files < kListedWorth || f.entries == 0 || f.entries > kEntriesPerFile * f.files)
            return;
        const std::string pattern = folder.empty() ? "*" : joinRemote(folder, "*");
        priming_ = true;
        iFindFile(info_, pattern.c_str());
        priming_ = false;
    }
    static constexpr size_t kListedWorth = 4;      // files per connection
    static constexpr size_t kEntriesPerFile = 64;  // listed entries a saved round trip is worth

    std::shared_ptr<Shared> shared_;
    size_t index_;
    std::optional<std::string> listed_;
    // On this thread only: a call of the worker's own (the listing of
    // knowFolderOf, the look of answers), whose lines are not the user's.
    bool priming_ = false;
    mutable std::mutex infoLock_;  // info_ while the host's thread may stop it
    TarvoInfo *info_ = nullptr;
    // Under the report lock.
    Phase phase_ = Phase::Connecting;
    bool connected_ = false, abandoned_ = false, started_ = false;
};

BatchResult runParallel(const std::vector<Transfer> &list, size_t count) {
    Session &s = session();
    auto shared = std::make_shared<Shared>(list, count);
    shared->server = s.server;
    shared->user = s.user;
    shared->folder = s.folder;
    shared->password = s.password;
    shared->chunk = s.chunk;
    std::vector<std::shared_ptr<Worker>> workers;
    std::vector<std::shared_ptr<os::StartedThread>> threads;
    for (size_t i = 0; i < count; ++i) {
        auto w = std::make_shared<Worker>(shared, i);
        // Counted as left behind for as long as it runs: the process may end
        // while a worker still says goodbye to its server.
        leftBehindStarts();
        if (auto thread = os::startThread([w] {
                w->work();
                leftBehindEnds();
            })) {
            workers.push_back(w);
            threads.push_back(thread);
        } else {
            leftBehindEnds();
        }
    }
    const Clock::time_point mustStart = Clock::now() + kStartBound;
    size_t givenUp = 0;
    // A worker whose thread has not begun in time, or is gone without
    // having ended, is given up (worker.h): nothing waits for it.
    auto watchThreads = [&] {
        for (size_t i = 0; i < workers.size(); ++i) {
            Worker &w = *workers[i];
            const bool gone = threads[i]->gone();
            std::string why;
            {
                std::lock_guard<std::mutex> g(reportLock());
                if (w.phase() == Worker::Phase::Done) continue;
                if (gone)
                    why = w.started() ? "a connection's thread ended before its work did"
                                      : "a connection's thread ended before it began";
                else if (!w.started() && Clock::now() >= mustStart)
                    why = "no thread ran a connection in " + std::to_string(kStartBound.count()) +
                          " s";
                else
                    continue;
                w.giveUp();
                ++givenUp;
                shared->display.above(shown("tarvo: " + why + "; going on without it"), false);
            }
        }
    };
    auto locked = [](auto &&f) {
        std::lock_guard<std::mutex> g(reportLock());
        return f();
    };
    auto all = [&](auto &&pred) {
        return locked([&] {
            return std::all_of(workers.begin(), workers.end(),
                               [&](const std::shared_ptr<Worker> &w) { return pred(*w); });
        });
    };
    bool stopping = false, counted = false;
    Clock::time_point giveUp{};
    for (;;) {
        watchThreads();
        if (!stopping && interrupted.load()) {
            stopping = true;
            locked([&] { return shared->stop = true; });
            for (auto &w : workers) w->stopTransfer();
            giveUp = Clock::now() + kGraceStopped;
        }
        // The whole list is done: a connection that is still logging on or
        // waiting for its first answer has nothing left to do, and is left
        // to end alone rather than waited for.
        if (!stopping && !counted && locked([&] { return shared->listDone(); })) {
            // Those that did answer are not counted: the list needed no more.
            counted = locked([&] {
                bool any = false;
                for (auto &w : workers)
                    if (w->phase() == Worker::Phase::Connecting) {
                        w->abandon();
                        any = true;
                    }
                return any;
            });
        }
        // Once every logon has been answered: how many the server took.
        if (!counted &&
            all([](const Worker &w) { return w.phase() != Worker::Phase::Connecting; })) {
            counted = true;
            const size_t took = locked([&] {
                return static_cast<size_t>(
                    std::count_if(workers.begin(), workers.end(),
                                  [](const std::shared_ptr<Worker> &w) { return w->connected(); }));
            });
            // The connections offered to the server: not those whose
            // thread never began.
            const size_t offered = count - givenUp;
            if (took == 0 && !stopping) {
                for (;;) {  // each has ended, or is closing what it opened
                    watchThreads();
                    if (all([](const Worker &w) { return w.phase() == Worker::Phase::Done; }))
                        break;
                    std::this_thread::sleep_for(kLook);
                }
                if (offered > 0)
                    note("tarvo: the server took none of " + std::to_string(offered) +
                         " more connections; going on with the session's own");
                return runSerial(list);
            }
            if (took < offered && !stopping) {
                const std::string text = "tarvo: the server took " + std::to_string(took) + " of " +
                                         std::to_string(offered) + " connections; going on with " +
                                         std::to_string(took);
                locked([&] { return shared->display.above(shown(text), false), 0; });
            }
        }
        // Done: every worker has ended (after a stop: has ended its transfer).
        const bool over = all([&](const Worker &w) {
            const Worker::Phase p = w.phase();
            return p == Worker::Phase::Done || (w.abandoned() && p == Worker::Phase::Connecting) ||
                   (stopping && p != Worker::Phase::Busy && p != Worker::Phase::Connecting &&
                    p != Worker::Phase::Finishing);
        });
        if (over) break;
        if (stopping && Clock::now() >= giveUp) {
            // A worker whose call did not end in time is left behind with
            // its connection and its staged file; one placing a finished
            // file is let finish that.
            const bool placing = locked([&] {
                bool any = false;
                for (auto &w : workers) {
                    const Worker::Phase p = w->phase();
                    if (p == Worker::Phase::Busy || p == Worker::Phase::Connecting) w->abandon();
                    if (p == Worker::Phase::Finishing) any = true;
                }
                return any;
            });
            if (!placing) break;
        }
        locked([&] { return shared->display.tick(), 0; });
        std::this_thread::sleep_for(kLook);
    }
    size_t left = 0;
    BatchResult out = locked([&] {
        shared->display.close();
        BatchResult r = shared->result;
        r.stopped = stopping;
        // Nothing took the rest of the list: every connection died.
        left = stopping ? 0 : shared->list.size() - shared->next + shared->givenBack.size();
        shared->next = shared->list.size();
        shared->givenBack.clear();
        return r;
    });
    // Uploads changed the remote side the session keeps a listing of.
    if (std::any_of(list.begin(), list.end(),
                    [](const Transfer &t) { return t.kind == Transfer::Kind::Put; }))
        forgetListing();
    if (left > 0) {
        out.failed += left;
        complain("no connection is left for the other " + std::to_string(left) +
                 " files; they were not transferred");
    }
    return out;
}

}  // namespace

BatchResult runBatch(const std::vector<Transfer> &list, unsigned parallel) {
    Session &s = session();
    const size_t count = std::min<size_t>(parallel, list.size());
    if (count <= 1 || !s.ftp || !s.info || !s.password || interrupted.load())
        return runSerial(list);
    BatchResult r = runParallel(list, count);
    // The session's own connection waited all that time: the server may
    // have closed it, and whatever comes next needs it.
    reviveSession();
    return r;
}

}  // namespace cli
