// The local file primitives: each is one system call (FinUse two) whose
// answer comes back in a fixed form; none reports, retries or keeps state.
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

}  // namespace tarvo::platform
