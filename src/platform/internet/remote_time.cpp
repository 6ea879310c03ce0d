/*
 * Converts between FTP time text and 100-ns file times, and runs the command exchanges that read
 * or set a remote file's time. Reading cuts the text into fields, checks them as a civil date and
 * turns that into a day count; writing goes the opposite way. The exchanges keep no state between
 * calls and send through the caller's function. An exchange ends as soon as a command it depends
 * on gets no answer, because the connection is then gone.
 */
#include "platform/internet/remote_time.h"

#include <array>
#include <cctype>

#include "platform/internet/digits.h"

namespace tarvo::platform {

namespace {

constexpr uint64_t kTicks = 10000000;  // 100-ns steps in a second
constexpr int64_t kDaysFrom1601To1970 = 134774;
// The same distance in 100-ns steps: 134774 days * 86400 s * kTicks.
constexpr uint64_t k1970 = 116444736000000000ull;
// 2^31 seconds after 1970: where a 32-bit time ends.
constexpr uint64_t k2038 = k1970 + (uint64_t{1} << 31) * kTicks;

// At most 9 digits, so the value fits.
uint32_t smallNumber(std::string_view digits) {
    uint32_t v = 0;
    for (char c : digits) v = v * 10 + static_cast<uint32_t>(c - '0');
    return v;
}

// Days from 1970-01-01 to the civil date (proleptic Gregorian), and back.
int64_t daysFromCivil(int64_t y, unsigned m, unsigned d) {
    // Years are counted from March, which puts the leap day last: 2000-02-29 becomes day 365 of
    // year 1999.
    y -= m <= 2;
    // Division truncates toward zero, so negative years are shifted first to round down.
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    // Months run from March = 0, and (153 * month + 2) / 5 gives the days before each: 0, 31, 61,
    // 92. Adding -3 to an unsigned wraps around to the right value.
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // 400 years have 146097 days, and 719468 days lie between 0000-03-01 and 1970-01-01. For
    // 1970-01-01 the sum is 4 * 146097 + 135080 - 719468 = 0.
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

struct Civil {
    int64_t year;
    unsigned month, day;
};
Civil civilFromDays(int64_t z) {
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    // Takes the leap days out before dividing by 365. The last day of an era, 146096, becomes
    // 146096 - 100 + 4 - 1 = 145999, which gives year 399 and not 400.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    const unsigned d = doy - (153 * mp + 2) / 5 + 1;
    const unsigned m = mp < 10 ? mp + 3 : mp - 9;
    // January and February belong to the March-based year before, so the civil year is one higher.
    return {static_cast<int64_t>(yoe) + era * 400 + (m <= 2), m, d};
}

// The month must be 1 to 12, as it indexes the table.
int daysInMonth(int y, int m) {
    static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (m == 2 && ((y % 4 == 0 && y % 100 != 0) || y % 400 == 0)) return 29;
    return days[m - 1];
}

std::string lower(std::string_view s) {
    std::string out;
    // tolower is undefined for negative values, which a plain char above 127 may be.
    for (char c : s) out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// The value of fact key (lower case) in "fact=value;fact=value;...".
std::optional<std::string_view> factValue(std::string_view facts, std::string_view key) {
    while (!facts.empty()) {
        size_t semi = facts.find(';');
        std::string_view fact = facts.substr(0, semi);
        facts = semi == std::string_view::npos ? std::string_view() : facts.substr(semi + 1);
        size_t eq = fact.find('=');
        if (eq != std::string_view::npos && lower(fact.substr(0, eq)) == key)
            return fact.substr(eq + 1);
    }
    return std::nullopt;
}

// Nothing comes back for a refusal and for an unreadable time as well; answered is false only when
// no answer came at all.
std::optional<uint64_t> askMdtm(const std::string &name, const RemoteCommand &send,
                                bool &answered) {
    auto a = send("MDTM " + name);
    answered = a.has_value();
    if (!a || a->code != 213) return std::nullopt;
    return parseFtpTime(a->text());
}

}  // namespace

std::optional<uint64_t> fileTimeOfCivil(int year, int month, int day, int hour, int minute,
                                        int second, uint32_t hundredNs) {
    // The month is checked before daysInMonth uses it. Second 60 is let through for leap seconds
    // and runs on into the next minute: 23:59:60 equals 00:00:00 of the next day.
    if (year < 1601 || year > 30827 || month < 1 || month > 12 || day < 1 ||
        day > daysInMonth(year, month) || hour < 0 || hour > 23 || minute < 0 || minute > 59 ||
        second < 0 || second > 60 || hundredNs >= kTicks)
        return std::nullopt;
    int64_t days = daysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) +
                   kDaysFrom1601To1970;
    int64_t seconds = days * 86400 + hour * 3600 + minute * 60 + second;
    return static_cast<uint64_t>(seconds) * kTicks + hundredNs;
}

std::optional<uint64_t> parseFtpTime(std::string_view text) {
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    if (text.size() < 14 || !allDigits(text.substr(0, 14))) return std::nullopt;
    uint32_t fraction = 0;
    if (text.size() > 14) {
        std::string_view digits = text.substr(15);
        if (text[14] != '.' || digits.size() > 9 || !allDigits(digits)) return std::nullopt;
        std::string ticks(digits);
        // "5" becomes "5000000", half a second; "123456789" becomes "1234567".
        ticks.resize(7, '0');  // to 100-ns units, the rest dropped
        fraction = smallNumber(ticks);
    }
    auto n = [&](size_t at, size_t len) {
        return static_cast<int>(smallNumber(text.substr(at, len)));
    };
    return fileTimeOfCivil(n(0, 4), n(4, 2), n(6, 2), n(8, 2), n(10, 2), n(12, 2), fraction);
}

std::optional<std::string> ftpTimeText(uint64_t fileTime) {
    const uint64_t seconds = fileTime / kTicks;
    const int64_t days = static_cast<int64_t>(seconds / 86400) - kDaysFrom1601To1970;
    const uint64_t inDay = seconds % 86400;
    const Civil c = civilFromDays(days);
    // Also keeps the padding below from wrapping: a five-digit year would make 4 - digits.size() a
    // huge unsigned number.
    if (c.year < 1601 || c.year > 9999) return std::nullopt;
    std::array<unsigned, 6> parts = {static_cast<unsigned>(c.year),
                                     c.month,
                                     c.day,
                                     static_cast<unsigned>(inDay / 3600),
                                     static_cast<unsigned>(inDay / 60 % 60),
                                     static_cast<unsigned>(inDay % 60)};
    std::string text;
    for (size_t i = 0; i < parts.size(); ++i) {
        std::string digits = std::to_string(parts[i]);
        text.append((i == 0 ? 4 : 2) - digits.size(), '0');
        text += digits;
    }
    return text;
}

std::string RemoteAnswer::text() const {
    // The first four characters are the code and its separator; a line with nothing after them
    // gives an empty text.
    if (lines.empty()) return {};
    const std::string &last = lines.back();
    return last.size() > 4 ? last.substr(4) : std::string();
}

bool featureListed(const std::vector<std::string> &featLines, std::string_view name) {
    const std::string want = lower(name);
    for (size_t i = 1; i < featLines.size(); ++i) {
        std::string_view l = featLines[i];
        size_t start = l.find_first_not_of(' ');
        if (start == std::string_view::npos || start == 0) continue;  // the reply's own lines
        l.remove_prefix(start);
        // Only the first word counts, so " REST STREAM" lists "REST".
        if (lower(l.substr(0, l.find(' '))) == want) return true;
    }
    return false;
}

std::optional<uint64_t> mlstModify(const std::vector<std::string> &lines) {
    // The facts line starts with one blank; the facts end at the next blank.
    for (size_t i = 1; i + 1 < lines.size(); ++i) {
        std::string_view l = lines[i];
        if (l.size() < 2 || l[0] != ' ') continue;
        l.remove_prefix(1);
        // The file name follows that blank and stays out, so a ";" or "=" in it cannot pass for a
        // fact.
        std::string_view facts = l.substr(0, l.find(' '));
        auto value = factValue(facts, "modify");
        // The first line with a leading blank decides, even when it has no such fact.
        return value ? parseFtpTime(*value) : std::nullopt;
    }
    return std::nullopt;
}

bool timeCommandName(std::string_view name) {
    if (name.empty()) return false;
    // "20240101120000 a.txt" is refused, while "20240101120000.txt" passes.
    return !(name.size() > 14 && allDigits(name.substr(0, 14)) && name[14] == ' ');
}

std::optional<uint64_t> remoteFileTime(const std::string &name, bool mlst,
                                       const RemoteCommand &send) {
    if (name.empty()) return std::nullopt;
    if (timeCommandName(name)) {
        auto a = send("MDTM " + name);
        if (!a) return std::nullopt;
        // A garbled time is a failure, not a reason to ask again.
        if (a->code == 213) return parseFtpTime(a->text());
    }
    // Reached when MDTM was refused, or was skipped because the name would read as a time.
    if (!mlst) return std::nullopt;
    auto a = send("MLST " + name);
    if (!a || a->kind() != 2) return std::nullopt;
    return mlstModify(a->lines);
}

TimeSetting setRemoteFileTime(const std::string &name, uint64_t fileTime, bool mfmt,
                              const RemoteCommand &send) {
    if (!timeCommandName(name)) return TimeSetting::Failed;
    auto text = ftpTimeText(fileTime);
    if (!text) return TimeSetting::OutOfRange;
    const bool unusual = fileTime < k1970 || fileTime >= k2038;
    bool answered = true;
    std::optional<uint64_t> old;
    if (unusual) {
        // The old time may stay unknown although the server answered; then there is nothing to put
        // back later.
        old = askMdtm(name, send, answered);
        if (!answered) return TimeSetting::Failed;
    }
    static constexpr std::array<const char *, 3> kForms = {"MFMT ", "SITE UTIME ", "MDTM "};
    // Whether MFMT or SITE UTIME was answered as a command the server knows.
    bool known = false;
    for (size_t i = 0; i < kForms.size(); ++i) {
        if (i == 0 && !mfmt) continue;
        auto a = send(kForms[i] + *text + " " + name);
        if (!a) return TimeSetting::Failed;
        // A 213 with a time is MDTM's answer for a file of the whole
        // argument's name: a server without the setting form.
        bool taken = a->kind() == 2 && !(i == 2 && parseFtpTime(a->text()));
        if (!taken) {
            // These three codes say that the command or its parameter is not implemented. Another
            // refusal, such as 550, shows that the server knows the command, so the final result
            // is Failed and not NotTaken.
            if (i < 2 && a->code != 500 && a->code != 502 && a->code != 504) known = true;
            continue;
        }
        // What the server kept: an MFMT answer may say ("Modify=...;"); a
        // time a file system may not hold is asked for.
        std::optional<uint64_t> kept;
        if (i == 0) {
            std::string answer = a->text();
            // Without a ";" the count stays huge and substr takes the rest of the text.
            if (lower(answer.substr(0, 7)) == "modify=")
                kept = parseFtpTime(answer.substr(7, answer.find(';') - 7));
        }
        if (!kept && unusual) {
            kept = askMdtm(name, send, answered);
            if (!answered) return TimeSetting::Failed;
        }
        // Compared in whole seconds, since the text sent carries no fraction. When the time kept
        // is unknown, the accepted command counts as success.
        if (!kept || *kept / kTicks == fileTime / kTicks) return TimeSetting::Set;
        // The form just accepted is used again. The old time was asked for only with unusual
        // times, and the outcome of this command does not change the result.
        if (old)
            if (auto back = ftpTimeText(*old)) send(kForms[i] + *back + " " + name);
        return TimeSetting::OutOfRange;
    }
    // None was taken: a file that is there (MDTM tells its time) on a
    // server that knows neither MFMT nor SITE UTIME takes none of them.
    if (known) return TimeSetting::Failed;
    bool there = askMdtm(name, send, answered).has_value();
    return there ? TimeSetting::NotTaken : TimeSetting::Failed;
}

}  // namespace tarvo::platform
