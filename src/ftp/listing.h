// Folder listings as FTP servers send them: machine listings (MLSD, RFC 3659),
// the Unix "ls -l" form and the DOS form of Windows servers.  Pure functions
// over one line each; a line of any other shape is skipped, never trusted.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "ftp/base.h"
#include "platform/files/find.h"

namespace tarvo::ftp {

// The civil time the listing gave, as a file time (100 ns since 1601-01-01);
// nothing for a date outside 1601..30827.
std::optional<uint64_t> fileTimeFrom(int year, int month, int day, int hour, int minute, int second,
                                     uint32_t hundredNs = 0);

// One MLSD line "fact=value;...; name".  Nothing for the folder itself and
// its parent (cdir, pdir) and for lines that are not facts.
std::optional<FindEntry> parseMlsdLine(std::string_view line);

// One line of the Unix form: "drwxr-xr-x 2 user group 4096 Mar  4 12:01 name"
// or with a year in place of the time.  now_year and now_month date an entry
// given without a year: within the last twelve months, as ls does.
std::optional<FindEntry> parseUnixLine(std::string_view line, int nowYear, int nowMonth);

// One line of the DOS form: "03-04-26  12:01PM  <DIR>  name" or with a size
// in place of <DIR>, two- or four-digit years, 12- or 24-hour times.
std::optional<FindEntry> parseDosLine(std::string_view line);

// Any of the two LIST forms, tried in turn.
std::optional<FindEntry> parseListLine(std::string_view line, int nowYear, int nowMonth);

}  // namespace tarvo::ftp
