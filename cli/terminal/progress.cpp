#include "terminal/progress.h"

#include <algorithm>
#include <cstdio>

#include "terminal/terminal.h"
#include "terminal/untrusted.h"

namespace cli {

std::string humanBytes(uint64_t n) {
    static const char *const units[] = {"B", "KiB", "MiB", "GiB", "TiB", "PiB"};
    if (n < 1024) return std::to_string(n) + " B";
    double v = static_cast<double>(n);
    int u = 0;
    while (v >= 1024 && u < 5) {
        v /= 1024;
        ++u;
    }
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.1f %s", v, units[u]);
    return buf;
}

uint64_t sizeFromChunks(uint32_t chunkTotal, uint64_t chunk, bool listed, uint32_t listedLow) {
    const uint64_t low = static_cast<uint64_t>(chunkTotal) * chunk;
    if (!listed) return low;
    // The size lies in [low, low + chunk); the listed low 32 bits pick the
    // one value there, since a chunk is smaller than 4 GiB.
    uint64_t offset = (static_cast<uint64_t>(listedLow) - low) & 0xffffffffull;
    return offset < chunk ? low + offset : low;
}

std::string elapsed(double seconds) {
    char buf[32];
    if (seconds < 10) {
        std::snprintf(buf, sizeof buf, "%.2f s", seconds);
    } else if (seconds < 60) {
        std::snprintf(buf, sizeof buf, "%.1f s", seconds);
    } else {
        const auto whole = static_cast<uint64_t>(seconds);
        if (whole >= 3600)
            std::snprintf(buf, sizeof buf, "%u:%02u:%02u", unsigned(whole / 3600),
                          unsigned(whole / 60 % 60), unsigned(whole % 60));
        else
            std::snprintf(buf, sizeof buf, "%u:%02u", unsigned(whole / 60), unsigned(whole % 60));
    }
    return buf;
}

Progress &progress() {
    static Progress p;
    return p;
}

void Progress::begin(const std::string &label, uint64_t chunk, uint64_t total, bool listed,
                     uint32_t listedLow) {
    interrupt();
    active_ = true;
    tty_ = stderrIsTerminal();
    // Cut before it is made safe to show: a cut through a character leaves
    // bytes that shown() writes out.
    label_ = shown(label.size() > 24 ? "..." + label.substr(label.size() - 21) : label);
    chunk_ = chunk ? chunk : 1;
    done_ = 0;
    from_ = 0;
    reported_ = false;
    total_ = total;
    listed_ = listed;
    listedLow_ = listedLow;
    lastTenth_ = -1;
    start_ = std::chrono::steady_clock::now();
    lastDraw_ = {};
}

void Progress::chunkReport(uint32_t index, uint32_t chunkTotal) {
    if (!active_) return;
    if (total_ == kUnknown) total_ = sizeFromChunks(chunkTotal, chunk_, listed_, listedLow_);
    done_ = static_cast<uint64_t>(index) * chunk_;
    if (done_ > total_) done_ = total_;
    if (!reported_) from_ = done_, reported_ = true;
    draw(false);
}

void Progress::bytes(uint64_t done, uint64_t total) {
    if (!active_) return;
    done_ = done;
    if (total) total_ = total;
    draw(false);
}

void Progress::finish(bool ok) {
    if (!active_) return;
    if (ok && total_ != kUnknown) done_ = total_;
    if (ok) draw(true);
    interrupt();
    active_ = false;
    for (const std::string &line : held_) std::fprintf(stderr, "%s\n", line.c_str());
    std::fflush(stderr);
    held_.clear();
}

void Progress::interrupt() {
    if (onLine_) {
        std::fputc('\n', stderr);
        std::fflush(stderr);
        onLine_ = false;
    }
}

std::string Progress::describe(bool force, bool terminal, int width) const {
    using namespace std::chrono;
    const auto now = steady_clock::now();
    const bool known = total_ != kUnknown && total_ != 0;
    const int percent = known ? static_cast<int>(done_ * 100 / total_) : (force ? 100 : 0);
    const double seconds = duration<double>(now - start_).count();
    // While the transfer runs, a rate over the first few milliseconds says
    // nothing; the finished transfer always shows its average and its time,
    // however short it was, so that its last line reads the same every run
    // but for those two figures.
    const double moved = static_cast<double>(done_ > from_ ? done_ - from_ : 0);
    const double rate = force            ? moved / std::max(seconds, 1e-6)
                        : seconds > 0.05 ? moved / seconds
                                         : 0;

    std::string text = std::to_string(percent) + "% " + humanBytes(done_);
    if (total_ != kUnknown) text += " / " + humanBytes(total_);
    if (force)
        text += "  " + humanBytes(static_cast<uint64_t>(rate)) + "/s in " + elapsed(seconds);
    else if (rate > 0)
        text += "  " + humanBytes(static_cast<uint64_t>(rate)) + "/s";
    if (!terminal) return label_ + " " + text;

    if (known && rate > 0 && done_ < total_) {
        auto left = static_cast<uint64_t>(static_cast<double>(total_ - done_) / rate);
        char buf[32];
        if (left >= 3600)
            std::snprintf(buf, sizeof buf, "  %u:%02u:%02u left", unsigned(left / 3600),
                          unsigned(left / 60 % 60), unsigned(left % 60));
        else
            std::snprintf(buf, sizeof buf, "  %u:%02u left", unsigned(left / 60),
                          unsigned(left % 60));
        text += buf;
    }
    int room = width - static_cast<int>(label_.size() + text.size()) - 5;
    if (room > 40) room = 40;
    std::string line = label_;
    if (room >= 10) {
        int filled = percent * room / 100;
        line += " [" + std::string(filled, '#') + std::string(room - filled, ' ') + "]";
    }
    return line + " " + text;
}

void Progress::draw(bool force) {
    if (detached_) return;
    using namespace std::chrono;
    const auto now = steady_clock::now();
    if (!tty_) {
        const bool known = total_ != kUnknown && total_ != 0;
        const int percent = known ? static_cast<int>(done_ * 100 / total_) : (force ? 100 : 0);
        // Nothing at the start: a small file shows only its end.
        int tenth = percent / 10;
        if (lastTenth_ < 0 && tenth == 0 && !force) lastTenth_ = 0;
        if (tenth == lastTenth_ && !force) return;
        // The 100 % line is the finished transfer's, with its rate and time.
        if (tenth == 10 && !force) return;
        lastTenth_ = tenth;
        std::fprintf(stderr, "%s\n", describe(force, false, 0).c_str());
        std::fflush(stderr);
        return;
    }
    // A few redraws a second are enough to read; the last state always shows.
    if (!force && onLine_ && now - lastDraw_ < milliseconds(200)) return;
    lastDraw_ = now;
    std::string line = describe(force, true, terminalWidth());
    // Blanks over what a longer earlier line left behind.
    size_t width = line.size();
    if (width < lastWidth_) line += std::string(lastWidth_ - width, ' ');
    lastWidth_ = width;
    std::fprintf(stderr, "\r%s", line.c_str());
    std::fflush(stderr);
    onLine_ = true;
}

}  // namespace cli
