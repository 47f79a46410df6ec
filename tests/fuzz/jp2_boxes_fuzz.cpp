// jp2_boxes_fuzz.cpp - libFuzzer target over the JP2-family box layer: an
// in-memory source (seekable or not, whole or short reads, chosen by the
// input's length) walks every box and sub-box, parses each JP2 header into
// its descriptions, loads association boxes into memory and writes them back
// through the box writer; then opens the same bytes as a JPX source, counts
// its code-streams, reads a few KB of code-stream 0 through its box
// (contiguous or fragmented; a stream has no containing directory, so no
// other file is reachable) and completes layer 0. Codec errors are expected;
// crashes, hangs, leaks and sanitizer reports are not.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "jpeg2000/codec/codestream/vnu_messages.h"
#include "jpeg2000/jp2/j2_component_map.h"
#include "jpeg2000/jp2/jp2_channels.h"
#include "jpeg2000/jp2/jp2_colour.h"
#include "jpeg2000/jp2/jp2_data_references.h"
#include "jpeg2000/jp2/jp2_dimensions.h"
#include "jpeg2000/jp2/jp2_input_box.h"
#include "jpeg2000/jp2/jp2_output_box.h"
#include "jpeg2000/jp2/jp2_palette.h"
#include "jpeg2000/jp2/jp2_resolution.h"
#include "jpeg2000/jp2/jpx_source.h"

