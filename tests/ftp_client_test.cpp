// The FTP client object on its own, where what a test checks never
// reaches the host: the text of its errors.
#include <gtest/gtest.h>

#include <string>

#include "ftp/client.h"
#include "platform/internet/internet.h"
#include "support/server.h"

using namespace tarvo::test;

TEST(FtpClient, FailedLogonTextHoldsNoPassword) {
    ServerProcess server("pyftpdlib", {systemPython(), serversDir() + "/ftpd.py"});
    const std::string address = "127.0.0.1:" + std::to_string(server.port());
    try {
        tarvo::ftp::connect(address.c_str(), "tester", "hunter2-secret", 0, false);
        FAIL() << "logon with a wrong password succeeded";
    } catch (const tarvo::platform::InternetError &e) {
        EXPECT_EQ(std::string(e.what()).find("hunter2"), std::string::npos);
        EXPECT_FALSE(std::string(e.what()).empty());
    }
}
