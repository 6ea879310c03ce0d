// Temporary folders and small file helpers for the tests.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>

namespace tarvo::test {

// The bound for "at once" and "soon after the stop" in tests that time a
// call.  A machine under any load answers well within it, and it still lies
// far below what each such test is there to catch: a wait for the library's
// fixed 60 s reply or data timeout, a stalled or trickling server waited out,
// a transfer run to its end.
constexpr std::chrono::seconds kPromptly{20};

// A fresh folder, removed with everything in it when the object goes.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
    const std::filesystem::path &path() const { return path_; }
    std::string operator/(const std::string &name) const { return (path_ / name).string(); }

private:
    std::filesystem::path path_;
};

// Changes the process's current folder and restores it.
class ScopedCwd {
public:
    explicit ScopedCwd(const std::filesystem::path &dir);
    ~ScopedCwd();

private:
    std::filesystem::path saved_;
};

// Holds a file open and exclusively locked, as another program that opened
// it exclusively would (flock on POSIX, no sharing on Windows), until the
// object goes.  held() tells whether the open and the lock succeeded.
class HeldFile {
public:
    explicit HeldFile(const std::string &path, bool forWriting = false);
    ~HeldFile();
    HeldFile(const HeldFile &) = delete;
    HeldFile &operator=(const HeldFile &) = delete;
    bool held() const { return handle_ != -1; }

private:
    intptr_t handle_ = -1;
};

std::string readFile(const std::string &path);
void writeFile(const std::string &path, const std::string &data);
// Deterministic pseudo-random bytes.
std::string randomBytes(size_t n, uint32_t seed);

#ifndef _WIN32
// Whether the folder's file system makes files without a name (O_TMPFILE).
bool unnamedFilesIn(const std::filesystem::path &dir);
#endif

}  // namespace tarvo::test
