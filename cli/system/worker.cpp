#include "system/worker.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include "system/interrupt.h"
#include "system/system.h"

namespace cli {

namespace {

std::atomic<void (*)(const std::string &)> givenUpReport{nullptr};

void reportGivenUp(const std::string &why) {
    if (auto report = givenUpReport.load()) return report(why);
    std::fprintf(stderr, "tarvo: %s\n", why.c_str());
    std::fflush(stderr);
}

}  // namespace

void setGivenUpReport(void (*report)(const std::string &why)) { givenUpReport.store(report); }

namespace {

using Clock = std::chrono::steady_clock;

// How often the host's thread looks at the Ctrl-C flag, which a signal
// handler sets and cannot signal otherwise.
constexpr auto kLook = std::chrono::milliseconds(20);

struct Job {
    std::function<void()> call, after;
    std::mutex m;
    std::condition_variable cv;
    // Under m.  givenUp: the host went on before the call began, which is
    // then never made.
    bool started = false, done = false, givenUp = false;
    std::atomic<bool> leftBehind{false};
};

thread_local Job *currentJob = nullptr;
// Threads of calls left behind that still run.
std::atomic<int> leftRunning{0};

void work(const std::shared_ptr<Job> &job) {
    {
        std::lock_guard<std::mutex> g(job->m);
        // The host has gone on without this call, and has released what
        // it would have held.
        if (job->givenUp) return;
        job->started = true;
    }
    currentJob = job.get();
    job->call();
    bool left;
    {
        std::lock_guard<std::mutex> g(job->m);
        job->done = true;
        left = job->leftBehind.load();
    }
    job->cv.notify_all();
    if (left) {
        if (job->after) job->after();
        --leftRunning;
    }
}

}  // namespace

void leftBehindStarts() { ++leftRunning; }
void leftBehindEnds() { --leftRunning; }

std::mutex &reportLock() {
    static std::mutex m;
    return m;
}

bool onLeftBehindThread() { return currentJob && currentJob->leftBehind.load(); }

Ended runStoppable(const std::function<void()> &call, const std::function<void()> &stop,
                   const std::function<void()> &after) {
    auto job = std::make_shared<Job>();
    job->call = call;
    job->after = after;
    const std::shared_ptr<os::StartedThread> thread = os::startThread([job] { work(job); });
    if (!thread) {
        // No thread exists that could make the call: it is made here, once.
        call();
        return Ended::Done;
    }
    std::unique_lock<std::mutex> lock(job->m);
    bool stopped = false;
    const Clock::time_point mustStart = Clock::now() + kStartBound;
    Clock::time_point giveUp{};
    std::string why;
    // Each pass holds the lock, under which the call's thread says it has
    // begun or ended: a thread found gone here said all it will ever say.
    while (!job->done) {
        if (!stopped && interrupted.load()) {
            stopped = true;
            lock.unlock();
            if (stop) stop();
            lock.lock();
            giveUp = Clock::now() + (stop ? kGraceStopped : kGraceUnstoppable);
            continue;
        }
        if (stopped && Clock::now() >= giveUp) break;
        if (thread->gone()) {
            why = job->started ? "the call's thread ended before the call did; it is given up"
                               : "the call's thread ended before the call began; it was not made";
            break;
        }
        if (!job->started && Clock::now() >= mustStart) {
            why = "no thread ran the call in " + std::to_string(kStartBound.count()) +
                  " s; it was not made";
            break;
        }
        job->cv.wait_for(lock, kLook);
    }
    if (job->done) return Ended::Done;
    if (!job->started || thread->gone()) {
        // Nothing of the call runs, nor ever will: a thread that starts
        // after this makes no call, and what the call would have held is
        // released now, once.
        job->givenUp = true;
        lock.unlock();
        if (!why.empty()) reportGivenUp(why);
        if (after) runAlone(after);
        return Ended::LeftBehind;
    }
    lock.unlock();
    // The report lock first, as the call's own reports take it: once the
    // call is marked, not one more of its lines is shown.
    std::lock_guard<std::mutex> reports(reportLock());
    lock.lock();
    if (job->done) return Ended::Done;
    ++leftRunning;
    job->leftBehind = true;
    return Ended::LeftBehind;
}

void runAlone(const std::function<void()> &call) {
    auto job = std::make_shared<Job>();
    job->call = call;
    job->leftBehind = true;
    ++leftRunning;
    if (!os::startThread([job] { work(job); })) {
        --leftRunning;
        currentJob = job.get();
        call();
        currentJob = nullptr;
    }
}

int endProcess(int code) {
    std::fflush(stdout);
    std::fflush(stderr);
    if (leftRunning.load() > 0) std::_Exit(code);
    return code;
}

std::optional<int> runInChild(const std::vector<std::string> &args, bool &started) {
    os::ChildProgram child(args);
    started = child.started();
    if (!started) return std::nullopt;
    for (;;) {
        if (auto status = child.exitStatus()) return status;
        if (interrupted.load()) {
            child.end();
            return std::nullopt;
        }
        std::this_thread::sleep_for(kLook);
    }
}

}  // namespace cli
