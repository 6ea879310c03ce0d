// The local file object: a file opened by name in one of the open modes,
// always exclusively.  The open answers with a bool; failures after the open
// are raised as FileError (the platform's convention: platform/internet/internet.h).
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace tarvo::platform {

class FileError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

enum class OpenMode : uint32_t {
    Read,    // an existing file, read access
    Write,   // an existing file, write access, content kept
    Create,  // created or emptied, write access; every file is binary
    // A file that a transfer continues in place, read and write access,
    // content kept: Continue opens an existing regular file under the name
    // itself, never through a link (a link there is refused as NotAFile),
    // so its mode and owner stay as they are; CreateNew makes a new file and
    // fails when anything at all is under the name.
    Continue,
    CreateNew,
};

enum class SeekFrom { Begin = 0, Current = 1, End = 2 };

// Why the last open of a LocalFile failed.
enum class OpenFailure {
    None,
    Missing,   // nothing under the name (or its folder is missing)
    NotAFile,  // a folder, FIFO, device or socket, or a link that leads nowhere
    Busy,      // a regular file that another open holds
    Other,     // no access, a bad name or mode, the system refused
};

class LocalFile {
public:
    LocalFile() = default;
    ~LocalFile();
    LocalFile(const LocalFile &) = delete;
    LocalFile &operator=(const LocalFile &) = delete;

    // Opens name in mode.  Returns false (and leaves the object closed) when
    // the file is missing, is anything but a regular file (a folder, a FIFO, a
    // device: refused without opening it or waiting on it), is held by another
    // open, or mode is not one of OpenMode's values; failure() tells which.
    // A link is followed to the file it leads to; a create never makes a
    // file through a link (a link that leads nowhere is refused), and a new
    // file gets the mode 0666 less the process's umask.  A create that fails
    // never empties the file.
    bool open(const char *name, OpenMode mode) noexcept;
    bool isOpen() const noexcept { return handle_ != kNoHandle; }
    OpenFailure failure() const noexcept { return failure_; }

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
    OpenFailure failure_ = OpenFailure::None;
};

}  // namespace tarvo::platform
