#include "system/netrc.h"

#include <cctype>
#include <optional>

namespace cli {

namespace {

// A word of the file, as the span of its bytes in the text (quotes left
// out); a backslash in it takes the next byte as it is.  Words are read
// where they lie, so that no password but the one asked for is copied.
struct Word {
    size_t begin = 0, end = 0;
};

class Words {
public:
    explicit Words(std::string_view text) : t_(text) {}

    // The next word; false at the end.  "macdef" bodies are skipped: the
    // rest of its line and the lines after it up to an empty one.
    bool next(Word &w) {
        for (;;) {
            while (i_ < t_.size() && std::isspace(static_cast<unsigned char>(t_[i_]))) ++i_;
            if (i_ >= t_.size()) return false;
            if (t_[i_] == '"') {
                w.begin = ++i_;
                while (i_ < t_.size() && t_[i_] != '"') i_ += t_[i_] == '\\' ? 2 : 1;
                if (i_ > t_.size()) i_ = t_.size();
                w.end = i_;
                if (i_ < t_.size()) ++i_;  // the closing quote
            } else {
                w.begin = i_;
                while (i_ < t_.size() && !std::isspace(static_cast<unsigned char>(t_[i_])))
                    i_ += t_[i_] == '\\' ? 2 : 1;
                if (i_ > t_.size()) i_ = t_.size();
                w.end = i_;
            }
            if (!is(w, "macdef")) return true;
            skipMacro();
        }
    }

    // Whether the word's value is s.
    bool is(const Word &w, std::string_view s) const {
        size_t k = 0;
        bool same = true;
        each(w, [&](char c) {
            same = same && k < s.size() && s[k] == c;
            ++k;
        });
        return same && k == s.size();
    }
    size_t length(const Word &w) const {
        size_t n = 0;
        each(w, [&](char) { ++n; });
        return n;
    }
    void appendTo(const Word &w, std::string &out) const {
        each(w, [&](char c) { out += c; });
    }

private:
    template <class F>
    void each(const Word &w, F &&f) const {
        for (size_t k = w.begin; k < w.end; ++k) {
            if (t_[k] == '\\' && k + 1 < w.end) ++k;
            f(t_[k]);
        }
    }

    void skipMacro() {
        size_t nl = t_.find('\n', i_);
        i_ = nl == std::string_view::npos ? t_.size() : nl + 1;
        while (i_ < t_.size()) {
            size_t start = i_;
            nl = t_.find('\n', start);
            size_t end = nl == std::string_view::npos ? t_.size() : nl;
            i_ = nl == std::string_view::npos ? t_.size() : nl + 1;
            // A line of nothing, or of a CR alone in a file with CR LF ends.
            if (end == start || (end == start + 1 && t_[start] == '\r')) return;
        }
    }

    std::string_view t_;
    size_t i_ = 0;
};

struct Found {
    std::optional<Word> login, password;
};

}  // namespace

bool netrcLookup(std::string_view text, const std::string &host, const std::string &login,
                 NetrcEntry &entry) {
    Words words(text);
    std::optional<Found> chosen, fallback;
    bool inEntry = false, isDefault = false, machineMatches = false;
    Found current;
    // An entry is complete at the next "machine" or "default", or at the end.
    auto close = [&] {
        if (!inEntry) return;
        inEntry = false;
        if (!login.empty() && current.login && !words.is(*current.login, login)) return;
        if (isDefault) {
            if (!fallback) fallback = current;
        } else if (machineMatches) {
            chosen = current;
        }
    };
    Word w;
    bool more = words.next(w);
    while (more && !chosen) {
        if (words.is(w, "machine") || words.is(w, "default")) {
            close();
            inEntry = true;
            current = Found{};
            isDefault = words.is(w, "default");
            machineMatches = false;
            more = words.next(w);
            if (!isDefault && more) {
                machineMatches = words.is(w, host);
                more = words.next(w);
            }
            continue;
        }
        bool isLogin = words.is(w, "login"), isPassword = words.is(w, "password");
        if (isLogin || isPassword || words.is(w, "account")) {
            more = words.next(w);
            if (!more) break;
            if (isLogin) current.login = w;
            if (isPassword) current.password = w;
        }
        more = words.next(w);
    }
    if (!chosen) close();
    const std::optional<Found> &pick = chosen ? chosen : fallback;
    if (!pick) return false;
    entry.login.clear();
    if (pick->login) words.appendTo(*pick->login, entry.login);
    entry.password.str().clear();
    // One that does not fit the room is not taken: the room never grows.
    if (pick->password && words.length(*pick->password) < Secret::kRoom)
        words.appendTo(*pick->password, entry.password.str());
    return true;
}

}  // namespace cli
