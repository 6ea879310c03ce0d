#include "connection/call.h"

namespace cli {

bool simpleCall(int32_t(TARVO_CALL *command)(TarvoInfo *, const char *), const std::string &arg) {
    auto r = onConnection([command, arg](TarvoInfo *info) { return command(info, arg.c_str()); });
    return r && *r;
}

}  // namespace cli
