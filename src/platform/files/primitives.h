// The local file primitives: each is one system call (FinUse two, and the
// three of renames and times a few, as each says) whose answer comes back in
// a fixed form; none reports, retries or keeps state.
#pragma once

#include <cstdint>

namespace tarvo::platform {

// The access of Fcreat and Fopen, one or both combined with |; each backend
// turns it into its system's access.
enum PrimitiveAccess : uint32_t { kGenericRead = 1, kGenericWrite = 2 };

// Used by the folder and file commands.
int32_t FcreatDir(const char *name);
int32_t Fdelete(const char *name);
int32_t Fchdir(const char *name);
// Name length without the zero when it fits (the buffer then holds it), the
// size needed with the zero when it does not (the buffer untouched), 0 on failure.
uint32_t FgetDir(char *buffer, uint32_t length);

// Handle primitives; a handle is a 32-bit value, -1 for none.
int32_t Fcreat(const char *name, uint32_t access, uint32_t share);
int32_t Fopen(const char *name, uint32_t access, uint32_t share);
int32_t Fclose(int32_t handle);
int32_t Fwrite(int32_t handle, const void *buffer, uint32_t count);
int32_t Fread(int32_t handle, void *buffer, uint32_t count);
int32_t Fseek(int32_t handle, int32_t distance, uint32_t origin);
int32_t FgetSize(int32_t handle);
int32_t Fflush(int32_t handle);
int32_t Flock(int32_t handle, uint32_t offset, uint32_t count);
int32_t Funlock(int32_t handle, uint32_t offset, uint32_t count);
// 1 when the file cannot be opened exclusively (held elsewhere, missing,
// unreadable), 0 when it could.
int32_t FinUse(const char *name);
int32_t FremoveDir(const char *name);

// What Frename and FsetTime answer besides 1 (done) and 0 (failed).
constexpr int32_t kNameTaken = -1;    // Frename: the new name exists
constexpr int32_t kTimeRefused = -1;  // FsetTime: the file system does not keep that time

// Gives a file or folder a new name, which may lie in another folder on the
// same volume, and never replaces anything: kNameTaken when the new name
// exists (a file or a folder), and both stay as they were.  The check and
// the rename are one step of the system (RENAME_NOREPLACE; MoveFileEx
// without replacing); on a Linux file system without RENAME_NOREPLACE a
// file is linked under its new name, which fails where that exists, and
// then unlinked under the old one, and a folder is refused.  A file held by
// an exclusive open is not renamed, as on systems whose opens deny it.
int32_t Frename(const char *from, const char *to);

// The last-write time of a file or folder (a link: of what it leads to), in
// 100-ns intervals since 1601-01-01 UTC, into *time; 1, or 0 when it cannot
// be read or lies before 1601.
int32_t FgetTime(const char *name, uint64_t *time);
// Sets the last-write time of an existing file or folder and nothing else
// (its access time stays); never creates one.  The time is read back: a
// file system that keeps another time (before or after what it can hold, or
// beyond the file time's range of 1601 to 30828) gets the file's old time
// back, and the answer is kTimeRefused.  Times are whole to the file
// system's own step (up to 2 s).
int32_t FsetTime(const char *name, uint64_t time);

}  // namespace tarvo::platform
