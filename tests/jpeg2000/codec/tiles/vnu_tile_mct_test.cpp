// Multi-component transform queries of the tile handle: the implicit stage
// over plain components (colour transform, level shifts, input positions in
// both access modes), hand-made ISO/IEC 15444-2 dependency stages with and without
// offsets, and a matrix stage written by libopenjp2, whose stored decoding
// matrix must come back as the inverse of the matrix given to the encoder.
#include <gtest/gtest.h>

#include <openjpeg.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "jpeg2000/codec/codestream/vn_codestream_state.h"
#include "jpeg2000/codec/tiles/vn_tile_state.h"
#include "jpeg2000/codec/codestream/vnu_codestream.h"
#include "support/jpeg2000/vnu_test_database.h"
#include "support/jpeg2000/vnu_test_header.h"
#include "support/jpeg2000/vnu_test_images.h"
#include "support/jpeg2000/vnu_test_source.h"
#include "support/jpeg2000/vnu_test_text.h"
#include "support/jpeg2000/vnu_tile_streams.h"

namespace {

struct opened {
    vnu_test_source source;
    vnu_codestream cs;
    // The source is sequential only; the tests below read just tile (0, 0), so they never need to
    // seek.
    explicit opened(std::vector<uint8_t> bytes) : source(std::move(bytes), VNU_SOURCE_CAP_SEQUENTIAL) {
        cs.create(&source);
    }
    // The code-stream is destroyed while the source it was created on is still alive, because the
    // member destructors run only after this body.
    ~opened() { cs.destroy(); }
};

// Three (or more) components of the given Ssiz bytes, two reversible
// levels, the colour transform as asked.
std::vector<uint8_t> plain_stream(std::vector<std::vector<uint8_t>> comps, bool ycc) {
    // The returned bytes are a complete one-tile code-stream whose single tile-part carries the
    // placeholder body {1, 2, 3}; the tests only query stage descriptions, so the body is never
    // decoded.
    vnu_siz_spec siz;
    siz.comps = std::move(comps);
    std::vector<uint8_t> main;
    vnu_cod_spec cod;
    // Two decomposition levels; the caller's ycc flag alone chooses whether the colour transform
    // is signalled.
    cod.levels = 2;
    cod.ycc = ycc;
    vnu_append_segment(main, 0xFF52, vnu_cod_body(cod));
    vnu_append_segment(main, 0xFF5C, vnu_qcd_reversible_body(1, 7, 9));
    vnu_tpart_spec part;
    part.body = {1, 2, 3};
    return vnu_make_stream(siz, main, {part});
}

// One row of the implicit-stage table. Mode 0 restricts output components and mode 1 code-stream
// components, going by the names of the cases that use them. stage_inputs and block_inputs are
// expected counts; the block's output counts must equal block_inputs. The offsets are checked
// against both the integer and the float offset arrays.
struct implicit_case {
    const char* what;
    std::vector<std::vector<uint8_t>> comps;
    bool ycc;
    int mode;
    std::vector<int32_t> list;  // empty: all
    int32_t stage_inputs, block_inputs;
    std::vector<int32_t> input_positions, stage_input_indices, output_positions;
    std::vector<int32_t> offsets;
};

TEST(TileMct, ImplicitStageTable) {
    // In these Ssiz bytes the low bits give precision minus one and 0x80 marks signed. So u8 gives
    // an offset of 128 (2^7), u12 gives 2048 (2^11), and the signed s8 gives 0.
    const std::vector<uint8_t> u8 = {7, 1, 1}, s8 = {0x87, 1, 1}, u12 = {11, 1, 1};
    // Trace of "ycc, outputs 3 and 0 of four": the stage still takes all 4 components, the block
    // takes the 2 wanted ones at positions {3, 0}, and they come out at block outputs {0, 1} with
    // offsets 2048 (12-bit component 3) and 128 (8-bit component 0).
    const implicit_case cases[] = {
        {"ycc, all outputs", {u8, u8, u8}, true, 0, {}, 3, 3, {0, 1, 2}, {0, 1, 2}, {0, 1, 2},
         {128, 128, 128}},
        {"no ycc, signed and 12-bit", {s8, u12, u8}, false, 0, {}, 3, 3, {0, 1, 2}, {0, 1, 2},
         {0, 1, 2}, {0, 2048, 128}},
        {"ycc, output 2 alone", {u8, u8, u8}, true, 0, {2}, 3, 1, {2}, {0, 1, 2}, {0}, {128}},
        {"ycc, outputs 3 and 0 of four", {u8, u8, u8, u12}, true, 0, {3, 0}, 4, 2, {3, 0},
         {0, 1, 2, 3}, {0, 1}, {2048, 128}},
        {"code-stream components 2, 0", {u8, u8, u8}, true, 1, {2, 0}, 2, 2, {0, 1}, {0, 1},
         {0, 1}, {128, 128}},
        {"code-stream components, ycc kept", {u8, u8, u8, u12}, true, 1, {}, 4, 4, {0, 1, 2, 3},
         {0, 1, 2, 3}, {0, 1, 2, 3}, {128, 128, 128, 2048}},
    };
    for (const implicit_case& c : cases) {
        opened o(plain_stream(c.comps, c.ycc));
        // An empty list means no restriction, so a zero count and a null array are passed, with
        // the mode still applied.
        if (!c.list.empty())
            o.cs.apply_input_restrictions(int32_t(c.list.size()), c.list.data(), 0, 0, nullptr,
                                          c.mode);
        else
            o.cs.apply_input_restrictions(0, 0, 0, 0, nullptr, c.mode);
        vnu_tile_handle t = o.cs.acquire_tile(vnu_point(0, 0));
        // Counts start at -1, so a call that fails to write them cannot pass a check that expects
        // a real count.
        int32_t si = -1, so = -1, bi = -1, bo = -1;
        // Eight slots exceed the largest case (four components); the -1 fill exposes any entry the
        // call leaves unwritten.
        std::vector<int32_t> ip(8, -1), op(8, -1), io(8, -1), sii(8, -1);
        std::vector<float> fo(8, -1.0f);
        // Stage 0, block 0: the call fills the input positions, output positions, float offsets,
        // integer offsets and stage-input indices, in that order.
        ASSERT_TRUE(t.describe_mct_block(0, 0, si, so, bi, bo, ip.data(), op.data(), fo.data(),
                                         io.data(), sii.data()))
            << c.what;
        EXPECT_EQ(si, c.stage_inputs) << c.what;
        EXPECT_EQ(bi, c.block_inputs) << c.what;
        EXPECT_EQ(so, c.block_inputs) << c.what;
        EXPECT_EQ(bo, c.block_inputs) << c.what;
        for (int32_t i = 0; i < bi; ++i) {
            EXPECT_EQ(ip[size_t(i)], c.input_positions[size_t(i)]) << c.what << " " << i;
            EXPECT_EQ(op[size_t(i)], c.output_positions[size_t(i)]) << c.what << " " << i;
            EXPECT_EQ(io[size_t(i)], c.offsets[size_t(i)]) << c.what << " " << i;
            EXPECT_EQ(fo[size_t(i)], float(c.offsets[size_t(i)])) << c.what << " " << i;
        }
        for (int32_t i = 0; i < si; ++i)
            EXPECT_EQ(sii[size_t(i)], c.stage_input_indices[size_t(i)]) << c.what << " " << i;
        // The implicit stage has exactly one stage holding one block, so stage 1 and block 1 are
        // both absent.
        EXPECT_FALSE(t.describe_mct_block(1, 0, si, so, bi, bo)) << c.what;
        EXPECT_FALSE(t.describe_mct_block(0, 1, si, so, bi, bo)) << c.what;
        float m[9];
        // An implicit stage carries no matrix, so the matrix query fails.
        EXPECT_FALSE(t.get_mct_matrix(0, 0, m)) << c.what;
        t.close();
    }
}

// The float form is exact because 2^37 is a power of two; the integer form is refused because the
// value exceeds the 32-bit range.
TEST(TileMct, LevelShiftsOfWideUnsignedComponentsAreExactAndNoIntegerForm) {
    // 38-bit unsigned: the shift 2^37 as a float; as an int it is an error.
    opened o(plain_stream({{37, 1, 1}}, false));
    vnu_tile_handle t = o.cs.acquire_tile(vnu_point(0, 0));
    int32_t si, so, bi, bo;
    float f = 0.0f;
    ASSERT_TRUE(t.describe_mct_block(0, 0, si, so, bi, bo, nullptr, nullptr, &f));
    EXPECT_EQ(f, std::ldexp(1.0f, 37));
    int32_t i = 0;
    // vnu_error_text turns the raised error into its message; only the phrase is matched, not the
    // full text.
    EXPECT_NE(vnu_error_text([&] { t.describe_mct_block(0, 0, si, so, bi, bo, nullptr, nullptr,
                                                         nullptr, &i); })
                  .find("cannot be given as integers"),
              std::string::npos);
    t.close();
}

// --- hand-made ISO/IEC 15444-2 stages ---------------------------------------

std::vector<uint8_t> mcc_dependency(int idx, int vector_idx, int coeff_idx, bool reversible) {
    // The layout is a 2-byte zero, the index byte, the 2-byte values 0 and 1, a type byte of 0,
    // two identical lists (each a 2-byte count of 3 followed by components 0, 1, 2), and then the
    // reversibility flag, vector index and coefficient index.
    std::vector<uint8_t> b;
    vnu_put_big(b, 0, 2);
    b.push_back(uint8_t(idx));
    vnu_put_big(b, 0, 2);
    vnu_put_big(b, 1, 2);
    b.push_back(0);  // dependency
    for (int list = 0; list < 2; ++list) {
        vnu_put_big(b, 3, 2);
        for (int i = 0; i < 3; ++i)
            b.push_back(uint8_t(i));
    }
    b.insert(b.end(), {uint8_t(reversible ? 1 : 0), uint8_t(vector_idx), uint8_t(coeff_idx)});
    return b;
}

std::vector<uint8_t> mct_values(int idx, int kind, const std::vector<int>& values) {
    // The layout is a 2-byte zero, a 2-byte word with kind in the high byte and idx in the low
    // byte, another 2-byte zero, and then each value as 16-bit big-endian two's complement, so -5
    // is written as 0xFFFB.
    std::vector<uint8_t> b;
    vnu_put_big(b, 0, 2);
    vnu_put_big(b, uint32_t((kind << 8) | idx), 2);
    vnu_put_big(b, 0, 2);
    for (int v : values)
        vnu_put_big(b, uint16_t(int16_t(v)), 2);
    return b;
}

// The coefficients are values segment 1 of kind 0 {3, -5, 7}. With offsets, segment 2 of kind 2
// {10, -20, 30} is added and the dependency points at vector index 2 instead of 0.
std::vector<uint8_t> part2_dependency_stream(bool with_offsets) {
    vnu_siz_spec siz;
    siz.rsiz = 0x8000 | 0x0100;
    siz.comps = {{7, 1, 1}, {7, 1, 1}, {7, 1, 1}};
    std::vector<uint8_t> main;
    std::vector<uint8_t> cod = vnu_cod_body(vnu_cod_spec{.levels = 1, .reversible = false});
    cod[4] = 2;  // array-based multi-component transform
    vnu_append_segment(main, 0xFF52, cod);
    vnu_append_segment(main, 0xFF5C, vnu_qcd_derived_body(1, 8, 0));
    vnu_append_segment(main, 0xFF74, mct_values(1, 0, {3, -5, 7}));
    if (with_offsets)
        vnu_append_segment(main, 0xFF74, mct_values(2, 2, {10, -20, 30}));
    vnu_append_segment(main, 0xFF75, mcc_dependency(0, with_offsets ? 2 : 0, 1, false));
    vnu_append_segment(main, 0xFF77, {1, 0});
    vnu_tpart_spec part;
    part.body = {1, 2, 3};
    return vnu_make_stream(siz, main, {part});
}

TEST(TileMct, DependencyStagesWithAndWithoutOffsets) {
    for (bool with_offsets : {false, true}) {
        opened o(part2_dependency_stream(with_offsets));
        vnu_tile_handle t = o.cs.acquire_tile(vnu_point(0, 0));
        ASSERT_FALSE(t.state()->mct_stages.empty());
        bool rev = true;
        // Offsets start at -1, so the zeros expected without an offset vector prove the call wrote
        // them.
        float coeffs[3] = {}, offsets[3] = {-1, -1, -1};
        int32_t active[3] = {-1, -1, -1};
        ASSERT_TRUE(t.get_mct_dependency(0, 0, rev, coeffs, offsets, nullptr, nullptr, active));
        EXPECT_FALSE(rev);
        EXPECT_EQ(coeffs[0], 3.0f);
        EXPECT_EQ(coeffs[1], -5.0f);
        EXPECT_EQ(coeffs[2], 7.0f);
        for (int i = 0; i < 3; ++i) {
            // With offsets the expected values are 10, -20, 30 for i = 0, 1, 2; without them every
            // entry is 0.
            EXPECT_EQ(offsets[i], with_offsets ? float(10 * (i + 1) * (i == 1 ? -1 : 1)) : 0.0f);
            EXPECT_EQ(active[i], i);
        }
        // A dependency block's offsets are not level shifts of its own.
        int32_t si, so, bi, bo, pos[3], outs[3], io[3];
        ASSERT_TRUE(t.describe_mct_block(0, 0, si, so, bi, bo, pos, outs, nullptr, io));
        EXPECT_EQ(si, 3);
        EXPECT_EQ(bo, 3);
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(pos[i], i);
            EXPECT_EQ(outs[i], i);
            EXPECT_EQ(io[i], 0);
        }
        // The only stage is a dependency, so neither the matrix nor the rxform query succeeds, and
        // there is no second stage.
        EXPECT_FALSE(t.get_mct_matrix(0, 0));
        EXPECT_FALSE(t.get_mct_rxform(0, 0));
        EXPECT_FALSE(t.describe_mct_block(1, 0, si, so, bi, bo));
        t.close();
    }
}

