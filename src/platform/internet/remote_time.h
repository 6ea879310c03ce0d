// File times on an FTP server: how a server's answer is read as a time, how
// a time is written for it, and the order in which the commands that ask
// and set a file's last-write time are tried.  Both internet backends, our
// own FTP client and WinInet's, go through these, so a time means the same
// on every build.  Server text is untrusted: a time is read digit by digit
// within the file time's range, or not at all.  No system call.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarvo::platform {

// 100-ns intervals since 1601-01-01 UTC for a civil UTC time; nothing for a
// date that does not exist or lies outside 1601..30827.
std::optional<uint64_t> fileTimeOfCivil(int year, int month, int day, int hour, int minute,
                                        int second, uint32_t hundredNs = 0);

// "YYYYMMDDHHMMSS" with an optional fraction of 1 to 9 digits after a dot
// (RFC 3659's time-val), UTC; blanks after it are allowed, anything else is
// not.  Nothing for any other text.
std::optional<uint64_t> parseFtpTime(std::string_view text);

// The time as "YYYYMMDDHHMMSS" (UTC, the fraction dropped); nothing for a
// time past 9999, which the four digits of the year cannot hold.
std::optional<std::string> ftpTimeText(uint64_t fileTime);

// One answer of the server: its code and its lines as received.
struct RemoteAnswer {
    int code = 0;
    std::vector<std::string> lines;
    int kind() const { return code / 100; }
    // The text after the code on the last line.
    std::string text() const;
};
// Sends one command and gives the server's answer; nothing when none came
// (the connection failed), after which no further command is sent.
using RemoteCommand = std::function<std::optional<RemoteAnswer>(const std::string &line)>;

// True when a FEAT answer's lines list the feature name (case-insensitive,
// as its first word on a line of its own).
bool featureListed(const std::vector<std::string> &featLines, std::string_view name);

// The "modify" fact of an MLST answer (RFC 3659 7.2: the facts on the line
// between the answer's first and last), or nothing.
std::optional<uint64_t> mlstModify(const std::vector<std::string> &lines);

// A name that MDTM, MFMT and SITE UTIME may take: one that begins with 14
// digits and a blank would read as a time and another name to a server
// that sets times with MDTM.
bool timeCommandName(std::string_view name);

// The last-write time of name: MDTM, or where the server refuses it (a
// folder, for most servers) and has MLST (mlst), the "modify" fact of MLST.
std::optional<uint64_t> remoteFileTime(const std::string &name, bool mlst,
                                       const RemoteCommand &send);

enum class TimeSetting {
    Set,          // the server took a command that sets it
    NotTaken,     // the server knows none of the commands
    Failed,       // refused (no such file, no permission), or no answer
    OutOfRange,   // not a time the server can be told, or it kept another one
    Unsupported,  // the build's FTP client cannot send these commands (WinInet)
};

// Sets the last-write time of name: MFMT where the server lists it in FEAT
// (mfmt), then SITE UTIME, then MDTM with a time (vsftpd's form), in that
// order, until one is taken.  A time before 1970 or from 2038 on, which file
// systems often cannot hold, is read back with MDTM (an MFMT answer that
// tells the time kept is read either way); when the server kept another
// time, the old one is put back where it was known, and the answer is
// OutOfRange.
TimeSetting setRemoteFileTime(const std::string &name, uint64_t fileTime, bool mfmt,
                              const RemoteCommand &send);

}  // namespace tarvo::platform
