// The second, independent writers of the coders' output (tests/tools/*.py)
// and the inputs that the comparisons share.
#pragma once

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "support/files.h"
#include "support/server.h"

namespace tarvo::test {

using Inputs = std::vector<std::pair<std::string, std::string>>;

// Runs tests/tools/TOOL on data; its output file.
inline std::string reference(const TempDir &dir, const std::string &tool, const std::string &data) {
    writeFile(dir / "in", data);
    std::string cmd = systemPython() + " '" + TARVO_TEST_SERVERS_DIR + "/../tools/" + tool + "' '" +
                      (dir / "in") + "' '" + (dir / "ref") + "'";
    if (std::system(cmd.c_str()) != 0) return "(the reference writer failed)";
    return readFile(dir / "ref");
}

// Numbered lines of text, n bytes of them.
inline std::string text(size_t n) {
    std::string t;
    for (int i = 0; t.size() < n; ++i)
        t += "entry " + std::to_string(i % 313) + ": the quick brown fox " +
             std::to_string(i * 7 % 1000) + "\n";
    return t.substr(0, n);
}

}  // namespace tarvo::test