// --- a matrix stage written by libopenjp2 -----------------------------------

std::vector<uint8_t> encode_with_matrix(const float* matrix, const std::filesystem::path& file) {
    // The image has three 32 x 32 unsigned 8-bit components; each sample is (i * (c + 3) + c * 40)
    // % 256, so the components differ from one another.
    const int w = 32, h = 32;
    opj_image_cmptparm_t parms[3] = {};
    for (auto& p : parms) {
        p.dx = p.dy = 1;
        p.w = w;
        p.h = h;
        p.prec = 8;
        p.sgnd = 0;
    }
    opj_image_t* image = opj_image_create(3, parms, OPJ_CLRSPC_SRGB);
    image->x1 = w;
    image->y1 = h;
    for (int c = 0; c < 3; ++c)
        for (int i = 0; i < w * h; ++i)
            image->comps[c].data[i] = (i * (c + 3) + c * 40) % 256;
    opj_cparameters_t p;
    opj_set_default_encoder_parameters(&p);
    p.irreversible = 1;
    p.numresolution = 3;
    p.tcp_numlayers = 1;
    // A single layer with rate 0 and distortion allocation on; the irreversible path is needed for
    // a float matrix.
    p.tcp_rates[0] = 0;
    p.cp_disto_alloc = 1;
    float m[9];
    // The matrix is copied because opj_set_MCT takes a non-const pointer. All three shifts are
    // zero.
    std::copy(matrix, matrix + 9, m);
    int32_t shifts[3] = {0, 0, 0};
    opj_set_MCT(&p, m, shifts, 3);
    opj_codec_t* codec = opj_create_compress(OPJ_CODEC_J2K);
    opj_stream_t* stream = nullptr;
    // Each step runs only if every earlier one succeeded, so a failure leaves ok false and skips
    // the rest.
    bool ok = codec && opj_setup_encoder(codec, &p, image);
    if (ok)
        stream = opj_stream_create_default_file_stream(file.string().c_str(), OPJ_FALSE);
    ok = ok && stream && opj_start_compress(codec, image, stream) &&
         opj_encode(codec, stream) && opj_end_compress(codec, stream);
    if (stream)
        opj_stream_destroy(stream);
    if (codec)
        opj_destroy_codec(codec);
    opj_image_destroy(image);
    // This releases the buffer opj_set_MCT allocated for the matrix and shifts, which the codec
    // teardown above does not free.
    free(p.mct_data);
    return ok ? vnu_test::read_file(file) : std::vector<uint8_t>();
}

