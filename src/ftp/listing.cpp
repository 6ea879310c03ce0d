#include "ftp/listing.h"

#include <array>
#include <cctype>
#include <vector>

#include "platform/internet/digits.h"
#include "platform/internet/remote_name.h"
#include "platform/internet/remote_time.h"

namespace tarvo::ftp {

namespace {

// A small bounded decimal; nothing when s is not all digits or too long.
std::optional<uint64_t> number(std::string_view s, size_t maxDigits = 19) {
    if (!allDigits(s) || s.size() > maxDigits) return std::nullopt;
    uint64_t v = 0;
    for (char c : s) v = v * 10 + static_cast<uint64_t>(c - '0');
    return v;
}

int monthNumber(std::string_view s) {
    static constexpr std::array<const char *, 12> names = {
        "jan", "feb", "mar", "apr", "may", "jun", "jul", "aug", "sep", "oct", "nov", "dec"};
    if (s.size() != 3) return 0;
    for (size_t i = 0; i < names.size(); ++i) {
        bool same = true;
        for (size_t k = 0; k < 3; ++k)
            if (std::tolower(static_cast<unsigned char>(s[k])) != names[i][k]) same = false;
        if (same) return static_cast<int>(i) + 1;
    }
    return 0;
}

// Splits at runs of blanks, keeping where each token starts.
struct Token {
    std::string_view text;
    size_t end;  // offset just past the token in the line
};
std::vector<Token> tokens(std::string_view line, size_t max) {
    std::vector<Token> out;
    size_t i = 0;
    while (i < line.size() && out.size() < max) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
        if (i >= line.size()) break;
        size_t b = i;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
        out.push_back({line.substr(b, i - b), i});
    }
    return out;
}

// "HH:MM" or "HH:MM:SS".
bool parseClock(std::string_view s, int &h, int &m, int &sec) {
    sec = 0;
    if (s.size() != 5 && s.size() != 8) return false;
    if (s[2] != ':' || (s.size() == 8 && s[5] != ':')) return false;
    auto hh = number(s.substr(0, 2)), mm = number(s.substr(3, 2));
    if (!hh || !mm || *hh > 23 || *mm > 59) return false;
    if (s.size() == 8) {
        auto ss = number(s.substr(6, 2));
        if (!ss || *ss > 60) return false;
        sec = static_cast<int>(*ss);
    }
    h = static_cast<int>(*hh);
    m = static_cast<int>(*mm);
    return true;
}

void setTimes(FindEntry &e, uint64_t t) { e.creationTime = e.lastAccessTime = e.lastWriteTime = t; }

// MLSD "modify=YYYYMMDDHHMMSS[.fraction]", UTC: the same time as an MDTM
// answer gives.
std::optional<uint64_t> mlsdTime(std::string_view v) { return parseFtpTime(v); }

}  // namespace

std::optional<uint64_t> fileTimeFrom(int year, int month, int day, int hour, int minute, int second,
                                     uint32_t hundredNs) {
    return fileTimeOfCivil(year, month, day, hour, minute, second, hundredNs);
}

std::optional<FindEntry> parseMlsdLine(std::string_view line) {
    // The facts end at the first blank; the name is everything after it.
    size_t sp = line.find(' ');
    if (sp == std::string_view::npos) return std::nullopt;
    std::string_view facts = line.substr(0, sp), name = line.substr(sp + 1);
    if (!isSingleRemoteName(name)) return std::nullopt;
    FindEntry e;
    e.name = std::string(name);
    bool haveType = false;
    std::optional<uint64_t> modify, create, access;
    while (!facts.empty()) {
        size_t semi = facts.find(';');
        std::string_view fact = facts.substr(0, semi);
        facts = semi == std::string_view::npos ? std::string_view() : facts.substr(semi + 1);
        size_t eq = fact.find('=');
        if (eq == std::string_view::npos) continue;
        std::string key;
        for (char c : fact.substr(0, eq))
            key += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        std::string_view value = fact.substr(eq + 1);
        if (key == "type") {
            std::string t;
            for (char c : value)
                t += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            if (t == "cdir" || t == "pdir") return std::nullopt;
            if (t == "dir") e.attributes |= kAttributeFolder;
            haveType = true;
        } else if (key == "size" || key == "sizd") {
            if (auto v = number(value)) e.size = *v;
        } else if (key == "modify") {
            modify = mlsdTime(value);
        } else if (key == "create") {
            create = mlsdTime(value);
        } else if (key == "access") {
            access = mlsdTime(value);
        }
    }
    if (!haveType && !modify) return std::nullopt;  // not a facts line at all
    uint64_t w = modify.value_or(create.value_or(0));
    e.lastWriteTime = w;
    e.creationTime = create.value_or(w);
    e.lastAccessTime = access.value_or(w);
    return e;
}