namespace {

class fuzz_source : public vnu_compressed_source {
public:
    fuzz_source(const uint8_t* data, size_t size, bool seekable, int32_t max_read)
        : m_data(data), m_size(int64_t(size)), m_seekable(seekable), m_max_read(max_read) {}
    uint32_t get_capability_flags() override {
        return VNU_SOURCE_CAP_SEQUENTIAL | (m_seekable ? VNU_SOURCE_CAP_SEEKABLE : 0);
    }
    int32_t read(uint8_t* buf, int32_t n) override {
        if (n <= 0 || m_pos >= m_size)
            return 0;
        int64_t k = std::min<int64_t>(n, m_size - m_pos);
        if (m_max_read > 0)
            k = std::min<int64_t>(k, m_max_read);
        std::memcpy(buf, m_data + m_pos, size_t(k));
        m_pos += k;
        return int32_t(k);
    }
    bool seek(int64_t offset) override {
        if (!m_seekable || offset < 0)
            return false;
        m_pos = std::min(offset, m_size);
        return true;
    }

private:
    const uint8_t* m_data;
    int64_t m_size;
    bool m_seekable;
    int32_t m_max_read;
    int64_t m_pos = 0;
};

class sink : public vnu_compressed_target {
public:
    bool write(const uint8_t* buf, int32_t n) override {
        if (n > 0 && bytes.size() < (1u << 22))
            bytes.insert(bytes.end(), buf, buf + n);
        return true;
    }
    std::vector<uint8_t> bytes;
};

bool is_super(uint32_t t) {
    static const uint32_t types[] = {jp2_header_4cc,         jp2_association_4cc,     jp2_resolution_4cc,
                                     jp2_box_type("uinf"), jp2_box_type("jpch"), jp2_box_type("jplh"),
                                     jp2_box_type("cgrp"), jp2_box_type("ftbl"), jp2_box_type("comp")};
    return std::find(std::begin(types), std::end(types), t) != std::end(types);
}

void drain(jp2_input_box& box) {
    uint8_t buf[256];
    uint32_t word;
    if (box.read_u32(word))
        while (box.read(buf, sizeof buf) > 0) {
        }
}

void walk(jp2_input_box& box, int depth) {
    if (depth > 16 || !is_super(box.get_box_type())) {
        drain(box);
        return;
    }
    jp2_input_box sub;
    for (bool found = sub.open(&box); found; found = sub.open_next()) {
        walk(sub, depth + 1);
        sub.close();
    }
}

void parse_header(jp2_input_box& jp2h) {
    jp2_dimensions dims;
    jp2_palette palette;
    j2_component_map cmap;
    jp2_channels channels;
    jp2_colour colour;
    jp2_resolution_info res;
    jp2_input_box sub;
    for (bool found = sub.open(&jp2h); found; found = sub.open_next()) {
        const uint32_t t = sub.get_box_type();
        if (t == jp2_image_header_4cc)
            dims.parse_ihdr_box(sub);
        else if (t == jp2_bits_per_component_4cc)
            dims.parse_bpcc_box(sub);
        else if (t == jp2_palette_4cc)
            palette.parse_pclr_box(sub);
        else if (t == jp2_component_mapping_4cc)
            cmap.parse_cmap_box(sub);
        else if (t == jp2_channel_definition_4cc || t == jp2_opacity_4cc)
            channels.parse_cdef_or_opct_box(sub);
        else if (t == jp2_colour_4cc && !colour.is_initialized())
            colour.parse_colr_box(sub);
        else if (t == jp2_resolution_4cc)
            res.parse_res_box(sub);
        sub.close();
    }
    dims.validate();
    palette.validate();
    cmap.resolve(&dims, &palette);
    channels.finalize(colour.get_num_colours(), false);
    channels.resolve_component_map(cmap, 0);
    colour.finalize(channels);
    res.finalize();
}

void copy_box(jp2_input_box& in, jp2_output_box& out, int depth) {
    if (in.get_box_type() == jp2_association_4cc && depth < 16) {
        jp2_input_box sub;
        for (bool found = sub.open(&in); found; found = sub.open_next()) {
            jp2_output_box o;
            o.open(&out, sub.get_box_type());
            copy_box(sub, o, depth + 1);
            o.close();
            sub.close();
        }
        return;
    }
    uint8_t buf[512];
    int32_t n;
    while ((n = in.read(buf, sizeof buf)) > 0)
        out.write(buf, n);
}

void run(const uint8_t* data, size_t size, bool seekable, int32_t max_read) {
    fuzz_source src(data, size, seekable, max_read);
    jp2_family_src family;
    family.open(&src);
    jp2_input_box box;
    int boxes = 0;
    for (bool found = box.open(&family); found && boxes < 4096; found = box.open_next(), ++boxes) {
        const uint32_t t = box.get_box_type();
        try {
            if (t == jp2_header_4cc) {
                parse_header(box);
            } else if (t == jp2_association_4cc && seekable) {
                if (box.load_into_memory(1 << 20)) {
                    sink target;
                    jp2_family_tgt tgt;
                    tgt.open(&target);
                    jp2_output_box out;
                    out.open(&tgt, jp2_association_4cc);
                    copy_box(box, out, 0);
                    out.close();
                }
            } else if (t == jp2_dtbl_4cc) {
                jp2_data_reference_table table;
                table.parse_dtbl_box(box);
            } else if (t != jp2_codestream_4cc) {
                walk(box, 0);
            }
        } catch (const vnu_codec_exception&) {
            // A damaged box; the walk goes on with the next one.
        }
        box.close();
    }
}

void run_jpx(const uint8_t* data, size_t size, bool seekable, int32_t max_read) {
    fuzz_source src(data, size, seekable, max_read);
    jp2_family_src family;
    family.open(&src);
    jpx_source jpx;
    try {
        if (jpx.open(&family, true) != 1)
            return;
        uint32_t count = 0;
        jpx.get_num_codestreams(count);
        jpx_codestream_source cs = jpx.get_codestream(0);
        if (cs.exists())
            if (jpx_input_box* box = cs.open_stream()) {
                uint8_t buf[1024];
                for (int i = 0; i < 4 && box->read(buf, sizeof buf) > 0; ++i) {
                }
                box->seek(box->get_pos() / 2);
                box->read(buf, sizeof buf);
            }
        jpx_compositing_layer layer = jpx.get_compositing_layer(0);
        if (layer.exists()) {
            layer.get_colour(0);
            layer.get_channels();
        }
    } catch (const vnu_codec_exception&) {
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The length picks the source's behaviour, so every input byte stays
    // part of the file.
    const bool seekable = (size & 1) == 0;
    const int32_t max_read = (size & 2) ? 3 : 0;
    try {
        run(data, size, seekable, max_read);
    } catch (const vnu_codec_exception&) {
    }
    run_jpx(data, size, seekable, max_read);
    return 0;
}
