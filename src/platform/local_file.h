// The local file object: a file opened by name with one of the library's open
// flags, always exclusively.  Failures after the open are raised as FileError.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace tarvo::platform {

class FileError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

enum OpenFlags : uint32_t {
    kOpenRead = 0,               // an existing file, read access
    kOpenWrite = 1,              // an existing file, write access, content kept
    kOpenCreate = 0x1001,        // created or emptied, write access
    kOpenCreateBinary = 0x9001,  // the same as kOpenCreate; binary is the only mode here
};

enum class SeekFrom { Begin = 0, Current = 1, End = 2 };

class LocalFile {
public:
    LocalFile() = default;
    ~LocalFile();
    LocalFile(const LocalFile &) = delete;
    LocalFile &operator=(const LocalFile &) = delete;

    // Opens name with flags.  Returns false (and leaves the object closed) when
    // the file is missing, is anything but a regular file (a folder, a FIFO, a
    // device: refused without waiting on it), is held by another open, or the
    // flags are not one of OpenFlags.  A create that fails never empties the
    // file.
    bool open(const char *name, uint32_t flags) noexcept;
    bool isOpen() const noexcept { return handle_ != kNoHandle; }

    uint64_t length() const;
    // Reads up to n bytes; fewer only at the end of the file.
    uint32_t read(void *buffer, uint32_t n);
    // Writes all n bytes or raises (a short write raises too).
    void write(const void *buffer, uint32_t n);
    uint64_t seek(int64_t offset, SeekFrom from);
    uint64_t position() const;
    // Closes the file; raising nothing, it may be called on a closed object.
    void close() noexcept;

private:
    static constexpr intptr_t kNoHandle = -1;
    intptr_t handle_ = kNoHandle;
};

}  // namespace tarvo::platform
