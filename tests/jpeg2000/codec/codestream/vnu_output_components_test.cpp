// Output components of code-streams with a multi-component transform: their
// count, precision and sign come from CBD, and their dimensions from the
// code-stream component that the main header's transform stages route to
// each of them. Main headers are spliced by hand from MCC, MCO and CBD
// segments over three components of different sub-sampling, so a wrong
// source component shows up as wrong dimensions.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "jpeg2000/codec/codestream/vnu_codestream.h"
#include "support/jpeg2000/vnu_test_database.h"
#include "support/jpeg2000/vnu_test_header.h"
#include "support/jpeg2000/vnu_test_source.h"
#include "support/jpeg2000/vnu_test_text.h"

namespace {

// 64 x 48 canvas, components sub-sampled 1x1, 2x2 and 4x4.
std::vector<uint8_t> siz(uint16_t rsiz) {
    // SIZ body in standard order: Rsiz, the image and tile sizes and offsets, and the component
    // count. Then each component gets 7 (8-bit unsigned precision) and equal horizontal and
    // vertical sub-sampling f. Component sizes are ceil(64/f) by ceil(48/f): 64x48, 32x24 and
    // 16x12.
    std::vector<uint8_t> b;
    vnu_put_big(b, rsiz, 2);
    for (uint32_t v : {64u, 48u, 0u, 0u, 64u, 48u, 0u, 0u})
        vnu_put_big(b, v, 4);
    vnu_put_big(b, 3, 2);
    for (uint8_t f : {1, 2, 4})
        b.insert(b.end(), {7, f, f});
    return vnu_make_segment(0xFF51, b);
}

// One collection of one block: a wavelet-free block of the given kind with
// explicit input and output component lists and no transform data (the main
// header never reads them).
std::vector<uint8_t> mcc(int idx, const std::vector<int>& inputs, const std::vector<int>& outputs) {
    std::vector<uint8_t> b;
    vnu_put_big(b, 0, 2);
    b.push_back(uint8_t(idx));
    vnu_put_big(b, 0, 2);
    vnu_put_big(b, 1, 2);
    b.push_back(1);  // irreversible matrix
    // Each list is a two-byte count followed by one byte per component index, with the inputs
    // written before the outputs.
    for (const auto* list : {&inputs, &outputs}) {
        vnu_put_big(b, list->size(), 2);
        for (int i : *list)
            b.push_back(uint8_t(i));
    }
    b.insert(b.end(), {0, 0, 0});
    return vnu_make_segment(0xFF75, b);
}

// A one-byte stage count followed by the stage's index. The two-stage case writes {2, 1, 2} by
// hand.
std::vector<uint8_t> mco(int stage) { return vnu_make_segment(0xFF77, {1, uint8_t(stage)}); }

// CBD: one record per depth, or a single shared record when `shared`.
std::vector<uint8_t> cbd(int n, const std::vector<int>& depths, bool shared = false) {
    std::vector<uint8_t> b;
    // The 0x8000 bit marks one record shared by all n outputs. Each depth byte holds precision
    // minus one in its low seven bits and the sign in its top bit. For example, 0x89 is 10 bits
    // signed and 0x80 | 37 is 38 bits signed.
    vnu_put_big(b, uint32_t(n) | (shared ? 0x8000u : 0u), 2);
    for (int d : depths)
        b.push_back(uint8_t(d));
    return vnu_make_segment(0xFF78, b);
}

std::vector<uint8_t> stream(uint16_t rsiz, const std::vector<std::vector<uint8_t>>& segments) {
    // SOC comes first, then SIZ, COD and QCD, then the caller's segments. The stream ends on the
    // bare SOT marker code, so only a main header is present.
    std::vector<uint8_t> v = {0xFF, 0x4F};
    for (const auto& s : {siz(rsiz), vnu_make_segment(0xFF52, {0, 0, 0, 1, 0, 5, 4, 4, 0, 0}),
                          vnu_make_segment(0xFF5C, {0x40, 0x48, 0x50, 0x50, 0x50, 0x48, 0x48, 0x48})})
        v.insert(v.end(), s.begin(), s.end());
    for (const auto& s : segments)
        v.insert(v.end(), s.begin(), s.end());
    v.insert(v.end(), {0xFF, 0x90});
    return v;
}

struct output_expect {
    int32_t width, height, precision;
    bool is_signed;
};

// Rsiz for the Part 2 cases; the plain stream passes 2 instead.
constexpr uint16_t kPart2Mct = 0x8100;

}  // namespace

