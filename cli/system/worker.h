// The library's calls wait as long as their server or disk makes them: a
// logon, a listing, a folder change or a transfer can each hold a caller for
// a minute, and on Windows not one of those waits can be cut short from
// outside.  So every call that may wait runs on a thread of its own, and the
// host's own thread waits for it while it watches for Ctrl-C.  A stop asks
// the library to stop where it can (the stop flags of transfers and
// downloads); a call that does not end soon after is left behind to end
// alone, with everything it holds, and the host goes on without it.
#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace cli {

enum class Ended { Done, LeftBehind };

// Where the line about a call given up (its thread never began, or ended
// without it) goes: the host's error output, which lives a room above this
// one, so the shell names it at start-up.  Until then the line goes to
// standard error as it is; it holds no text from outside.
void setGivenUpReport(void (*report)(const std::string &why));

// How long a stopped call may take to end before it is left behind: the
// library's stop flags end a transfer within a tenth of a second, which a
// busy machine may stretch; a call with no stop flag ends when it ends, and
// is given a moment only in case that is now.
constexpr auto kGraceStopped = std::chrono::milliseconds(800);
constexpr auto kGraceUnstoppable = std::chrono::milliseconds(300);

// How long a call's thread may take to begin before the call is given up,
// never made: a thread begins within a millisecond, or a second on a busy
// machine; this is far past that, and well inside the library's longest
// wait (a minute without a reply or data).
constexpr auto kStartBound = std::chrono::seconds(10);

// A thread of the host's own that it no longer waits for (a batch worker a
// stop left behind) counts as a call left behind until it ends.
void leftBehindStarts();
void leftBehindEnds();

// Runs call on a thread of its own and waits for it to end.  When Ctrl-C
// comes (or has come), stop runs on this thread and the call has a short
// grace to end.  One that does not is left behind: after runs on its thread
// once it ends, to release what it holds.  The call therefore owns what it
// uses (copies, shared pointers), never this thread's locals.  A call whose
// thread does not begin within kStartBound, or is gone without having
// ended it, ends as a stopped one does, said so, and is never made (again):
// after runs at once, on a thread of its own.  Only when no thread could be
// started at all does the call run here.
Ended runStoppable(const std::function<void()> &call, const std::function<void()> &stop = {},
                   const std::function<void()> &after = {});

// Runs call on a thread of its own without waiting for it: a goodbye to a
// server that nothing waits for.  Its reports are not shown.
void runAlone(const std::function<void()> &call);

// True on the thread of a call left behind: what it reports is dropped.
bool onLeftBehindThread();
// Held while a library report is shown and while a call is left behind, so
// that nothing a left-behind call says comes after the host has gone on.
std::mutex &reportLock();

// Ends the process with code.  While calls left behind still run, no
// destructor runs and nothing is torn down under them.
int endProcess(int code);

// A command run in a copy of this program (pack, unpack: the library's
// compression has no stop flag), so that Ctrl-C can end it at once and
// remove what it wrote.  Its exit status, or nothing when it was stopped
// or could not be started (started says which).
std::optional<int> runInChild(const std::vector<std::string> &args, bool &started);

}  // namespace cli
