// The wildcard rules of the platform layer, which both local and FTP finds use.
#include <gtest/gtest.h>

#include <string>

#include "platform/files/find.h"

using namespace tarvo::platform;

TEST(Wildcard, Matches) {
    struct Case {
        const char *pattern, *name;
        bool match;
    };
    const Case cases[] = {
        {"*.*", "noext", true},        {"*.*", "a.b", true},
        {"*", ".hidden", true},        {"*.txt", "a.txt", true},
        {"*.txt", "a.txt.bak", false}, {"a?c", "abc", true},
        {"a?c", "ac", false},          {"x.*", "x", true},
        {"x.*", "xy", false},          {"*a*b*c", "aXbYc", true},
        {"*a*b*c", "aXbY", false},     {"", "a", false},
        {"abc", "ABC", false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(wildcardMatch(c.pattern, c.name, false), c.match) << c.pattern << " " << c.name;
    EXPECT_TRUE(wildcardMatch("abc", "ABC", true));
    // A pathological pattern stays quick.
    EXPECT_FALSE(wildcardMatch(std::string(200, '*') + "b", std::string(5000, 'a'), false));
}
