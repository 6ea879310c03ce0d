// What the host needs of the operating system beyond its terminal: local
// time, memory kept out of swap, a reachability probe, file checks and the
// folders where per-user state lives.
#pragma once

#include <cstddef>
#include <ctime>
#include <string>

namespace cli::os {

// The broken-down local time of a moment.
std::tm localTime(std::time_t when);

// Keeps a block out of swap where the system allows it; false when it does
// not (the block is still usable).
bool lockMemory(void *p, std::size_t size);
void unlockMemory(void *p, std::size_t size);

// Whether a TCP connection to host:port can be opened, tried once with a
// short timeout before the library logs on, so that an unreachable server
// can be told from a refused logon.
enum class Reach { Open, NoSuchName, Refused, NoAnswer };
Reach probeServer(const std::string &host, const std::string &port);

// Whether a file that holds passwords is private to its owner, the user
// running the host; why says what is wrong otherwise.
bool filePrivate(const std::string &path, std::string &why);

// What is at a path that a local write refuses, for the user: "is a
// folder", "is a FIFO", "is a device", "is a socket", "is a link that leads
// nowhere"...
std::string whatIsThere(const std::string &path);

// The last system error's text, for a failure that has no line of its own.
std::string lastError();

// The user's home folder ("" when unknown) and the name of the file of
// logons in it.
std::string homeFolder();
std::string netrcName();

}  // namespace cli::os