TEST(vnu_output_components, follow_the_main_header_stages) {
    // Code-stream component sizes: 64x48, 32x24, 16x12.
    struct stage_case {
        const char* name;
        std::vector<uint8_t> bytes;
        std::vector<output_expect> outputs;
    };
    // A stage pairs input entry j with output entry j. In the reversed case, output 0 takes
    // component 2 (16x12) and output 2 takes component 0 (64x48). With inputs {0,1,2} and outputs
    // {1,0}, output 1 takes component 0. Outputs past the input list reuse the last input, here
    // component 0. Stages {2,0,1} then {1,2,0} compose to the identity.
    const stage_case cases[] = {
        {"Part-1 stream: outputs are the components", stream(2, {}),
         {{64, 48, 8, false}, {32, 24, 8, false}, {16, 12, 8, false}}},
        {"reversed routing takes the routed component's size",
         stream(kPart2Mct, {cbd(3, {0x07, 0x89, 0x0B}), mcc(1, {2, 1, 0}, {0, 1, 2}), mco(1)}),
         {{16, 12, 8, false}, {32, 24, 10, true}, {64, 48, 12, false}}},
        {"outputs beyond the inputs keep the last source",
         stream(kPart2Mct, {cbd(4, {0x07}, true), mcc(1, {1, 2, 0}, {0, 1, 2, 3}), mco(1)}),
         {{32, 24, 8, false}, {16, 12, 8, false}, {64, 48, 8, false}, {64, 48, 8, false}}},
        {"a shared CBD record gives every output 38 signed bits",
         stream(kPart2Mct, {cbd(2, {0x80 | 37}, true), mcc(1, {0, 1, 2}, {1, 0}), mco(1)}),
         {{32, 24, 38, true}, {64, 48, 38, true}}},
        {"two stages compose their routing",
         stream(kPart2Mct, {cbd(3, {0x07}, true), mcc(1, {2, 0, 1}, {0, 1, 2}), mcc(2, {1, 2, 0}, {0, 1, 2}),
                            vnu_make_segment(0xFF77, {2, 1, 2})}),
         {{64, 48, 8, false}, {32, 24, 8, false}, {16, 12, 8, false}}},
        {"no main-header stages: output k takes component k",
         stream(kPart2Mct, {cbd(4, {0x07}, true)}),
         {{64, 48, 8, false}, {32, 24, 8, false}, {16, 12, 8, false}, {16, 12, 8, false}}},
    };
    for (const stage_case& c : cases) {
        SCOPED_TRACE(c.name);
        // A purely sequential source and one that also seeks and exposes memory must give the same
        // results.
        for (uint32_t flags : {uint32_t(VNU_SOURCE_CAP_SEQUENTIAL),
                               uint32_t(VNU_SOURCE_CAP_SEQUENTIAL | VNU_SOURCE_CAP_SEEKABLE | VNU_SOURCE_CAP_IN_MEMORY)}) {
            vnu_test_source src(c.bytes, flags);
            vnu_codestream cs;
            // vnu_error_text returns "<no error>" when create raises nothing.
            const std::string err = vnu_error_text([&] { cs.create(&src); });
            ASSERT_EQ(err, "<no error>");
            // true asks about output components and false about code-stream components. The latter
            // stays 3 in every case.
            ASSERT_EQ(cs.get_num_components(true), int32_t(c.outputs.size()));
            EXPECT_EQ(cs.get_num_components(false), 3);
            for (size_t k = 0; k < c.outputs.size(); ++k) {
                SCOPED_TRACE("output " + std::to_string(k));
                vnu_rect dims;
                cs.get_dims(int32_t(k), dims, true);
                EXPECT_EQ(dims.size.x, c.outputs[k].width);
                EXPECT_EQ(dims.size.y, c.outputs[k].height);
                EXPECT_EQ(cs.get_bit_depth(int32_t(k), true), c.outputs[k].precision);
                EXPECT_EQ(cs.get_signed(int32_t(k), true), c.outputs[k].is_signed);
                vnu_point sub;
                cs.get_component_subsampling(int32_t(k), sub, true);
                // On the 64-wide canvas, the reported horizontal sub-sampling is 64 divided by the
                // output's width, i.e. the factor of its source component.
                EXPECT_EQ(sub.x, 64 / c.outputs[k].width);
            }
            cs.destroy();
        }
    }
}

TEST(vnu_output_components, stage_errors_are_codec_errors) {
    struct error_case {
        const char* name;
        std::vector<uint8_t> bytes;
        const char* error;
    };
    // In order: the first stage reads only two of the three components; CBD names two outputs
    // while the stage yields three; MCO names stage 4, which has no MCC, and the message counts
    // stages from 0 in MCO order.
    const error_case cases[] = {
        {"first stage misses a component", stream(kPart2Mct, {cbd(2, {7}, true), mcc(1, {0, 1}, {0, 1}), mco(1)}),
         "constraints imposed by Part 2"},
        {"more stage outputs than CBD names", stream(kPart2Mct, {cbd(2, {7}, true), mcc(1, {0, 1, 2}, {0, 1, 2}), mco(1)}),
         "may not produce more output components"},
        {"stage without its MCC", stream(kPart2Mct, {cbd(3, {7}, true), mco(4)}), "Unable to access the description of stage 0"},
    };
    for (const error_case& c : cases) {
        SCOPED_TRACE(c.name);
        vnu_test_source src(c.bytes);
        vnu_codestream cs;
        const std::string err = vnu_error_text([&] { cs.create(&src); });
        // Only the phrase is required, so the banner and the surrounding wording may change.
        EXPECT_NE(err.find(c.error), std::string::npos) << err;
        // destroy is called even after a failed create.
        cs.destroy();
    }
}
