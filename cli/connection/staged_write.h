// The local files that downloads write, staged beside their target
// (staged.h), and a staged file kept for a call that a stop left behind.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>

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
