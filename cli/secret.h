// A password held for as long as a session is open: in one fixed block that
// is kept out of swap where the system allows, never copied, and wiped when
// it is replaced or released.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "system.h"

namespace cli {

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
    std::unique_ptr<char[]> block_;
    std::size_t size_ = 0;
    bool locked_ = false;
};

// Overwrites a string that held a secret before it is released.
inline void wipeString(std::string &s) {
    volatile char *p = s.data();
    for (std::size_t i = 0; i < s.size(); ++i) p[i] = 0;
    s.clear();
}

}  // namespace cli
