// A fixed, generated input for the compression tests: words, numbers, runs
// of one byte and stretches of noise, so that a member of a few hundred
// kilobytes already passes every code width and several dictionary
// flushes.  fixtureBytes(n) is the first n bytes of one endless stream.
// With it, the SHA-256 of the containers that coding the whole of each
// size in one Encode call wrote, before the commands streamed.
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

inline constexpr size_t kFixtureMiB = 1024 * 1024;

// SHA-256 of the containers that coding each fixture in one Encode call
// wrote (the commands before they streamed).
struct Golden {
    size_t size;
    const char *sha256;
};
inline const Golden kGolden[] = {
    {0, "016aba952470a2db833adcff017c34d2f9716e06c794c79a89e7a93df12d9805"},
    {1, "4ecda03354fd3ea25185f0cd4767827452760aeaaee079210adc67648c9141e2"},
    {3, "0978c2595918d5be9f682c0b3dceaa851dc9ee4bff2d430eb7ac75021df69b8f"},
    {250000, "b1f1347122300c39ae2cede6b96e1f69be63ff27bc705abd8d112075de2b20e5"},
    {kFixtureMiB - 1, "b6c0622edf5fd6a856caa01d7d6f190ffe07b52d1da4925afb118fe06fb66176"},
    {kFixtureMiB, "05577315f27171c69743eec4a068228e7bf490bb92e35f6fd5f6f7a69438c9bf"},
    {kFixtureMiB + 1, "83362c7019b57e58f4edb4daa2898fa3ec7660df317de73afd18921769e19843"},
    {2 * kFixtureMiB + 777, "8d0a877a4d16c1028c6b8b55082cbda3e047a981a93727fa8f17671096db77e1"},
    {3 * kFixtureMiB - 5, "730eccb696e817dba576ddd7ddfac6cc09808d0ce49a45bdd9a201fc2277429c"},
};
inline const char *const kGolden250000 = kGolden[3].sha256;

}  // namespace tarvo::test
