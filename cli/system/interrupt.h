// The host's Ctrl-C flag.  A signal handler (or the console's thread on
// Windows) raises it; the waits of the host end when it is up (worker.h),
// and so does a run of commands.  The interactive shell clears it before
// each line.
#pragma once

#include <atomic>

namespace cli {

inline std::atomic<bool> interrupted{false};

}  // namespace cli
