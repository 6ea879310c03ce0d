// The local find object over the process's file system.
#pragma once

#include <memory>

#include "platform/files/find.h"

namespace tarvo::platform {

#ifdef _WIN32
constexpr char kLocalSeparator = '\\';
#else
constexpr char kLocalSeparator = '/';
#endif

// The host's buffers for a local search hold 260 bytes for a root and for a
// name and 520 for a full path, each with its zero.  A root longer than its
// room makes the search fail; since a name is never longer than its room, a
// root that fits gives full paths that fit too (root, separator, name).
constexpr size_t kMaxLocalRoot = 259;
constexpr size_t kMaxLocalName = 259;
constexpr size_t kMaxLocalPath = 519;
static_assert(kMaxLocalRoot + 1 + kMaxLocalName <= kMaxLocalPath);

std::unique_ptr<FindObject> createLocalFind();

}  // namespace tarvo::platform
