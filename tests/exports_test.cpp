// The built module exports exactly the 22 names of version 1.0 at symbol
// version TARVO_1 (and, in a test build, the test entry points) and the
// names that 1.1 added at TARVO_1.1, and each export answers a null record or
// a missing file with its documented result.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "support/files.h"
#include "support/host.h"

using namespace tarvo::test;

#ifndef _WIN32
TEST(Exports, DynamicSymbolTableHoldsExactlyTheExports) {
    std::string cmd = std::string("nm -D --defined-only ") + TARVO_LIBRARY_PATH;
    FILE *p = ::popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::set<std::string> defined, defined11;
    char line[1024];
    while (std::fgets(line, sizeof line, p)) {
        char type = 0;
        char name[900];
        // "<address> <type> <name>"
        if (std::sscanf(line, "%*s %c %899s", &type, name) == 2 &&
            (type == 'T' || type == 'D' || type == 'B' || type == 'W' || type == 'V' ||
             type == 'R' || type == 'u' || type == 'i')) {
            // Every export carries its symbol version: "iConnect@@TARVO_1",
            // "iRenameFile@@TARVO_1.1".
            std::string symbol(name);
            auto at = symbol.find("@@");
            std::string version = at == std::string::npos ? "" : symbol.substr(at + 2);
            if (version == "TARVO_1.1")
                defined11.insert(symbol.substr(0, at));
            else {
                EXPECT_EQ(version, "TARVO_1") << symbol;
                defined.insert(symbol.substr(0, at));
            }
        }
    }
    ASSERT_EQ(::pclose(p), 0);
    std::set<std::string> expected(exportNames().begin(), exportNames().end());
#ifdef TARVO_TEST_HOOKS_BUILT
    // The test build's entry points; a shipped build is checked for the 22
    // alone by scripts/test.d/20-exports.sh.
    expected.insert(
        {"tarvoTestSetFtpTimeouts", "tarvoTestSetUrlTimeouts", "tarvoTestSetUrlTrustFile"});
#endif
    EXPECT_EQ(defined, expected);
    EXPECT_EQ(defined11, std::set<std::string>(exportNames11().begin(), exportNames11().end()));
}
#endif

// Every export that takes a record answers a null one with 0 (iDisconnect
// with 1) and touches nothing it was given.
TEST(Exports, NullRecordGivesTheDocumentedResult) {
    const Api &a = api();
    TempDir dir;
    const std::string file = dir / "file.bin";
    writeFile(file, "data");
    char buffer[300] = "untouched";
    TarvoFileTime time{0x11111111u, 0x22222222u};
    const TarvoFileTime setTo{0, 0x01000000u};
    const auto writtenBefore = std::filesystem::last_write_time(file);
    struct Case {
        const char *name;
        std::function<int64_t()> call;
        int64_t result;
    };
    const std::vector<Case> cases = {
        {"iDisconnect", [&] { return a.iDisconnect(nullptr); }, 1},
        {"iStopTransfer", [&] { return a.iStopTransfer(nullptr); }, 0},
        {"iCreateFolder", [&] { return a.iCreateFolder(nullptr, (dir / "made").c_str()); }, 0},
        {"iRemoveFile", [&] { return a.iRemoveFile(nullptr, file.c_str()); }, 0},
        {"iSetCurrentFolder",
         [&] { return a.iSetCurrentFolder(nullptr, dir.path().string().c_str()); }, 0},
        {"iPutFile", [&] { return a.iPutFile(nullptr, file.c_str(), (dir / "put").c_str(), 1024); },
         0},
        {"iGetFile", [&] { return a.iGetFile(nullptr, file.c_str(), (dir / "got").c_str(), 1024); },
         0},
        {"iFindFile", [&] { return a.iFindFile(nullptr, "*"); }, 0},
        {"iFindNextFile", [&] { return a.iFindNextFile(nullptr); }, 0},
        {"iGetFileName", [&] { return a.iGetFileName(nullptr, buffer); }, 0},
        {"iGetFilePath", [&] { return a.iGetFilePath(nullptr, buffer); }, 0},
        {"iGetRoot", [&] { return a.iGetRoot(nullptr, buffer); }, 0},
        {"iGetCreationTime", [&] { return a.iGetCreationTime(nullptr, &time); }, 0},
        {"iGetLastAccessTime", [&] { return a.iGetLastAccessTime(nullptr, &time); }, 0},
        {"iGetLastWriteTime", [&] { return a.iGetLastWriteTime(nullptr, &time); }, 0},
        {"iGetLength", [&] { return a.iGetLength(nullptr); }, 0},
        {"iIsFolder", [&] { return a.iIsFolder(nullptr); }, 0},
        {"iRenameFile",
         [&] { return a.iRenameFile(nullptr, file.c_str(), (dir / "renamed").c_str()); }, 0},
        {"iRemoveFolder", [&] { return a.iRemoveFolder(nullptr, dir.path().string().c_str()); }, 0},
        {"iGetFileTime", [&] { return a.iGetFileTime(nullptr, file.c_str(), &time); }, 0},
        {"iSetFileTime", [&] { return a.iSetFileTime(nullptr, file.c_str(), &setTo); }, 0},
        {"iGetLengthHigh", [&] { return a.iGetLengthHigh(nullptr); }, 0},
        {"iResumeGetFile",
         [&] { return a.iResumeGetFile(nullptr, file.c_str(), (dir / "got").c_str(), 1024); }, 0},
        {"iResumePutFile",
         [&] { return a.iResumePutFile(nullptr, file.c_str(), (dir / "put").c_str(), 1024); }, 0},
    };
    for (const Case &c : cases) EXPECT_EQ(c.call(), c.result) << c.name;

    uint32_t length = sizeof buffer;
    EXPECT_EQ(a.iGetCurrentFolder(nullptr, buffer, &length), 0u);
    EXPECT_EQ(length, sizeof buffer) << "the length is left as it was";

    EXPECT_STREQ(buffer, "untouched");
    EXPECT_EQ(time.dwLowDateTime, 0x11111111u);
    EXPECT_EQ(time.dwHighDateTime, 0x22222222u);
    EXPECT_EQ(readFile(file), "data");
    for (const char *name : {"made", "put", "got", "renamed"})
        EXPECT_FALSE(std::filesystem::exists(dir / name)) << name;
    EXPECT_TRUE(std::filesystem::is_directory(dir.path()));
    EXPECT_EQ(std::filesystem::last_write_time(file), writtenBefore);
}

// The exports without a record: a local connection needs no names and sends
// nothing; the compress commands report a source that cannot be opened.
TEST(Exports, RecordlessExportsAnswerWithTheirOutcome) {
    const Api &a = api();
    TarvoInfo *local = a.iConnect(1, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(local, nullptr);
    EXPECT_EQ(a.iStopTransfer(local), 1);
    EXPECT_EQ(a.iDisconnect(local), 1);

    TempDir dir;
    const std::string missing = dir / "missing", out = dir / "out";
    reports().clear();
    EXPECT_EQ(a.iCompress(missing.c_str(), out.c_str(), recordReport), 0);
    EXPECT_EQ(a.iDecompress(missing.c_str(), out.c_str(), recordReport), 0);
    EXPECT_EQ(reports(),
              (std::vector<Report>{msg("iCompress: fromFile.Open(..)=false: Neuspesna kompresija."),
                                   msg("iDecompress: fromFile=NULL: Neuspesna dekompresija")}));
    EXPECT_FALSE(std::filesystem::exists(out));
}
