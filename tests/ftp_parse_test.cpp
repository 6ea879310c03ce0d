// The FTP client's text side on its own: replies assembled from bytes, the
// values taken from reply texts, and the three listing forms.
#include <gtest/gtest.h>

#include <string>

#include "ftp/listing.h"
#include "ftp/reply.h"
#include "ftp/scheme.h"
#include "platform/internet/internet.h"

using namespace tarvo::platform;
using namespace tarvo::ftp;

namespace {

// Plays the network: hands the reader the bytes in pieces of step and takes out every complete
// reply after each piece, in order. A reply cut between two pieces stays in the reader until a
// later feed completes it. One piece may also complete several replies, so next() is called until
// it returns nothing. Bytes of an unfinished reply at the end are dropped without a sign, and step
// must not be 0, or the loop never advances.
std::vector<Reply> readAll(const std::string &bytes, size_t step) {
    ReplyReader r;
    std::vector<Reply> out;
    for (size_t i = 0; i < bytes.size(); i += step) {
        // The last piece may be shorter than step; without the min the reader would be fed bytes
        // past the end of the string.
        r.feed(bytes.data() + i, std::min(step, bytes.size() - i));
        while (auto rep = r.next()) out.push_back(*rep);
    }
    return out;
}

// 100-ns file time of a UTC civil time, by way of the Unix epoch.
uint64_t ft(int64_t unixSeconds) {
    // The offset is the number of seconds from 1601 to 1970, so ft(0) is 116444736000000000, the
    // value FtpListing.FileTimes expects for 1970. The sum is made signed and converted
    // afterwards, so times before 1970 work too, as long as they are not before 1601.
    return static_cast<uint64_t>(unixSeconds + 11644473600) * 10000000;
}

// The scheme in front of a server name, and what may follow it.
TEST(FtpScheme, SchemesAndWhatFollowsThem) {
    struct Case {
        const char *server;
        bool ok;
        Security security;
        const char *rest;
        uint16_t port;
    } cases[] = {
        {"127.0.0.1:2121", true, Security::Plain, "127.0.0.1:2121", 21},
        {"[::1]:21", true, Security::Plain, "[::1]:21", 21},
        {"::1", true, Security::Plain, "::1", 21},
        {"ftp://host", true, Security::Plain, "host", 21},
        {"ftp://host:2121/", true, Security::Plain, "host:2121", 21},
        {"ftpes://host:2121", true, Security::ExplicitTls, "host:2121", 21},
        {"FTPES://Host/", true, Security::ExplicitTls, "Host", 21},
        {"ftps://[::1]", true, Security::ImplicitTls, "[::1]", 990},
        {"ftps://host:21", true, Security::ImplicitTls, "host:21", 990},
        {"ftpes://", false, Security::Plain, "", 0},
        {"ftpes:///", false, Security::Plain, "", 0},
        {"ftpes://user@host", false, Security::Plain, "", 0},
        {"ftps://host/pub", false, Security::Plain, "", 0},
        {"ftps://host//", false, Security::Plain, "", 0},
        {"sftp://host", false, Security::Plain, "", 0},
        {"http://host", false, Security::Plain, "", 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.server);
        auto s = splitScheme(c.server);
        // An assertion rather than an expectation, because the lines below dereference the result.
        ASSERT_EQ(s.has_value(), c.ok);
        // The security, rest and port of a refused case only fill the table and are not compared.
        if (!c.ok) continue;
        EXPECT_EQ(s->security, c.security);
        EXPECT_EQ(std::string(s->rest), c.rest);
        EXPECT_EQ(s->defaultPort, c.port);
    }
}

}  // namespace