std::optional<FindEntry> parseUnixLine(std::string_view line, int nowYear, int nowMonth) {
    auto t = tokens(line, 12);
    if (t.size() < 6) return std::nullopt;
    std::string_view perms = t[0].text;
    if (perms.size() < 10 || std::string_view("-dlbcpsD").find(perms[0]) == std::string_view::npos)
        return std::nullopt;
    for (size_t i = 1; i < 10; ++i)
        if (std::string_view("rwxsStTl-").find(perms[i]) == std::string_view::npos)
            return std::nullopt;
    // The owner and group columns vary (some servers leave one out): find
    // the date, "Mon day time-or-year", with the size just before it.
    for (size_t m = 2; m + 2 < t.size(); ++m) {
        int month = monthNumber(t[m].text);
        if (month == 0) continue;
        auto day = number(t[m + 1].text, 2);
        auto size = number(t[m - 1].text);
        if (!day || !size || *day < 1 || *day > 31) continue;
        std::string_view when = t[m + 2].text;
        int year = 0, hour = 0, minute = 0, second = 0;
        if (when.size() == 4 && allDigits(when)) {
            year = static_cast<int>(*number(when));
        } else if (parseClock(when, hour, minute, second)) {
            // No year: the entry is at most a few months old, so a month
            // after the current one belongs to last year.
            year = month > nowMonth + 1 ? nowYear - 1 : nowYear;
        } else {
            continue;
        }
        // The name follows one blank after the date; anything more is part of it.
        size_t at = t[m + 2].end + 1;
        if (at >= line.size()) return std::nullopt;
        std::string_view name = line.substr(at);
        if (perms[0] == 'l') {
            size_t arrow = name.find(" -> ");
            if (arrow != std::string_view::npos) name = name.substr(0, arrow);
        }
        if (!isSingleRemoteName(name)) return std::nullopt;
        FindEntry e;
        e.name = std::string(name);
        e.size = *size;
        if (perms[0] == 'd') e.attributes |= kAttributeFolder;
        auto time = fileTimeFrom(year, month, static_cast<int>(*day), hour, minute, second);
        if (!time) return std::nullopt;
        setTimes(e, *time);
        return e;
    }
    return std::nullopt;
}

std::optional<FindEntry> parseDosLine(std::string_view line) {
    // "MM-DD-YY  HH:MMAM  <DIR>  name": the date and time at fixed shapes.
    auto t = tokens(line, 3);
    if (t.size() < 3) return std::nullopt;
    std::string_view date = t[0].text, clock = t[1].text, what = t[2].text;
    if (date.size() != 8 && date.size() != 10) return std::nullopt;
    if (date[2] != '-' || date[5] != '-') return std::nullopt;
    auto mon = number(date.substr(0, 2)), day = number(date.substr(3, 2)),
         yr = number(date.substr(6));
    if (!mon || !day || !yr) return std::nullopt;
    int year = static_cast<int>(*yr);
    if (date.size() == 8) year += year < 70 ? 2000 : 1900;
    int hour, minute, second;
    std::string_view ampm;
    if (clock.size() == 7) {
        ampm = clock.substr(5);
        clock = clock.substr(0, 5);
    }
    if (!parseClock(clock, hour, minute, second)) return std::nullopt;
    if (!ampm.empty()) {
        char a = static_cast<char>(std::toupper(static_cast<unsigned char>(ampm[0])));
        if ((a != 'A' && a != 'P') || std::toupper(static_cast<unsigned char>(ampm[1])) != 'M' ||
            hour < 1 || hour > 12)
            return std::nullopt;
        hour = hour % 12 + (a == 'P' ? 12 : 0);
    }
    FindEntry e;
    bool folder = what == "<DIR>";
    if (folder) {
        e.attributes |= kAttributeFolder;
    } else {
        auto size = number(what);
        if (!size) return std::nullopt;
        e.size = *size;
    }
    // The name starts after one blank.  Folders have a padded column: the
    // "<DIR>" field is followed by blanks up to where a size column would
    // end, so a name of its own leading blanks stays intact past the pad.
    size_t at = t[2].end + 1;
    if (folder) {
        constexpr size_t kDirPad = 10;  // "<DIR>" then ten blanks in the usual layout
        size_t pad = 0;
        while (t[2].end + pad < line.size() && line[t[2].end + pad] == ' ' && pad < kDirPad) ++pad;
        if (pad == kDirPad && t[2].end + kDirPad < line.size())
            at = t[2].end + kDirPad;
        else
            at = t[2].end + pad;
    }
    if (at >= line.size()) return std::nullopt;
    std::string_view name = line.substr(at);
    if (!isSingleRemoteName(name)) return std::nullopt;
    e.name = std::string(name);
    auto time = fileTimeFrom(year, static_cast<int>(*mon), static_cast<int>(*day), hour, minute, 0);
    if (!time) return std::nullopt;
    setTimes(e, *time);
    return e;
}

std::optional<FindEntry> parseListLine(std::string_view line, int nowYear, int nowMonth) {
    if (auto e = parseUnixLine(line, nowYear, nowMonth)) return e;
    return parseDosLine(line);
}

}  // namespace tarvo::ftp
