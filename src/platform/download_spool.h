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

class DownloadSpool {
public:
    // Raises InternetError when no temporary file can be made.
    DownloadSpool();
    // Appends n bytes; raises InternetError when the disk takes none.
    void append(const char *data, size_t n);
    uint64_t size() const { return size_; }
    // Ends the writing; reads then start at the first byte.
    void finish();
    // Exactly n bytes in order, or raises InternetError.
    void read(char *out, size_t n);

private:
    struct Closer {
        void operator()(std::FILE *f) const noexcept { std::fclose(f); }
    };
    std::unique_ptr<std::FILE, Closer> file_;
    uint64_t size_ = 0;
    uint64_t readAt_ = 0;
};

}  // namespace tarvo::platform
