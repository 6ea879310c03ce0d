#include "connection/staged_write.h"

namespace cli {

// A local target that is not written: it is handed to the library as it
// is, which refuses it at once with the command's own line, before anything
// is read or sent; then the host says what is there.
bool refuseTarget(const std::string &target, const std::string &why) {
    return complain(target + " " + why + "; nothing was written to it");
}

}  // namespace cli
