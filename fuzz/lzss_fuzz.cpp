// Fuzzes the LzssFile decoder with arbitrary member data, and its encoder
// with a round trip of the same bytes.
#include "coder_fuzz.h"
#include "compress/lzss_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    return tarvo::fuzz::runDecoderTarget<tarvo::compress::LzssFile>("lzss", data, size);
}
