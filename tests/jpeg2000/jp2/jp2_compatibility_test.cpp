// jp2_compatibility_test.cpp - whether an image header stays readable by a
// plain JP2 reader once its code-stream's parameters are known: the profile
// and extension bits of SIZ and the multi-component transform stages of the
// main header and of every tile.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "jpeg2000/codec/params/mct_params.h"
#include "jpeg2000/codec/params/siz_params.h"
#include "jpeg2000/codec/params/vnu_params.h"
#include "support/jpeg2000/jp2_test_support.h"
#include "support/jpeg2000/vnu_test_header.h"

using namespace jp2test;

namespace {

// SIZ of a 64x48 image in four 32x24 tiles, three 8-bit components.
vnu_test_segment siz(uint16_t rsiz) {
    bytes b = be16(rsiz);
    for (uint32_t v : {64u, 48u, 0u, 0u, 32u, 24u, 0u, 0u})
        b = cat({b, be32(v)});
    b = cat({b, be16(3)});
    for (int c = 0; c < 3; ++c)
        b.insert(b.end(), {7, 1, 1});
    return {VN_MARKER_SIZ, b};
}

// An MCO segment listing the given MCC indices.
vnu_test_segment mco(std::vector<uint8_t> stages) {
    bytes b{uint8_t(stages.size())};
    b.insert(b.end(), stages.begin(), stages.end());
    return {VN_MARKER_MCO, b};
}

// An MCC segment with one collection: components 0-2 through a matrix
// transform (no coefficient arrays, so it decodes as the identity).
vnu_test_segment mcc_matrix(uint8_t index) {
    bytes b = cat({be16(0), {index}, be16(0), be16(1), {1}, be16(3), {0, 1, 2}, be16(3), {0, 1, 2},
                   {0, 0, 1}});
    return {VN_MARKER_MCC, b};
}

struct compat_case {
    const char* name;
    uint16_t rsiz;
    std::vector<vnu_test_segment> main;
    std::vector<vnu_test_tile_part> tiles;
    // Applied to the database after reading (values a reader never sets).
    void (*edit)(vnu_params* root);
    uint32_t compression_type;
    int profile;
    bool compatible;
};

void set_mat(vnu_params* root, int32_t tile, int32_t reversible, int records) {
    vnu_params* c = root->find_cluster("MCC")->get_object(tile, -1, 3);
    ASSERT_NE(c, nullptr);
    for (int r = 0; r < records; ++r) {
        c->set("Mstage_xforms", r, 0, VN_MCC_MAT);
        for (int f = 1; f < 5; ++f)
            c->set("Mstage_xforms", r, f, f == 3 ? reversible : 0);
    }
}

class Jp2Compatibility : public ::testing::TestWithParam<compat_case> {};

TEST_P(Jp2Compatibility, FollowsProfileExtensionsAndTransformStages) {
    const compat_case& k = GetParam();
    vnu_test_codestream cs;
    cs.main.push_back(siz(k.rsiz));
    cs.main.insert(cs.main.end(), k.main.begin(), k.main.end());
    cs.tile_parts = k.tiles;
    std::unique_ptr<siz_params> root = vnu_read_params(cs);
    if (k.edit)
        k.edit(root.get());
    jp2_dimensions dims;
    dims.set(48, 64, 3, false, k.compression_type);
    dims.check_jp2_compatibility(root.get());
    EXPECT_EQ(dims.get_profile(), k.profile);
    EXPECT_EQ(dims.is_jp2_compatible(), k.compatible);
}

const compat_case kCompatCases[] = {
    {"unrestricted part 1", 0x0000, {}, {}, nullptr, 7, 2, true},
    {"profile 0", 0x0001, {}, {}, nullptr, 7, 0, true},
    {"part 2 without extensions", 0x8000, {}, {}, nullptr, 7, 3, true},
    {"part 2 with only the 0x200 bit", 0x8200, {}, {}, nullptr, 7, 3, true},
    {"part 2 with arbitrary wavelets", 0x8004, {}, {}, nullptr, 7, 3, false},
    {"part 2 with transforms and another bit", 0x8101, {}, {}, nullptr, 7, 3, false},
    {"transforms announced but none given", 0x8100, {}, {}, nullptr, 7, 3, true},
    {"main header MCO with two stages", 0x8100, {mco({1, 2})}, {}, nullptr, 7, 3, false},
    {"tile MCO with no stage", 0x8100, {}, {{2, 0, {mco({})}}}, nullptr, 7, 3, false},
    {"matrix stage read from a segment", 0x8100, {mcc_matrix(1), mco({1})}, {}, nullptr, 7, 3,
     false},
    {"irreversible MAT stage in tile 2", 0x8100, {}, {},
     [](vnu_params* r) { set_mat(r, 2, 0, 1); }, 7, 3, true},
    {"reversible MAT stage in tile 2", 0x8100, {}, {},
     [](vnu_params* r) { set_mat(r, 2, 1, 1); }, 7, 3, false},
    {"two MAT records in the main header", 0x8100, {}, {},
     [](vnu_params* r) { set_mat(r, -1, 0, 2); }, 7, 3, false},
    {"not a JPEG 2000 compression type", 0x8004, {}, {}, nullptr, 1, 2, true},
};

INSTANTIATE_TEST_SUITE_P(Cases, Jp2Compatibility, ::testing::ValuesIn(kCompatCases),
                         [](const auto& info) {
                             std::string n = info.param.name;
                             for (char& c : n)
                                 if (!isalnum(static_cast<unsigned char>(c)))
                                     c = '_';
                             return n;
                         });

}  // namespace
