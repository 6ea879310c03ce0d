// The local files that downloads write, staged beside their target
// (staged.h), and a staged file kept for a call that a stop left behind.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "system/kept.h"
#include "system/staged.h"
#include "terminal/messages.h"

namespace cli {

// A local target that is not written, said so.
bool refuseTarget(const std::string &target, const std::string &why);

// A staged file that a call writes, kept for the call only once a stop has
// left it behind (it then goes when the call ends, after()); a call that
// ended in time leaves it to writeStaged, which places or discards it at
// once, so that nothing of it can outlive the command.
class KeptForLeftBehind {
public:
    explicit KeptForLeftBehind(std::shared_ptr<void> keep)
        : state_(std::make_shared<State>()), keep_(std::move(keep)) {}
    // The clean-up of a call left behind, run when it ends.
    std::function<void()> after() const {
        auto state = state_;
        return [state] {
            std::lock_guard<std::mutex> g(state->m);
            state->ended = true;
            state->held.reset();
        };
    }
    void leftBehind() {
        std::lock_guard<std::mutex> g(state_->m);
        if (!state_->ended) state_->held = keep_;
    }

private:
    struct State {
        std::mutex m;
        bool ended = false;
        std::shared_ptr<void> held;
    };
    std::shared_ptr<State> state_;
    std::shared_ptr<void> keep_;
};

// A download's progress as the library reports it, seen on the thread of
// the call that runs it (the report callback, session.h, hands it on).
class DownloadWatch {
public:
    virtual ~DownloadWatch() = default;
    // index chunks have arrived.  With the report lock held.
    virtual void arrived(uint32_t index) = 0;
};
// The watch of the download that runs on this thread, if any.
DownloadWatch *&downloadWatch();
struct Watching {
    explicit Watching(DownloadWatch *w) { downloadWatch() = w; }
    ~Watching() { downloadWatch() = nullptr; }
    Watching(const Watching &) = delete;
    Watching &operator=(const Watching &) = delete;
};

// What a download keeps of what has arrived when it does not finish: its
// staged file under the part's name beside the target (kept.h), once the
// first MiB is there.  Where the system allows, the name comes while the
// download runs, so that a killed host leaves the part too.
class PartKeeper : public DownloadWatch {
public:
    PartKeeper(std::string staged, std::string part, uint64_t chunk)
        : staged_(std::move(staged)), part_(std::move(part)), chunk_(chunk) {}
    void arrived(uint32_t index) override;
    // After the download failed or was stopped (ended: its call has ended,
    // rather than been left behind): the bytes kept, 0 when nothing is;
    // why says why nothing is when something could have been.
    uint64_t keep(bool ended, std::string &why);
    const std::string &part() const { return part_; }
    // Whether the part got its name (then it goes once the target is
    // complete).
    bool named() const;

private:
    uint64_t arrivedBytes() const;

    const std::string staged_, part_;
    const uint64_t chunk_;
    mutable std::mutex m_;
    bool named_ = false, failed_ = false;
    std::string why_;
};

// Runs a download into a staged file beside the target, which takes the
// target's place only when the download succeeded (staged.h); on failure it
// goes, and a file that was there stays as it was.  write(path, refused,
// keep) writes path, or with refused set only lets the library refuse it;
// a call that a stop leaves behind holds keep, which holds the staged file,
// until it ends.
template <class F>
bool writeStaged(const std::string &target, F &&write) {
    auto staged = std::make_shared<os::StagedFile>();
    std::string why;
    switch (staged->begin(target, why)) {
        case os::Stage::Ready: break;
        case os::Stage::Refused: write(target, true, nullptr); return refuseTarget(target, why);
        case os::Stage::NoRoom:
            return complain("cannot write a file in the folder of " + target + ": " + why);
    }
    if (!write(staged->path(), false, std::shared_ptr<void>(staged))) return false;
    if (!staged->place()) return complain("could not move the file into place as " + target);
    return true;
}

}  // namespace cli
