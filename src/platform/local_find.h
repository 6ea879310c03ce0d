// The local find object over the process's file system.
#pragma once

#include <memory>

#include "platform/find.h"

namespace tarvo::platform {

#ifdef _WIN32
constexpr char kLocalSeparator = '\\';
#else
constexpr char kLocalSeparator = '/';
#endif

std::unique_ptr<FindObject> createLocalFind();

}  // namespace tarvo::platform
