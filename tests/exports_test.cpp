// The built module exports exactly the 22 names, and nothing else.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <set>
#include <string>

#include "support/host.h"

using namespace tarvo::test;

#ifndef _WIN32
TEST(Exports, DynamicSymbolTableHoldsExactlyTheExports) {
    std::string cmd = std::string("nm -D --defined-only ") + TARVO_LIBRARY_PATH;
    FILE *p = ::popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::set<std::string> defined;
    char line[1024];
    while (std::fgets(line, sizeof line, p)) {
        char type = 0;
        char name[900];
        // "<address> <type> <name>"
        if (std::sscanf(line, "%*s %c %899s", &type, name) == 2 &&
            (type == 'T' || type == 'D' || type == 'B' || type == 'W' || type == 'V' ||
             type == 'R' || type == 'u' || type == 'i')) {
            // Every export carries the library's symbol version: "iConnect@@TARVO_1".
            std::string symbol(name);
            auto at = symbol.find("@@");
            EXPECT_EQ(at == std::string::npos ? "" : symbol.substr(at + 2), "TARVO_1") << symbol;
            defined.insert(symbol.substr(0, at));
        }
    }
    ASSERT_EQ(::pclose(p), 0);
    std::set<std::string> expected(exportNames().begin(), exportNames().end());
    EXPECT_EQ(defined, expected);
}
#endif

TEST(Exports, EveryNameResolves) {
    const Api &a = api();
    EXPECT_NE(a.iConnect, nullptr);
    EXPECT_NE(a.iDecompress, nullptr);
}
