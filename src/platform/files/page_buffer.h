// A buffer for the bulk data of transfers, starting on a page boundary.
// The kernel copies file and socket data between its own page-aligned pages
// and the buffer; with a buffer that starts a few bytes past a page boundary
// (where a large allocation lands), each load in those copies falls 4 KiB
// behind a store just made and some processors then copy at half speed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>

namespace tarvo::platform {

class PageBuffer {
public:
    PageBuffer() = default;
    // Empty (false) when size bytes cannot be had, or size is 0.
    explicit PageBuffer(size_t size) noexcept {
        if (size == 0 || size > SIZE_MAX - kPage) return;
        raw_.reset(new (std::nothrow) char[size + kPage]);
        if (!raw_) return;
        auto at = reinterpret_cast<uintptr_t>(raw_.get());
        data_ = raw_.get() + (kPage - at % kPage) % kPage;
    }

    char *get() const noexcept { return data_; }
    explicit operator bool() const noexcept { return data_ != nullptr; }
    void reset() noexcept {
        data_ = nullptr;
        raw_.reset();
    }

private:
    static constexpr size_t kPage = 4096;
    std::unique_ptr<char[]> raw_;
    char *data_ = nullptr;
};

}  // namespace tarvo::platform