// a is row-major; each entry of inv is a cofactor of the transpose divided by the determinant,
// with the division done in double.
void invert3(const float* a, double* inv) {
    const double det = a[0] * (a[4] * a[8] - a[5] * a[7]) - a[1] * (a[3] * a[8] - a[5] * a[6]) +
                       a[2] * (a[3] * a[7] - a[4] * a[6]);
    inv[0] = (a[4] * a[8] - a[5] * a[7]) / det;
    inv[1] = (a[2] * a[7] - a[1] * a[8]) / det;
    inv[2] = (a[1] * a[5] - a[2] * a[4]) / det;
    inv[3] = (a[5] * a[6] - a[3] * a[8]) / det;
    inv[4] = (a[0] * a[8] - a[2] * a[6]) / det;
    inv[5] = (a[2] * a[3] - a[0] * a[5]) / det;
    inv[6] = (a[3] * a[7] - a[4] * a[6]) / det;
    inv[7] = (a[1] * a[6] - a[0] * a[7]) / det;
    inv[8] = (a[0] * a[4] - a[1] * a[3]) / det;
}

// The decoder-side matrix stored in the stream must be the inverse of the encoding matrix given to
// libopenjp2.
TEST(TileMct, MatrixStageAnswersTheInverseOfTheEncodingMatrix) {
    // RGB to YCbCr.
    const float rgb_to_ycc[9] = {0.299f,     0.587f,     0.114f,   -0.168736f, -0.331264f,
                                 0.5f,       0.5f,       -0.418688f, -0.081312f};
    const std::vector<uint8_t> bytes =
        encode_with_matrix(rgb_to_ycc, vnu_test::work_dir("tile_mct") / "matrix.j2k");
    ASSERT_FALSE(bytes.empty());
    double inverse[9];
    invert3(rgb_to_ycc, inverse);
    {
        opened o(bytes);
        vnu_tile_handle t = o.cs.acquire_tile(vnu_point(0, 0));
        ASSERT_FALSE(t.state()->mct_stages.empty());
        float m[9] = {};
        ASSERT_TRUE(t.get_mct_matrix(0, 0, m));
        for (int i = 0; i < 9; ++i)
            EXPECT_NEAR(m[i], inverse[i], 1e-4) << i;
        int32_t si, so, bi, bo, pos[3], outs[3];
        ASSERT_TRUE(t.describe_mct_block(0, 0, si, so, bi, bo, pos, outs));
        EXPECT_EQ(bi, 3);
        EXPECT_EQ(bo, 3);
        bool rev;
        EXPECT_FALSE(t.get_mct_dependency(0, 0, rev));
        EXPECT_FALSE(t.get_mct_rxform(0, 0));
        t.close();
    }
    {
        // Read as code-stream components, the stages are out of sight.
        opened o(bytes);
        // Mode 1 asks for code-stream components, which bypasses the transform stages.
        o.cs.apply_input_restrictions(0, 0, 0, 0, nullptr, 1);
        vnu_tile_handle t = o.cs.acquire_tile(vnu_point(0, 0));
        float m[9];
        EXPECT_FALSE(t.get_mct_matrix(0, 0, m));
        int32_t si, so, bi, bo;
        // Even with the stages out of sight, block 0 is still described, with three stage inputs.
        EXPECT_TRUE(t.describe_mct_block(0, 0, si, so, bi, bo));
        EXPECT_EQ(si, 3);
        t.close();
    }
    {
        // One output component wanted: only its row comes back.
        opened o(bytes);
        const int32_t one = 1;
        // Restricting to output component 1 returns just row 1 of the inverse, so m[0..2] are
        // compared with inverse[3..5].
        o.cs.apply_input_restrictions(1, &one, 0, 0, nullptr, 0);
        vnu_tile_handle t = o.cs.acquire_tile(vnu_point(0, 0));
        float m[9] = {};
        ASSERT_TRUE(t.get_mct_matrix(0, 0, m));
        for (int i = 0; i < 3; ++i)
            EXPECT_NEAR(m[i], inverse[3 + i], 1e-4) << i;
        t.close();
    }
}

}  // namespace
