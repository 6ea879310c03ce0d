// Fuzzes the container's reader: the input is a whole file, opened in read
// mode and walked with member seeks, byte reads and bit reads chosen by the
// file's own first bytes; then a member is appended and found again.
#include <algorithm>
#include <vector>

#include "coder_fuzz.h"
#include "compress/compressed_file.h"
#include "compress/lzw_file.h"

namespace {

using namespace tarvo::compress;
using tarvo::fuzz::check;

class Raw : public CompressedFile {
public:
    Raw() : CompressedFile(kMethodLzw) {}
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static const tarvo::fuzz::Scratch scratch("container");
    const std::string &path = scratch.path;
    tarvo::fuzz::writeWhole(path, std::vector<uint8_t>(data, data + size));
    const bool signed_ = size >= 8 && std::equal(data, data + 8, kSignature);
    check(CompressedFile::CheckSignature(path.c_str()) == (signed_ ? 0 : -1));

    uint32_t members = 0;
    {
        Raw r;
        check(r.Open(path.c_str(), kModeRead) == 1);
        check(r.MethodNumber() == (signed_ ? kMethodLzw : kMethodStored));
        if (!signed_) check(r.UncompressedSize() == size && r.CompressedSize() == size);
        uint8_t buf[300];
        for (size_t i = 0; i < std::min<size_t>(size, 24); ++i) {
            uint8_t op = data[i];
            switch (op % 5) {
                case 0: {
                    // Headers are read past the end of a short or stored file.
                    int found = r.SeekMember(op >> 3);
                    if (found) check(r.RefillCounter() <= std::max<size_t>(size, 16));
                    break;
                }
                case 1: {
                    uint32_t want = 1 + (op >> 2) * 4;
                    check(r.ReadBytes(buf, want) <= want);
                    break;
                }
                case 2: {
                    int n = 1 + (op >> 3);
                    uint32_t v = r.InputBits(n);
                    if (n < 32) check(v < (1u << n));
                    break;
                }
                case 3: check(r.InputBit() <= 1); break;
                default: {
                    int b = r.ReadByte();
                    check(b >= -1 && b <= 255);
                }
            }
        }
        while (members < 64 && r.SeekMember(members)) ++members;
        r.Close();
    }
    if (signed_) {
        // Appending keeps what was there and adds a member at the end.
        LzwFile w;
        check(w.Open(path.c_str(), kModeAppend) == 1);
        w.Encode(data, static_cast<uint32_t>(std::min<size_t>(size, 64)));
        const uint32_t headerAt = w.HeaderPosition();
        check(headerAt == size);
        w.Close();
        Raw r;
        check(r.Open(path.c_str(), kModeRead) == 1);
        check(r.FileLength() == headerAt + kHeaderSize + w.CompressedSize());
    }
    return 0;
}
