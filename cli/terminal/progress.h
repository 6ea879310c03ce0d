// The progress display of transfers: bytes done and total in human units,
// rate and time left, redrawn in place on a terminal, or a line at every
// tenth on other output.  It writes to standard error.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace cli {

// "1.5 MiB", "512 B": binary units, one decimal.
std::string humanBytes(uint64_t n);

// A transfer's time: "0.42 s", "12.5 s", "3:07", "1:02:03".
std::string elapsed(double seconds);

// The full size of a file from what a transfer knows: the chunk count it
// reports (size / chunk, rounded down) and a listed size that may hold only
// the low 32 bits.  Without a listed size, the lower bound of the count.
uint64_t sizeFromChunks(uint32_t chunkTotal, uint64_t chunk, bool listed, uint32_t listedLow);

class Progress {
public:
    static constexpr uint64_t kUnknown = ~0ull;

    // A transfer in chunks of chunk bytes; total is the size when it is known
    // (a local file); otherwise listedLow, when listed, is a listing's 32-bit
    // size of the remote file.
    void begin(const std::string &label, uint64_t chunk, uint64_t total, bool listed = false,
               uint32_t listedLow = 0);
    // A report from the library: chunk index is about to move, of a transfer
    // of chunkTotal (size / chunk) chunks.
    void chunkReport(uint32_t index, uint32_t chunkTotal);
    // Bytes as a download counts them.
    void bytes(uint64_t done, uint64_t total);
    // The end: on success the whole size is shown as done.
    void finish(bool ok);
    // Another line is about to be written: the bar's line ends first.
    void interrupt();
    // A library line that arrived during the transfer: shown after its last
    // progress state, so that "100 %" comes before the outcome.
    void hold(const std::string &line) { held_.push_back(line); }
    bool active() const { return active_; }

    // A progress that draws nothing itself: a batch's display shows it.
    void detach() { detached_ = true; }
    // Its line as it stands (final: the finished transfer's, with its
    // average rate and time); on a terminal with a bar that fits width.
    std::string describe(bool final, bool terminal, int width) const;
    uint64_t done() const { return done_; }

private:
    void draw(bool force);

    bool detached_ = false;
    bool active_ = false, onLine_ = false, tty_ = false;
    std::string label_;
    uint64_t chunk_ = 1, done_ = 0, total_ = kUnknown;
    // Where the first report stood: a continued transfer starts part way,
    // and its rate counts only what it moved itself.
    uint64_t from_ = 0;
    bool reported_ = false;
    bool listed_ = false;
    uint32_t listedLow_ = 0;
    int lastTenth_ = -1;
    size_t lastWidth_ = 0;
    std::chrono::steady_clock::time_point start_{}, lastDraw_{};
    std::vector<std::string> held_;
};

Progress &progress();

}  // namespace cli
