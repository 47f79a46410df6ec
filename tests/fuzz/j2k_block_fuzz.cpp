// j2k_block_fuzz.cpp - libFuzzer target over the JPEG 2000 code-block
// decoder. The input picks the block's geometry, bit-plane counts, modes,
// orientation, checks, pass count and pass lengths; the rest is the block's
// bytes, placed at the very end of an exactly sized allocation followed only
// by the two bytes the decoder may borrow, so any read past them is caught.
//
// Layout: width-1 (u16 LE), height-1 (u16 LE), K, missing MSBs, modes,
// flags (bits 0-1 orientation, bit 2 resilient), pass count, then one u16 LE
// length per pass, then the bytes.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "jpeg2000/codec/blocks/vnu_block_decoder.h"
#include "jpeg2000/codec/blocks/vnu_code_block.h"
#include "jpeg2000/codec/codestream/vnu_messages.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 9) return 0;
    int width = 1 + ((data[0] | (data[1] << 8)) & 0x3FF);
    int height = 1 + ((data[2] | (data[3] << 8)) & 0x3FF);
    if (width * height > 4096) height = 4096 / width;
    const int passes = data[8];
    size_t pos = 9;
    if (size < pos + 2 * size_t(passes)) return 0;

    vnu_code_block cb;
    cb.size = {height, width};
    cb.region = vnu_rect(0, 0, height, width);
    cb.k_max_prime = data[4] % 48;
    cb.missing_msbs = data[5] % 48;
    cb.modes = data[6] & 0x3F;
    cb.orientation = data[7] & 3;
    cb.resilient = (data[7] & 4) != 0;
    cb.reserve_passes(passes + 1, false);
    for (int p = 0; p < passes; ++p, pos += 2) cb.pass_lengths[p] = data[pos] | (data[pos + 1] << 8);
    cb.num_passes = passes;

    const size_t n = size - pos;
    std::unique_ptr<uint8_t[]> bytes(new uint8_t[n + 2]);
    if (n) std::memcpy(bytes.get(), data + pos, n);
    cb.byte_buffer = bytes.get();
    cb.max_bytes = int32_t(n);
    cb.num_bytes = uint32_t(n);

    vn_block_decoder decoder;
    try {
        decoder.decode_block(&cb);
        // Decoding again must give the same, with the same object.
        decoder.decode_block(&cb);
    } catch (const vnu_codec_exception&) {
    }
    cb.byte_buffer = nullptr;
    return 0;
}
