// A download whose size the server does not tell, held in a temporary file
// (not in memory) until its end, then read back in order.  Both internet
// backends use it; only the temporary file itself comes from the system.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>

namespace tarvo::platform {

// A new temporary file, open for reading and writing, that the system
// removes when it is closed; null when none can be made.
std::FILE *openTemporaryFile() noexcept;

// The longest download of unknown size a spool takes: the longest any chunk
// size can move with 32-bit progress fields (2^32 chunks of 2^32 - 1 bytes,
// less one byte).  The transfer then refuses a length that its own chunk
// size cannot carry, as it does for a length the server announced.
inline constexpr uint64_t kLongestSpooledDownload = (uint64_t{UINT32_MAX} + 1) * UINT32_MAX - 1;

class DownloadSpool {
public:
    // Raises InternetError when no temporary file can be made.
    DownloadSpool();
    // Appends n bytes; raises InternetError when the disk takes none, or
    // when the download grows past kLongestSpooledDownload.
    void append(const char *data, size_t n);
    uint64_t size() const { return size_; }
    // Ends the writing; reads then start at the first byte.
    void finish();
    // Exactly n bytes in order, or raises InternetError.
    void read(char *out, size_t n);

    // A spool of everything that receive(buffer, capacity) delivers until it
    // answers 0, ready to be read back; what receive raises passes on.
    template <class Receive>
    static std::unique_ptr<DownloadSpool> readWhole(Receive receive) {
        auto spool = std::make_unique<DownloadSpool>();
        auto buffer = std::make_unique<char[]>(kReceiveBlock);
        while (size_t n = receive(buffer.get(), kReceiveBlock)) spool->append(buffer.get(), n);
        spool->finish();
        return spool;
    }

private:
    static constexpr size_t kReceiveBlock = 65536;
    struct Closer {
        void operator()(std::FILE *f) const noexcept { std::fclose(f); }
    };
    std::unique_ptr<std::FILE, Closer> file_;
    uint64_t size_ = 0;
    uint64_t readAt_ = 0;
};

}  // namespace tarvo::platform