// An opening "220-" is ended only by a line with the same code and a blank, so neither the
// indented "123" nor "230 not the end either" closes the first reply. All five lines count as its
// lines, and text() gives the last one's text without the code. The other replies show that a bare
// line feed ends a line and that a code with no text is a whole reply.
TEST(FtpReply, MultiLineRepliesEndAtTheirOwnCodeAndABlank) {
    const std::string bytes =
        "220-Welcome\r\n"
        "220-still welcome\r\n"
        "  123 inner line that looks like a code\r\n"
        "230 not the end either\r\n"
        "220 done\r\n"
        "331 password\n"
        "226\r\n"
        "211-Features:\r\n MLST type*;size*;modify*;\r\n SIZE\r\n211 End\r\n";
    // Steps of 1, 3 and 7 cut codes and line ends at different places, while the full size
    // delivers all four replies in one feed. The outcome must not depend on where the cuts fall.
    for (size_t step : {size_t(1), size_t(3), size_t(7), bytes.size()}) {
        SCOPED_TRACE(step);
        auto replies = readAll(bytes, step);
        ASSERT_EQ(replies.size(), 4u);
        EXPECT_EQ(replies[0].code, 220);
        EXPECT_EQ(replies[0].lines.size(), 5u);
        EXPECT_EQ(replies[0].text(), "done");
        EXPECT_EQ(replies[1].code, 331);
        EXPECT_EQ(replies[2].code, 226);
        EXPECT_EQ(replies[3].code, 211);
        // The listing of MLST is what counts as support for MLSD here; the word MLSD itself does
        // not appear in the reply.
        EXPECT_TRUE(featHasMlsd(replies[3]));
        EXPECT_FALSE(featHasMlsd(replies[0]));
    }
}

TEST(FtpReply, BytesOfTheNextReplyWaitInTheBuffer) {
    ReplyReader r;
    std::string two = "150 opening\r\n226 done\r\n2";
    r.feed(two.data(), two.size());
    // Each next() removes the reply it returns, so these calls depend on their order. The lone "2"
    // is not yet a line: it yields nothing and is still counted by buffered().
    EXPECT_EQ(r.next()->code, 150);
    EXPECT_EQ(r.next()->code, 226);
    EXPECT_FALSE(r.next());
    EXPECT_EQ(r.buffered(), 1u);
}

TEST(FtpReply, MalformedRepliesRaise) {
    const std::string cases[] = {
        "hello\r\n",
        "22 short\r\n",
        "099 below the range\r\n",
        "2200 four digits\r\n",
        "22x letters\r\n",
        std::string("220 ") + std::string(kMaxLine + 10, 'a') + "\r\n",
        std::string("220 ") + std::string(kMaxLine + 10, 'a'),  // no line end yet
    };
    for (const auto &bytes : cases) {
        SCOPED_TRACE(bytes.substr(0, 20));
        ReplyReader r;
        // Feeding and reading stand in one block, so the test does not fix which of the two
        // raises. The last case has no line end at all: an overlong line must raise on its length
        // alone, or a server that never ends its line could make the buffer grow without limit.
        EXPECT_THROW(
            {
                r.feed(bytes.data(), bytes.size());
                r.next();
            },
            InternetError);
        // Spent for good: the stream can no longer be trusted.
        EXPECT_THROW(r.next(), InternetError);
    }
    // A reply with endless continuation lines.
    ReplyReader r;
    std::string first = "220-start\r\n";
    r.feed(first.data(), first.size());
    EXPECT_FALSE(r.next());
    std::string more = "220-more\r\n";
    // With the first line, kMaxReplyLines + 2 lines are offered, so the limit is passed whether or
    // not the opening line counts. The loop stops at the first exception.
    EXPECT_THROW(
        for (size_t i = 0; i <= kMaxReplyLines; ++i) {
            r.feed(more.data(), more.size());
            r.next();
        },
        InternetError);
}

TEST(FtpReply, FolderNameOf257) {
    struct Case {
        std::string text;
        std::optional<std::string> name;
    };
    // The name runs from the first quote to the next single one, and a doubled quote inside stands
    // for one quote. Text around it is ignored. An empty name between quotes is a value, unlike a
    // text without quotes, which gives nothing. Control characters, 0x7f among them, refuse the
    // name. That literal is split in two because a \x escape takes every hex digit after it and
    // would swallow the "de" of "del".
    const Case cases[] = {
        {"\"/pub\" is current directory.", "/pub"},
        {"\"/a \"\"quoted\"\" name\"", "/a \"quoted\" name"},
        {"\"\"", ""},
        {"\"/\"\"\"", "/\""},
        {"no quotes", std::nullopt},
        {"\"/unterminated", std::nullopt},
        {"\"/with\ttab\"", std::nullopt},
        {"\"/with\x7f"
         "del\"",
         std::nullopt},
        {"MKD says \"/x\" created", "/x"},
    };
    for (const auto &k : cases) EXPECT_EQ(parse257(k.text), k.name) << k.text;
}

