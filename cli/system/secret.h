// Passwords in the host's memory.  The one a session logs on with lives in
// one fixed block that is kept out of swap where the system allows, never
// copied, and wiped when it is released; a password read on the way (from
// the terminal, the file of logons) lives in a string that has room for it
// from the start, so that it never moves and leaves no copy behind, and is
// wiped when it goes.  While any of them lives, core dumps are off.
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <string>

#include "system/system.h"

namespace cli {

// Overwrites a string that held a secret before it is released: all of its
// room, also what a shorter value left behind.
inline void wipeString(std::string &s) {
    s.resize(s.capacity());
    volatile char *p = s.data();
    for (std::size_t i = 0; i < s.size(); ++i) p[i] = 0;
    s.clear();
}

// Core dumps are off while at least one of these lives.
class SecretsHeld {
public:
    SecretsHeld() {
        std::lock_guard<std::mutex> g(lock());
        if (count()++ == 0) os::keepOutOfDumps(true);
    }
    ~SecretsHeld() {
        std::lock_guard<std::mutex> g(lock());
        if (--count() == 0) os::keepOutOfDumps(false);
    }
    SecretsHeld(const SecretsHeld &) = delete;
    SecretsHeld &operator=(const SecretsHeld &) = delete;

private:
    static int &count() {
        static int n = 0;
        return n;
    }
    // A session's password can be released on the thread of a call that
    // was left behind.
    static std::mutex &lock() {
        static std::mutex m;
        return m;
    }
};

class Secret {
public:
    static constexpr std::size_t kRoom = 1024;

    Secret() : block_(new char[kRoom]()) { locked_ = os::lockMemory(block_.get(), kRoom); }
    ~Secret() {
        wipe();
        if (locked_) os::unlockMemory(block_.get(), kRoom);
    }
    Secret(const Secret &) = delete;
    Secret &operator=(const Secret &) = delete;

    // False when the text does not fit; the secret is then empty.
    bool assign(const std::string &text) {
        wipe();
        if (text.size() >= kRoom) return false;
        text.copy(block_.get(), text.size());
        size_ = text.size();
        return true;
    }
    void wipe() {
        volatile char *p = block_.get();
        for (std::size_t i = 0; i < kRoom; ++i) p[i] = 0;
        size_ = 0;
    }
    const char *c_str() const { return block_.get(); }
    bool empty() const { return size_ == 0; }

private:
    SecretsHeld held_;
    std::unique_ptr<char[]> block_;
    std::size_t size_ = 0;
    bool locked_ = false;
};

// A password on its way: room for the longest one the host takes, wiped
// when it goes.  Never copied or moved.
class SecretText {
public:
    SecretText() { text_.reserve(Secret::kRoom); }
    ~SecretText() { wipeString(text_); }
    SecretText(const SecretText &) = delete;
    SecretText &operator=(const SecretText &) = delete;
    std::string &str() { return text_; }
    const std::string &str() const { return text_; }

private:
    SecretsHeld held_;
    std::string text_;
};

}  // namespace cli
