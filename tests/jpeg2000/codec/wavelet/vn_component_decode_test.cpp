// vn_component_decode_test.cpp - tile-components decoded end to end: streams
// made by the peer encoder from small pictures, every tile-component's rows
// pulled through the synthesis tree from real code-blocks and turned into
// P-bit samples here. Lossless streams give the picture back exactly (8, 12
// and 16 bits, 1 to 7 levels, odd sizes, tiles with other kernels per level,
// ROI, guard bits 1 and 7, checkerboards of the extremes); lossy 9/7 streams
// lie within one of both peer decoders on 32-bit lines, and on 16-bit
// fixed-point lines at 8 bits (12-bit ones there within 16).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "jpeg2000/codec/wavelet/vn_tile_synthesis.h"
#include "jpeg2000/codec/codestream/vnu_codestream.h"
#include "support/jpeg2000/vnu_test_images.h"
#include "support/jpeg2000/vnu_test_source.h"
#include "support/jpeg2000/vnu_test_text.h"

namespace {

namespace fs = std::filesystem;

// The whole first component of a stream, decoded by the tree, as P-bit
// unsigned samples.
bool decode_component(const std::vector<uint8_t>& bytes, bool use16, vnu_test::picture& out, std::string& err) {
    err = vnu_error_text([&] {
        vnu_open_codestream stream(bytes, VNU_SOURCE_CAP_SEQUENTIAL);
        vnu_codestream& cs = stream.cs;
        vnu_rect image;
        cs.get_dims(0, image);
        const int32_t p = cs.get_bit_depth(0);
        out.width = image.size.x;
        out.height = image.size.y;
        out.components = 1;
        out.maxval = (1 << p) - 1;
        out.samples.assign(size_t(out.width) * size_t(out.height), 0);
        const vnu_point n = cs.get_num_tiles();
        for (int32_t t = 0; t < n.y * n.x; ++t) {
            vnu_tile_handle tile = cs.acquire_tile(vnu_point(t / n.x, t % n.x));
            vnu_tile_component_handle tc = tile.get_component(0);
            vnu_resolution_handle res = tc.get_resolution();
            vnu_rect dims;
            res.get_dims(dims);
            const bool rev = tc.get_reversible();
            vnu_sample_pool pool;
            auto tree = vnu_synthesis_handle::create(res, pool, use16);
            vnu_line_buffer line;
            line.reserve(pool, dims.size.x, rev, use16, 0, 0);
            pool.allocate_block();
            line.create();
            tree->begin_pulling(nullptr);
            for (int32_t y = 0; y < dims.size.y; ++y) {
                tree->fetch_line(line, nullptr);
                for (int32_t x = 0; x < dims.size.x; ++x) {
                    double v;
                    if (use16)
                        v = rev ? line.samples16()[x] : std::ldexp(double(line.samples16()[x]), p - 13);
                    else
                        v = rev ? line.samples32()[x] : std::ldexp(double(line.samples_float()[x]), p);
                    const double s = std::clamp(std::floor(v + 0.5) + double(1 << (p - 1)), 0.0, double(out.maxval));
                    const int64_t iy = int64_t(dims.pos.y) + y - image.pos.y, ix = int64_t(dims.pos.x) + x - image.pos.x;
                    out.samples[size_t(iy) * size_t(out.width) + size_t(ix)] = uint32_t(s);
                }
            }
            tile.close();
        }
    });
    return err == "<no error>";
}

struct stream_case {
    const char* name;
    int width, height, bits;
    std::string options;
    bool lossless;
    int checker = 0;  // period of a 0 / max checkerboard, 0 for a picture
};

const stream_case kCases[] = {
    {"8bit_no_levels", 33, 21, 8, "-n 1", true},
    {"8bit_1level_odd", 37, 29, 8, "-n 2", true},
    {"8bit_lossy_no_levels", 33, 21, 8, "-I -r 20 -n 1", false},
    {"8bit_3levels", 61, 43, 8, "-n 4", true},
    {"8bit_7levels", 131, 129, 8, "-n 7", true},
    {"8bit_tiles_and_levels", 150, 101, 8, "-d 7,5 -t 64,64 -n 3", true},
    {"8bit_roi", 67, 53, 8, "-ROI c=0,U=10 -n 3", true},
    {"8bit_guard1", 45, 47, 8, "-GuardBits 1 -n 4", true},
    {"8bit_guard7", 45, 47, 8, "-GuardBits 7 -n 4", true},
    {"12bit_5levels", 97, 83, 12, "-n 6", true},
    {"16bit_4levels", 53, 41, 16, "-n 5", true},
    {"8bit_lossy", 77, 65, 8, "-I -r 20 -n 4", false},
    {"12bit_lossy", 77, 65, 12, "-I -r 20 -n 5", false},
    {"8bit_lossy_tiles", 150, 101, 8, "-I -r 20 -d 7,5 -t 64,64 -n 3", false},
    {"12bit_lossy_tiles", 131, 97, 12, "-I -r 20 -d 7,5 -t 64,64 -n 6", false},
    {"checker1", 64, 64, 12, "-n 7", true, 1},
    {"checker3", 70, 70, 12, "-n 7", true, 3},
    {"checker8", 96, 96, 12, "-n 7", true, 8},
    {"checker32", 128, 128, 12, "-n 7", true, 32},
};

class ComponentDecode : public testing::TestWithParam<stream_case> {};

TEST_P(ComponentDecode, MatchesSourceOrPeers) {
    const stream_case& c = GetParam();
    const fs::path dir = vnu_test::work_dir("component_decode");
    const fs::path pic = dir / (std::string(c.name) + ".pgm"), j2k = dir / (std::string(c.name) + ".j2k");
    vnu_test::picture src;
    if (c.checker) {
        src.width = c.width;
        src.height = c.height;
        src.components = 1;
        src.maxval = (1 << c.bits) - 1;
        for (int y = 0; y < c.height; ++y)
            for (int x = 0; x < c.width; ++x)
                src.samples.push_back(((x / c.checker + y / c.checker) & 1) ? uint32_t(src.maxval) : 0u);
    } else {
        src = vnu_test::make_picture(c.width, c.height, 1, (1 << c.bits) - 1, 99);
    }
    vnu_test::write_pnm(src, pic);
    if (!vnu_test::run_quietly("opj_compress -i " + pic.string() + " -o " + j2k.string() + " " + c.options))
        GTEST_SKIP() << "peer encoder failed or is missing";
    const std::vector<uint8_t> bytes = vnu_test::read_file(j2k);
    std::vector<vnu_test::picture> peers;
    if (!c.lossless)
        for (const std::string tool : {"opj_decompress", "grk_decompress"}) {
            const fs::path out = dir / (std::string(c.name) + "_" + tool + ".pgm");
            vnu_test::picture p;
            if (vnu_test::run_quietly(tool + " -i " + j2k.string() + " -o " + out.string()) && vnu_test::read_pnm(out, p))
                peers.push_back(p);
        }
    for (bool use16 : {true, false}) {
        if (use16 && c.bits > 12)
            continue;
        SCOPED_TRACE(use16 ? "16-bit lines" : "32-bit lines");
        vnu_test::picture got;
        std::string err;
        ASSERT_TRUE(decode_component(bytes, use16, got, err)) << err;
        ASSERT_EQ(got.width, src.width);
        ASSERT_EQ(got.height, src.height);
        if (c.lossless) {
            for (size_t i = 0; i < src.samples.size(); ++i)
                ASSERT_EQ(got.samples[i], src.samples[i]) << "sample " << i % size_t(src.width) << ","
                                                          << i / size_t(src.width);
            continue;
        }
        ASSERT_FALSE(peers.empty()) << "no peer decoder ran";
        for (const vnu_test::picture& p : peers) {
            ASSERT_EQ(p.samples.size(), got.samples.size());
            int worst = 0;
            for (size_t i = 0; i < p.samples.size(); ++i)
                worst = std::max(worst, std::abs(int(p.samples[i]) - int(got.samples[i])));
            // 32-bit floats, the lines that lossy components take unless a
            // caller keeps them at 16 bits, lie within one unit. 16-bit fixed
            // point keeps 13 fraction bits: within one unit at 8 bits, up to
            // 9 units at 12 bits.
            EXPECT_LE(worst, use16 && c.bits > 8 ? 1 << (c.bits - 8) : 1);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Streams, ComponentDecode, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<stream_case>& i) { return std::string(i.param.name); });

}  // namespace