TEST(FtpReply, PassiveAndExtendedPassivePorts) {
    struct Case {
        std::string text;
        std::optional<uint16_t> port;
    };
    // The port is the fifth number times 256 plus the sixth: 195 * 256 + 80 = 50000. Parentheses
    // are not required, and the first run of numbers decides, so the seven-number case gives 5 *
    // 256 + 6 = 1286 and the later run is not used. A number above 255, too few numbers or port 0
    // gives nothing, and the twenty-digit number must be refused rather than wrap round.
    const Case pasv[] = {
        {"Entering Passive Mode (127,0,0,1,195,80)", 50000},
        {"Entering Passive Mode 10,0,0,1,0,21", 21},
        {"=127,0,0,1,4,1", 1025},
        {"(127,0,0,1,256,1)", std::nullopt},
        {"(127,0,0,1,0,0)", std::nullopt},
        {"(127,0,0,1,4)", std::nullopt},
        {"(1,2,3,4,5,6,7) and 9999,1,1,1,1,1", 1286},
        {"(127,0,0,1,99999999999999999999,1)", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto &k : pasv) EXPECT_EQ(parsePasvPort(k.text), k.port) << k.text;
    // The delimiter may be another character than the bar, but not a digit: "(1116461)" could
    // otherwise be read as port 646 between ones. The two fields before the port must be present
    // and empty, and the closing delimiter is required.
    const Case epsv[] = {
        {"Entering Extended Passive Mode (|||6446|)", 6446},
        {"(!!!65535!)", 65535},
        {"(|||65536|)", std::nullopt},
        {"(|||0|)", std::nullopt},
        {"(||6446|)", std::nullopt},
        {"(|||6446)", std::nullopt},
        {"(|1|2|3|)", std::nullopt},
        {"(|||abc|)", std::nullopt},
        {"(1116461)", std::nullopt},
        {"(|||", std::nullopt},
    };
    for (const auto &k : epsv) EXPECT_EQ(parseEpsvPort(k.text), k.port) << k.text;
}

TEST(FtpReply, SizesAndByteCounts) {
    EXPECT_EQ(parseSize("1234"), 1234u);
    EXPECT_EQ(parseSize("0"), 0u);
    // The largest signed 64-bit value is the last one accepted; one more gives nothing, so a size
    // always fits a signed offset.
    EXPECT_EQ(parseSize("9223372036854775807"), 9223372036854775807u);
    EXPECT_EQ(parseSize("9223372036854775808"), std::nullopt);
    EXPECT_EQ(parseSize("12ab"), std::nullopt);
    EXPECT_EQ(parseSize("-1"), std::nullopt);
    EXPECT_EQ(parseSize(""), std::nullopt);
    EXPECT_EQ(parseOpeningBytes("Opening BINARY mode data connection for x (4096 bytes)."), 4096u);
    // A parenthesis that holds no byte count is passed over, so a file name with parentheses does
    // not hide the size.
    EXPECT_EQ(parseOpeningBytes("Opening (for x) (17 bytes)"), 17u);
    EXPECT_EQ(parseOpeningBytes("Opening data connection"), std::nullopt);
    EXPECT_EQ(parseOpeningBytes("(bytes)"), std::nullopt);
    EXPECT_TRUE(safeArgument("a name with spaces"));
    // The explicit length keeps the zero byte in the string; built from the literal alone it would
    // end after "a". Like CR and LF, that byte makes an argument unfit for a command line.
    EXPECT_FALSE(safeArgument(std::string("a\0b", 3)));
    EXPECT_FALSE(safeArgument("a\rb"));
    EXPECT_FALSE(safeArgument("a\nb"));
}

TEST(FtpListing, FileTimes) {
    EXPECT_EQ(fileTimeFrom(1601, 1, 1, 0, 0, 0), 0u);
    EXPECT_EQ(fileTimeFrom(1970, 1, 1, 0, 0, 0), 116444736000000000u);
    EXPECT_EQ(fileTimeFrom(2020, 5, 17, 10, 20, 30), ft(1589710830));
    EXPECT_EQ(fileTimeFrom(2024, 2, 29, 0, 0, 0), ft(1709164800));
    EXPECT_EQ(fileTimeFrom(2023, 2, 29, 0, 0, 0), std::nullopt);
    // Times count from the start of 1601, so an earlier date has no unsigned value and gives
    // nothing rather than wrapping.
    EXPECT_EQ(fileTimeFrom(1600, 12, 31, 0, 0, 0), std::nullopt);
    EXPECT_EQ(fileTimeFrom(2020, 13, 1, 0, 0, 0), std::nullopt);
    EXPECT_EQ(fileTimeFrom(2020, 1, 1, 24, 0, 0), std::nullopt);
}

TEST(FtpListing, MachineListingFacts) {
    auto e = parseMlsdLine("type=file;size=1234;modify=20200517102030;perm=r; report.zip");
    ASSERT_TRUE(e);
    EXPECT_EQ(e->name, "report.zip");
    EXPECT_EQ(e->size, 1234u);
    EXPECT_EQ(e->attributes, 0u);
    EXPECT_EQ(e->lastWriteTime, ft(1589710830));
    // Without a create fact, the creation and access times are filled from modify.
    EXPECT_EQ(e->creationTime, e->lastWriteTime);
    EXPECT_EQ(e->lastAccessTime, e->lastWriteTime);

    // Fact names and values match in any case, and sizd gives a folder's size. Exactly one blank
    // separates the facts from the name, so the double blank and the trailing one belong to the
    // name.
    auto d = parseMlsdLine("Type=DIR;Modify=20200517102030.5;sizd=4096; name with  spaces ");
    ASSERT_TRUE(d);
    EXPECT_EQ(d->name, "name with  spaces ");
    EXPECT_EQ(d->attributes, kAttributeFolder);
    EXPECT_EQ(d->size, 4096u);
    // The fraction .5 is half a second, 5000000 units of 100 ns.
    EXPECT_EQ(d->lastWriteTime, ft(1589710830) + 5000000);

    auto c = parseMlsdLine("type=file;modify=20200517102030;create=20190101000000; f");
    ASSERT_TRUE(c);
    EXPECT_EQ(c->creationTime, ft(1546300800));
    EXPECT_EQ(c->lastWriteTime, ft(1589710830));

    // Skipped are the listed folder itself and its parent, lines without facts or without a name,
    // a name with a slash, and an entry that does not state its type.
    for (const char *skipped :
         {"type=cdir;modify=20200517102030; /pub", "type=pdir; ..", "no facts here",
          "type=file;size=1;", "type=file; ", "type=file; a/b", "size=1; x"})
        EXPECT_FALSE(parseMlsdLine(skipped)) << skipped;
    // A bad fact value is ignored, the entry kept.
    auto b = parseMlsdLine("type=file;size=abc;modify=2020; odd");
    ASSERT_TRUE(b);
    EXPECT_EQ(b->size, 0u);
    EXPECT_EQ(b->lastWriteTime, 0u);
}

TEST(FtpListing, UnixLines) {
    struct Case {
        std::string line;
        std::string name;
        uint64_t size;
        bool folder;
        uint64_t time;
    };
    // "now" is June 2026 for entries without a year.
    const Case cases[] = {
        {"-rw-r--r--    1 0        0            5 May 17  2020 report.zip", "report.zip", 5, false,
         ft(1589673600)},
        {"drwxr-xr-x    2 ftp      ftp       4096 Mar 04 12:01 folder", "folder", 4096, true,
         *fileTimeFrom(2026, 3, 4, 12, 1, 0)},
        // A month after the current one belongs to last year.
        {"-rw-r--r-- 1 user group 7 Dec 31 23:59 old", "old", 7, false,
         *fileTimeFrom(2025, 12, 31, 23, 59, 0)},
        {"-rw-r--r-- 1 user 7 Jan  1  2021   leading blanks", "  leading blanks", 7, false,
         *fileTimeFrom(2021, 1, 1, 0, 0, 0)},
        {"lrwxrwxrwx 1 u g 6 Jan  1  2021 link -> target", "link", 6, false,
         *fileTimeFrom(2021, 1, 1, 0, 0, 0)},
        {"-rw-r--r-- 1 u g 99999999999 Jan  1  2021 big", "big", 99999999999u, false,
         *fileTimeFrom(2021, 1, 1, 0, 0, 0)},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.line);
        // The year and month are passed in, so the result does not depend on the day the test
        // runs. March is not after June and gets 2026; December is, and gets 2025.
        auto e = parseUnixLine(k.line, 2026, 6);
        ASSERT_TRUE(e);
        EXPECT_EQ(e->name, k.name);
        EXPECT_EQ(e->size, k.size);
        EXPECT_EQ(e->attributes == kAttributeFolder, k.folder);
        EXPECT_EQ(e->lastWriteTime, k.time);
    }
    for (const char *skipped :
         {"total 42", "", "-rw-r--r-- 1 u g 5 May 17 2020", "-rw-r--r-- 1 u g 5 Foo 17 2020 x",
          "-rw-r--r-- 1 u g x May 17 2020 x", "-rw-r--r-- 1 u g 5 May 32 2020 x",
          "-rw-r--r-- 1 u g 5 May 17 25:00 x", "Xrw-r--r-- 1 u g 5 May 17 2020 x",
          "-rw-r--r-- 1 u g 5 May 17 2020 .", "drwxr-xr-x 1 u g 5 May 17 2020 ..",
          "-rw-r--r-- 1 u g 5 Feb 29 2023 x"})
        EXPECT_FALSE(parseUnixLine(skipped, 2026, 6)) << skipped;
}

