#include "system/staged.h"

#include "system/system.h"

namespace cli::os {

namespace {

using tarvo::platform::Destination;

std::string describe(Destination d, const std::string &target) {
    if (d == Destination::Busy) return "is in use by another program";
    if (d == Destination::Refused) return whatIsThere(target);
    return "";
}

}  // namespace

std::string refusal(const std::string &target) {
    return describe(tarvo::platform::lookAtDestination(target.c_str()), target);
}

Stage StagedFile::begin(const std::string &target, std::string &why) {
    const Destination d = file_.begin(target.c_str());
    if (!tarvo::platform::writable(d)) {
        why = describe(d, target);
        return Stage::Refused;
    }
    if (!file_.staged()) {
        why = lastError();
        return Stage::NoRoom;
    }
    return Stage::Ready;
}

}  // namespace cli::os
