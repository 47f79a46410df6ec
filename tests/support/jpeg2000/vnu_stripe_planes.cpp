// vnu_stripe_planes.cpp - whole-stream stripe decodes for the codec tests.
#include "support/jpeg2000/vnu_stripe_planes.h"

#include <algorithm>
#include <cstdlib>
#include <memory>

#include "jpeg2000/codec/codestream/vnu_codestream.h"
#include "jpeg2000/codec/engine/vnu_stripe_decompressor.h"
#include "jpeg2000/codec/codestream/vn_raise.h"
#include "support/jpeg2000/vnu_test_source.h"

std::vector<vnu_pgx_plane> vnu_decode_planes(const std::vector<uint8_t>& bytes, const vnu_stripe_options& opt) {
    vnu_open_codestream stream(bytes, VNU_SOURCE_CAP_SEQUENTIAL | VNU_SOURCE_CAP_SEEKABLE |
                                   (opt.in_memory ? VNU_SOURCE_CAP_IN_MEMORY : 0));
    vnu_codestream& cs = stream.cs;
    if (opt.resilient)
        cs.set_resilient_mode();
    // Levels are discarded before any dimension is read, so the component count, get_dims and the
    // bit depths below all describe the reduced image.
    cs.apply_input_restrictions(0, 0, opt.reduce, 0, nullptr);
    const size_t n = size_t(cs.get_num_components(true));
    std::vector<vnu_pgx_plane> planes(n);
    std::vector<std::vector<int16_t>> bufs(n);
    std::vector<vnu_rect> dims(n);
    // done[c] counts the rows of component c already handed to the decompressor; it gives both the
    // buffer offset of the next stripe and the subtraction for its height.
    std::vector<int32_t> prec(n), done(n, 0), sub_y(n);
    std::unique_ptr<bool[]> sgn(new bool[n]);
    for (size_t c = 0; c < n; ++c) {
        cs.get_dims(int32_t(c), dims[c], true);
        planes[c].width = dims[c].size.x;
        planes[c].height = dims[c].size.y;
        planes[c].depth = prec[c] = cs.get_bit_depth(int32_t(c), true);
        planes[c].is_signed = sgn[c] = cs.get_signed(int32_t(c), true);
        bufs[c].assign(size_t(dims[c].size.x) * size_t(dims[c].size.y), 0);
        vnu_point s;
        cs.get_component_subsampling(int32_t(c), s, true);
        sub_y[c] = s.y;
    }
    vnu_rect canvas;
    cs.get_dims(-1, canvas);
    vnu_stripe_decompressor d;
    d.begin(cs, opt.force_32bit);
    const int64_t end = int64_t(canvas.pos.y) + canvas.size.y;
    for (int64_t y = canvas.pos.y; y < end;) {
        // The stripe is at least one canvas row, so a stripe option of 0 or less still advances y.
        const int64_t next = std::min<int64_t>(end, y + std::max(opt.stripe, 1));
        std::vector<int16_t*> ptr(n);
        std::vector<int32_t> heights(n);
        for (size_t c = 0; c < n; ++c) {
            // Component rows covered by canvas rows before `next` are ceil(next / sub_y) minus the
            // component's first row, capped at its height; the last stripe takes everything left.
            // Example: sub_y 2, next 7 and pos.y 0 give 4 rows.
            const int64_t last =
                next >= end ? dims[c].size.y
                            : std::min<int64_t>((next + sub_y[c] - 1) / sub_y[c] - dims[c].pos.y, dims[c].size.y);
            // With vertical sub-sampling a stripe can cover no new component row, so the height is
            // clamped to 0 rather than going negative.
            heights[c] = int32_t(std::max<int64_t>(last - done[c], 0));
            ptr[c] = bufs[c].data() + size_t(done[c]) * size_t(dims[c].size.x);
            done[c] += heights[c];
        }
        d.decode_stripes(ptr.data(), heights.data(), nullptr, nullptr, prec.data(), sgn.get());
        y = next;
    }
    // A false result from end() becomes an error, so a stream that stops early never passes for a
    // complete decode.
    if (!d.end())
        vn_raise_error("The stripe decompressor ended short of the whole image.");
    for (size_t c = 0; c < n; ++c) {
        planes[c].samples.resize(bufs[c].size());
        for (size_t i = 0; i < bufs[c].size(); ++i)
            planes[c].samples[i] = sgn[c] ? bufs[c][i] : int32_t(uint16_t(bufs[c][i]));
    }
    return planes;
}

int64_t vnu_peak_difference(const vnu_pgx_plane& a, const vnu_pgx_plane& b) {
    // -1 tells a shape mismatch apart from a real peak, which is never negative.
    if (a.width != b.width || a.height != b.height || a.samples.size() != b.samples.size())
        return -1;
    int64_t peak = 0;
    for (size_t i = 0; i < a.samples.size(); ++i)
        peak = std::max<int64_t>(peak, std::abs(int64_t(a.samples[i]) - b.samples[i]));
    return peak;
}
