// The name a session presents when the host gives no agent: the library's
// own file name, on every system alike.
#pragma once

#include <string>
#include <string_view>

namespace tarvo::platform {

// The module's name for a path to the library file: no folder, no
// extension (for a shared object, nothing from ".so" on).  "tarvo" when
// nothing is left.
std::string moduleBaseName(std::string_view path);

}  // namespace tarvo::platform
