// A fixed, generated input for the compression tests: words, numbers, runs
// of one byte and stretches of noise, so that a member of a few hundred
// kilobytes already passes every code width and several dictionary
// flushes.  fixtureBytes(n) is the first n bytes of one endless stream.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace tarvo::test {

inline std::string fixtureBytes(size_t n) {
    static const char *const words[] = {"alpha ", "beta ",   "gamma ", "delta ", "epsilon ",
                                        "zeta ",  "eta ",    "theta ", "\n",     "iota ",
                                        "kappa ", "lambda ", "mu ",    "nu ",    "xi "};
    std::string out;
    out.reserve(n + 512);
    uint64_t x = 0x9E3779B97F4A7C15u;
    auto next = [&x] {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        return x;
    };
    while (out.size() < n) {
        const uint64_t r = next();
        switch (r % 8) {
            case 0:  // noise
                for (uint64_t i = 0, len = (r >> 8) % 200; i < len; ++i)
                    out.push_back(static_cast<char>(next() >> 56));
                break;
            case 1:  // a run of one byte
                out.append((r >> 8) % 600, static_cast<char>(r >> 32));
                break;
            case 2:  // a number
                out += std::to_string((r >> 8) % 100000) + ' ';
                break;
            default:  // words
                for (uint64_t i = 0, len = (r >> 8) % 12; i < len; ++i)
                    out += words[(next() >> 40) % (sizeof words / sizeof words[0])];
                break;
        }
    }
    out.resize(n);
    return out;
}

}  // namespace tarvo::test
