// What a transfer continues (-c), for the one transfer (link.h) and for
// the planned lists (batch.h) alike.
#pragma once

namespace cli {

// What a download continues; an upload continues a shorter remote file
// with anything but No.
enum class Continue {
    No,          // nothing: the whole file comes
    Part,        // the part an earlier download kept beside the target, if any
    PartOrFile,  // that, or else the target itself when it is a file
};

}  // namespace cli
