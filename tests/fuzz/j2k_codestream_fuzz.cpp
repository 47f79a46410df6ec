// libFuzzer target: the code-stream object over arbitrary bytes. The first
// byte picks the kind of compressed source (sequential, seekable or
// memory-resident) and its largest read, the second the restrictions; the
// rest is the code-stream. Creation, every geometry query under those
// restrictions, the decode of small images through the stripe decompressor,
// and the replay of packed headers and TLM address lists must end in a
// return or a codec exception, within a lowered structure ceiling.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "jpeg2000/codec/vn_compressed_input.h"
#include "jpeg2000/codec/vn_packed_header_store.h"
#include "jpeg2000/codec/vn_tlm_store.h"
#include "jpeg2000/codec/vnu_codestream.h"
#include "jpeg2000/codec/vnu_messages.h"
#include "jpeg2000/codec/vnu_stripe_decompressor.h"

namespace {

constexpr int64_t kCeiling = int64_t(16) << 20;

class fuzz_source : public vnu_compressed_source {
public:
    fuzz_source(const uint8_t* data, size_t size, uint32_t flags, int32_t max_read)
        : m_data(data), m_size(int64_t(size)), m_flags(flags), m_max_read(max_read) {}
    uint32_t get_capability_flags() override { return m_flags; }
    int32_t read(uint8_t* buf, int32_t n) override {
        int64_t k = std::min<int64_t>(n, m_size - m_pos);
        if (m_max_read > 0)
            k = std::min<int64_t>(k, m_max_read);
        if (k <= 0)
            return 0;
        std::memcpy(buf, m_data + m_pos, size_t(k));
        m_pos += k;
        return int32_t(k);
    }
    bool seek(int64_t offset) override {
        if (!(m_flags & VNU_SOURCE_CAP_SEEKABLE))
            return false;
        m_pos = std::clamp<int64_t>(offset, 0, m_size);
        return true;
    }
    int64_t get_pos() override { return m_pos; }
    const uint8_t* get_memory_block(int64_t& pos, const uint8_t*& lim) override {
        if (!(m_flags & VNU_SOURCE_CAP_IN_MEMORY))
            return vnu_compressed_source::get_memory_block(pos, lim);
        pos = m_pos;
        lim = m_data + m_size;
        return m_data;
    }

private:
    const uint8_t* m_data;
    int64_t m_size;
    uint32_t m_flags;
    int32_t m_max_read;
    int64_t m_pos = 0;
};

void queries(vnu_codestream& cs, bool out) {
    vnu_rect r, d;
    vnu_point p;
    cs.get_dims(-1, r, out);
    cs.get_tile_range(d);
    cs.get_tile_region(d.pos, -1, d, out);
    for (int32_t c = 0; c < std::min(cs.get_num_components(out), 8); ++c) {
        cs.get_bit_depth(c, out);
        cs.get_signed(c, out);
        cs.get_component_subsampling(c, p, out);
        cs.get_dims(c, d, out);
        cs.map_region_to_canvas(c, d, d, out);
        cs.get_tile_region(vnu_point(0, 0), c, d, out);
        cs.get_tile_region(vnu_point(INT32_MAX, INT32_MIN), c, d, out);
    }
    cs.get_fewest_dwt_levels();
}

// Decodes the visible output components through the stripe decompressor in
// stripes of at most 8 canvas rows into one reused buffer per component;
// images too large to decode quickly are left alone.
void decode_in_stripes(vnu_codestream& cs) {
    const int32_t n = cs.get_num_components(true);
    if (n < 1 || n > 16)
        return;
    vnu_rect canvas;
    cs.get_dims(-1, canvas);
    if (int64_t(canvas.size.x) * canvas.size.y > (int64_t(1) << 18))
        return;
    std::vector<std::vector<uint8_t>> bufs(static_cast<size_t>(n));
    std::vector<vnu_rect> dims(static_cast<size_t>(n));
    std::vector<int32_t> sub(static_cast<size_t>(n)), done(static_cast<size_t>(n), 0);
    for (int32_t c = 0; c < n; ++c) {
        cs.get_dims(c, dims[size_t(c)], true);
        vnu_point f;
        cs.get_component_subsampling(c, f, true);
        sub[size_t(c)] = std::max(f.y, 1);
        bufs[size_t(c)].assign(size_t(std::max(dims[size_t(c)].size.x, 1)) * 8, 0);
    }
    vnu_stripe_decompressor d;
    d.begin(cs);
    const int64_t end = int64_t(canvas.pos.y) + canvas.size.y;
    for (int64_t y = canvas.pos.y; y < end;) {
        const int64_t next = std::min<int64_t>(end, y + 8);
        std::vector<uint8_t*> ptr(static_cast<size_t>(n));
        std::vector<int32_t> heights(static_cast<size_t>(n));
        for (int32_t c = 0; c < n; ++c) {
            const vnu_rect& dc = dims[size_t(c)];
            const int64_t last = next >= end ? dc.size.y
                                             : std::min<int64_t>((next + sub[size_t(c)] - 1) / sub[size_t(c)] - dc.pos.y,
                                                                 dc.size.y);
            heights[size_t(c)] = int32_t(std::clamp<int64_t>(last - done[size_t(c)], 0, 8));
            done[size_t(c)] += heights[size_t(c)];
            ptr[size_t(c)] = bufs[size_t(c)].data();
        }
        if (!d.decode_stripes(ptr.data(), heights.data()))
            break;
        y = next;
    }
    d.end();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2)
        return 0;
    static const uint32_t kinds[] = {VNU_SOURCE_CAP_SEQUENTIAL,
                                     VNU_SOURCE_CAP_SEQUENTIAL | VNU_SOURCE_CAP_SEEKABLE,
                                     VNU_SOURCE_CAP_SEQUENTIAL | VNU_SOURCE_CAP_SEEKABLE |
                                         VNU_SOURCE_CAP_IN_MEMORY};
    const uint32_t flags = kinds[(data[0] & 3) % 3];
    const int32_t max_read = data[0] >> 2;  // 0: no limit
    const uint8_t restrict = data[1];
    fuzz_source src(data + 2, size - 2, flags, max_read);
    vnu_handler_scope no_handlers(nullptr, nullptr);
    vnu_codestream cs;
    try {
        cs.create(&src, nullptr, kCeiling);
        queries(cs, true);
        const int32_t discard = (restrict & 0x3F) - 4;  // a few negative, some above 32
        const int32_t mode = restrict >> 7;
        const vnu_rect region(int32_t(restrict) * 977 - 5000, int32_t(restrict) * 131, 1 << (restrict & 31),
                              INT32_MAX);
        try {
            if (restrict & 0x40) {
                const int32_t list[] = {int32_t(restrict & 3), 0, int32_t(restrict >> 4)};
                cs.apply_input_restrictions(1 + (restrict % 3), list, discard, 0, &region, mode);
            } else {
                cs.apply_input_restrictions(restrict & 7, restrict >> 3, discard, 0, &region, mode);
            }
            queries(cs, mode == 0);
        } catch (const vnu_codec_exception&) {
        }
        try {
            decode_in_stripes(cs);
        } catch (const vnu_codec_exception&) {
        }
        if (vn_packed_header_store* ppm = cs.get_ppm_store())
            for (int i = 0; i < 64 && !ppm->empty(); ++i) {
                vn_pph_input pph(cs.get_buffer_server());
                if (i & 1)
                    ppm->skip_tpart();
                else
                    ppm->transfer_tpart(pph);
                uint8_t b;
                while (pph.get(b)) {
                }
            }
        if (vn_tlm_store* tlm = cs.get_tlm_store()) {
            const vnu_point n = cs.get_num_tiles();
            for (int32_t t = 0; t < std::min(n.x * n.y, 256); ++t)
                tlm->addresses(t);
        }
        cs.set_max_bytes(int64_t(restrict) * 3);
    } catch (const vnu_codec_exception&) {
    }
    if (cs.exists() && cs.get_buffer_server()->get_structure_bytes() > kCeiling)
        std::abort();
    cs.destroy();
    return 0;
}
