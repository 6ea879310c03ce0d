// The session: the open connection and what it takes to open it again, the
// report callback through which the library's lines and progress reach the
// user, and the close that forgets it all.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "system/secret.h"
#include "tarvo.h"

namespace cli {

// An entry of a listing, local or remote.
struct Entry {
    std::string name;
    bool folder = false;
    uint64_t size = 0;
    TarvoFileTime written{};
};

// The open connection and what it takes to open it again.
struct Session {
    TarvoInfo *info = nullptr;
    bool ftp = false;
    std::string server, user;  // as iConnect takes them
    // Shared with a logon that a stop left behind, which may still read it;
    // wiped when the last holder lets go.
    std::shared_ptr<Secret> password;
    std::string folder;  // the remote current folder, as last seen
    uint32_t chunk = 64 * 1024;
    // Library lines are not shown while the host asks for things itself.
    bool quiet = false;
    // The library lines of the call that runs (shown or not): a search that
    // found nothing and sent a line failed.
    std::vector<std::string> callLines;
    // A Ctrl-C stopped the connection (its stop flag raised, or a call left
    // behind with it); the interactive shell connects again.
    bool stopped = false;
    // The remote listing of the current folder, for completion.
    bool cacheValid = false;
    std::vector<Entry> cache;
};

Session &session();

// The current folder's listing kept for completion is out of date.
void forgetListing();

// Library lines are held back while the host asks the library for things
// the user did not type (listings for sizes, the folder after a cd).
struct Quiet {
    bool saved;
    Quiet() : saved(session().quiet) { session().quiet = true; }
    ~Quiet() { session().quiet = saved; }
};

// The library's lines are dropped on this thread while one lives: the host
// asks for something once per entry (iGetLengthHigh), and each answer
// comes with a line.
struct Unheard {
    Unheard();
    ~Unheard();
    Unheard(const Unheard &) = delete;
    Unheard &operator=(const Unheard &) = delete;
    static bool now();
};

// The library's report callback: lines and progress.
void TARVO_CALL onStatus(const char *message, int32_t kind, uint32_t current, uint32_t total);

// Closes the connection and wipes the password.
void closeSession();

}  // namespace cli