TEST(FtpListing, DosLines) {
    struct Case {
        std::string line;
        std::string name;
        uint64_t size;
        bool folder;
        uint64_t time;
    };
    // Two-digit years give 2012 and 1999, and 12:00AM is hour 0. After <DIR> up to ten blanks are
    // padding and an eleventh belongs to the name, so " lead" keeps one; after a size only one
    // blank is the separator.
    const Case cases[] = {
        {"02-14-12  02:35PM       <DIR>          aspnet_client", "aspnet_client", 0, true,
         *fileTimeFrom(2012, 2, 14, 14, 35, 0)},
        {"01-19-12  10:31AM                 1234 file.txt", "file.txt", 1234, false,
         *fileTimeFrom(2012, 1, 19, 10, 31, 0)},
        {"12-01-99  12:00AM                    1 midnight", "midnight", 1, false,
         *fileTimeFrom(1999, 12, 1, 0, 0, 0)},
        {"12-01-2026  23:59       <DIR>           lead", " lead", 0, true,
         *fileTimeFrom(2026, 12, 1, 23, 59, 0)},
        {"12-01-2026  23:59   7  two  blanks", " two  blanks", 7, false,
         *fileTimeFrom(2026, 12, 1, 23, 59, 0)},
        {"12-01-2026  23:59 <DIR> short pad", "short pad", 0, true,
         *fileTimeFrom(2026, 12, 1, 23, 59, 0)},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.line);
        auto e = parseDosLine(k.line);
        ASSERT_TRUE(e);
        EXPECT_EQ(e->name, k.name);
        EXPECT_EQ(e->size, k.size);
        EXPECT_EQ(e->attributes == kAttributeFolder, k.folder);
        EXPECT_EQ(e->lastWriteTime, k.time);
        // The general parser must accept the same line; the year and month it takes matter only
        // for lines that carry no year.
        EXPECT_TRUE(parseListLine(k.line, 2026, 6));
    }
    // A clock with AM or PM must stay within twelve hours, so 13:35PM is refused although 23:59
    // without a suffix is accepted above.
    for (const char *skipped :
         {"02-14-12  02:35PM       <DIR>", "02/14/12  02:35PM  <DIR> x",
          "02-30-12  02:35PM  <DIR> x", "02-14-12  13:35PM  <DIR> x", "02-14-12  02:35XM  <DIR> x",
          "02-14-12  02:35PM  12a x", "Volume in drive C"})
        EXPECT_FALSE(parseDosLine(skipped)) << skipped;
}
