/*
 * Gives tests their folders, file contents and locks. What an object sets up, its destructor
 * undoes, and the two that use the file system library swallow errors there, since a destructor
 * must not throw. Set-up and whole-file reads and writes throw instead, except HeldFile, which
 * keeps -1 on failure and leaves the caller to ask held().
 */
#include "support/files.h"

#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#endif

namespace tarvo::test {

TempDir::TempDir() {
    std::random_device rd;
    auto base = std::filesystem::temp_directory_path();
    for (int i = 0; i < 100; ++i) {
        auto p = base / ("tarvo-test-" + std::to_string(rd()));
        // False means the name already exists, so another number is tried and no existing folder
        // is taken over.
        if (std::filesystem::create_directory(p)) {
            path_ = std::filesystem::canonical(p);
            return;
        }
    }
    throw std::runtime_error("cannot create a temporary folder");
}

TempDir::~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

ScopedCwd::ScopedCwd(const std::filesystem::path &dir) : saved_(std::filesystem::current_path()) {
    std::filesystem::current_path(dir);
}

ScopedCwd::~ScopedCwd() {
    std::error_code ec;
    std::filesystem::current_path(saved_, ec);
}

std::string readFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void writeFile(const std::string &path, const std::string &data) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(data.data(), static_cast<std::streamsize>(data.size()));
    if (!out) throw std::runtime_error("cannot write " + path);
}

std::string randomBytes(size_t n, uint32_t seed) {
    std::mt19937 gen(seed);
    std::string s(n, '\0');
    // The standard fixes the sequence of mt19937, so a seed gives the same bytes with each
    // library; its distributions would not promise that.
    for (auto &c : s) c = static_cast<char>(gen() & 0xFF);
    return s;
}

HeldFile::HeldFile(const std::string &path, bool forWriting) {
#ifdef _WIN32
    HANDLE h = ::CreateFileA(path.c_str(), forWriting ? GENERIC_WRITE : GENERIC_READ, 0, nullptr,
                             OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h != INVALID_HANDLE_VALUE) handle_ = reinterpret_cast<intptr_t>(h);
#else
    int fd = ::open(path.c_str(), forWriting ? O_WRONLY : O_RDONLY);
    if (fd < 0) return;
    // LOCK_NB fails at once instead of waiting for another holder. The lock belongs to this open,
    // so it also conflicts with a separate open in the same process.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return;
    }
    handle_ = fd;
#endif
}

HeldFile::~HeldFile() {
    if (handle_ == -1) return;
#ifdef _WIN32
    ::CloseHandle(reinterpret_cast<HANDLE>(handle_));
#else
    ::close(static_cast<int>(handle_));
#endif
}

#ifndef _WIN32
bool unnamedFilesIn(const std::filesystem::path &dir) {
#ifdef O_TMPFILE
    int fd = ::open(dir.c_str(), O_TMPFILE | O_WRONLY, 0600);
    if (fd < 0) return false;
    ::close(fd);
    return true;
#else
    (void)dir;
    return false;
#endif
}
#endif

}  // namespace tarvo::test
