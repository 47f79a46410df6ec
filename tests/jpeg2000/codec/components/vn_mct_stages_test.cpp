// vn_mct_stages_test.cpp - multi-component transform stages built from
// hand-made MCT, MCC, MCO and CBD segments: structure, every build error,
// the legacy matrix rewrite, needed components of dependency, null and
// wavelet blocks (hand-worked 5/3 cases, and random shapes checked against a
// direct synthesis), and wavelet blocks naming the 5/3 kernel by id or ATK.
#include "jpeg2000/codec/components/vn_mct_stages.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "jpeg2000/codec/params/mct_params.h"
#include "jpeg2000/codec/wavelet/vn_kernel_lookup.h"
#include "support/jpeg2000/vnu_test_database.h"
#include "support/jpeg2000/vnu_test_text.h"

namespace {

// Prefix that every expected error text here begins with; vnu_error_text returns the whole
// message, header included, so each expected string is built as kE plus the body.
const std::string kE = "Vantle Core Error:\n";

// One block description, written into an MCC body by mcc() in field order.
struct collection {
    int type;  // 0 dependency, 1 matrix, 3 wavelet
    std::vector<int> inputs, outputs;
    // The first byte is a level count for wavelet blocks (0 gives a null block) and a reversible
    // flag of 1 for the other types; vector_idx names the offsets MCT and coeff_idx the matrix or
    // triangle MCT, or the kernel for wavelets.
    int levels_or_rev, vector_idx, coeff_idx;
    // Written only for wavelet blocks, as a 4-byte big-endian field; stays 0 unless a case sets
    // it.
    uint32_t origin = 0;
};

// Builds an MCC body: a 2-byte zero field, the index byte, another zero field, a 2-byte block
// count, then for each block its type, its input list and output list (2-byte count, one byte per
// component index) and three parameter bytes; component indices therefore only survive below 256.
std::vector<uint8_t> mcc(int idx, const std::vector<collection>& cols) {
    std::vector<uint8_t> b;
    vnu_put_big(b, 0, 2);
    b.push_back(uint8_t(idx));
    vnu_put_big(b, 0, 2);
    vnu_put_big(b, cols.size(), 2);
    for (const auto& c : cols) {
        b.push_back(uint8_t(c.type));
        // Iterating pointers to both lists lets inputs and outputs share one encoding, inputs
        // first.
        for (const auto* list : {&c.inputs, &c.outputs}) {
            vnu_put_big(b, list->size(), 2);
            for (int i : *list)
                b.push_back(uint8_t(i));
        }
        b.insert(b.end(), {uint8_t(c.levels_or_rev), uint8_t(c.vector_idx), uint8_t(c.coeff_idx)});
        // Only wavelet blocks carry the origin, matching the type 3 tag the build uses for wavelet
        // blocks.
        if (c.type == 3)
            vnu_put_big(b, c.origin, 4);
    }
    return b;
}

// kind 0 dependency, 1 matrix, 2 offsets; 16-bit integer elements.
std::vector<uint8_t> mct(int idx, int kind, const std::vector<int>& values) {
    std::vector<uint8_t> b;
    vnu_put_big(b, 0, 2);
    // Kind goes in the high byte and idx in the low byte, so mct(3, 2, ...) writes 0x0203.
    vnu_put_big(b, uint32_t((kind << 8) | idx), 2);
    vnu_put_big(b, 0, 2);
    // Each value passes through int16_t, so -1 is written as 0xFFFF; no element count is written,
    // only the values follow.
    for (int v : values)
        vnu_put_big(b, uint16_t(int16_t(v)), 2);
    return b;
}

// One count byte then one byte per stage index; an empty list gives the single byte 0.
std::vector<uint8_t> mco(const std::vector<int>& stages) {
    std::vector<uint8_t> b{uint8_t(stages.size())};
    for (int s : stages)
        b.push_back(uint8_t(s));
    return b;
}

std::vector<uint8_t> cbd(int n, int bit_depth) {
    std::vector<uint8_t> b;
    // n is OR-ed into the low bits under the set top bit, so cbd(4, 8) writes 0x8004 followed by
    // 7, one precision for all n components.
    vnu_put_big(b, 0x8000 | n, 2);
    b.push_back(uint8_t(bit_depth - 1));
    return b;
}

// Output components as the code-stream gives them: CBD's, or else SIZ's.
std::vector<vn_mct_output_component> outputs_of(vnu_params* root) {
    int32_t n = 0;
    // Mcomponents counts only when present and positive; otherwise n is re-read from Scomponents,
    // and stays 0, giving an empty list, if neither is set.
    const bool cbd_given = root->get("Mcomponents", 0, 0, n) && n > 0;
    if (!cbd_given)
        root->get("Scomponents", 0, 0, n);
    std::vector<vn_mct_output_component> out(static_cast<size_t>(n));
    for (int32_t c = 0; c < n; ++c) {
        int32_t p = 8;
        bool s = false;
        const char* prec = cbd_given ? "Mprecision" : "Sprecision";
        // A component's own precision wins, then instance 0, then the 8 it started with;
        // signedness is always false and the third value is the component's own index.
        if (!root->get(prec, c, 0, p))
            root->get(prec, 0, 0, p);
        out[size_t(c)] = {p, s, c};
    }
    return out;
}

// Test database of comps components whose helpers set Cmct, dispatch marker segments into a tile
// and build the stages for that tile.
struct stage_db : vnu_test_database {
    explicit stage_db(int32_t comps = 3) : vnu_test_database(comps, 2) {}
    // Cmct on the tile's COD object decides whether a reversible matrix block is rewritten to the
    // legacy kind: 0 rewrites it, 2 keeps VN_MCC_MATRIX.
    void set_cmct(int32_t tile, int32_t v) { cluster("COD")->get_object(tile, -1)->set("Cmct", 0, 0, v); }
    void add(uint16_t code, const std::vector<uint8_t>& body, int32_t tile = 0) {
        // ASSERT_TRUE needs a void function; a failed dispatch returns from this helper only, so
        // the calling test goes on.
        ASSERT_TRUE(dispatch(code, body, tile));
    }
    // Codestream component count comes from Scomponents and the output list from outputs_of; tile
    // -1 builds from the main header.
    void build(vn_mct_stages& st, int32_t tile = 0) {
        const auto outs = outputs_of(root.get());
        int32_t ncs = 0;
        root->get("Scomponents", 0, 0, ncs);
        vn_build_mct_stages(st, root.get(), tile, ncs, int32_t(outs.size()), outs.data());
    }
    // Runs the build through vnu_error_text, which yields the thrown message or "<no error>" when
    // the build succeeds.
    std::string build_error(int32_t tile = 0) {
        vn_mct_stages st;
        return vnu_error_text([&] { build(st, tile); });
    }
};

// Lists the first stage's inputs whose input_map entry is non-negative; a negative entry marks an
// input the marked outputs do not need.
std::vector<int> needed_inputs(const vn_mct_stage* first) {
    std::vector<int> out;
    for (int32_t i = 0; i < first->num_inputs; ++i)
        if (first->input_map[size_t(i)] >= 0)
            out.push_back(i);
    return out;
}

// Both an absent MCO and an MCO naming zero stages leave the stage list empty.
TEST(VnMctStages, NoStagesWithoutMcoOrStages) {
    stage_db db;
    vn_mct_stages st;
    db.build(st);
    EXPECT_TRUE(st.empty());
    db.add(VN_MARKER_MCO, mco({}));
    db.build(st);
    EXPECT_TRUE(st.empty());
}

// MCO order {1, 2} makes the irreversible matrix block of MCC 1 the first stage and the reversible
// dependency block of MCC 2 the second; Cmct 2 keeps the matrix out of the legacy rewrite.
TEST(VnMctStages, TwoStagesWithTheirBlocks) {
    stage_db db;
    db.add(VN_MARKER_MCT, mct(1, 0, {1, 2, 3, 1, 1}));
    db.add(VN_MARKER_MCT, mct(2, 1, {1, 0, 0, 0, 1, 0, 0, 0, 1}));
    db.add(VN_MARKER_MCT, mct(3, 2, {10, 20, 30}));
    // Matrix block: offsets from MCT 3 (three values), coefficients from MCT 2 (the 3 by 3
    // identity).
    db.add(VN_MARKER_MCC, mcc(1, {{1, {0, 1, 2}, {0, 1, 2}, 0, 3, 2}}));
    // Reversible dependency over MCT 1: five values, three below the diagonal plus two diagonal
    // normalisers; output order {2, 1, 0} reverses the components.
    db.add(VN_MARKER_MCC, mcc(2, {{0, {0, 1, 2}, {2, 1, 0}, 1, 0, 1}}));
    db.add(VN_MARKER_MCO, mco({1, 2}));
    db.set_cmct(0, 2);
    vn_mct_stages st;
    db.build(st);
    ASSERT_EQ(st.size(), 2);
    const vn_mct_stage* s0 = st.first();
    const vn_mct_stage* s1 = st.last();
    EXPECT_EQ(s0->next, s1);
    EXPECT_EQ(s1->prev, s0);
    ASSERT_EQ(s0->blocks.size(), 1u);
    const vn_mct_block& m = *s0->blocks[0];
    EXPECT_EQ(m.kind, VN_MCC_MATRIX);
    EXPECT_FALSE(m.is_null);
    EXPECT_FALSE(m.is_reversible);
    EXPECT_NE(m.matrix_params, nullptr);
    EXPECT_NE(m.offset_params, nullptr);
    const vn_mct_block& d = *s1->blocks[0];
    EXPECT_EQ(d.kind, VN_MCC_DEPENDENCY);
    EXPECT_TRUE(d.is_reversible);
    EXPECT_NE(d.triang_params, nullptr);
    EXPECT_EQ(d.output_indices, (std::vector<int32_t>{2, 1, 0}));
    // Dimensions come from the code-stream components through both stages.
    for (int k = 0; k < 3; ++k) {
        // Output k is written by block position 2 - k, and since the first stage maps identically
        // its dimensions trace to codestream component 2 - k.
        EXPECT_EQ(s1->outputs[size_t(k)].source_component, 2 - k);
        EXPECT_EQ(s1->outputs[size_t(k)].block_pos, 2 - k);
        EXPECT_TRUE(s1->outputs[size_t(k)].needed);
    }
    // Right after building, with no outputs marked yet, every first-stage input is already mapped.
    EXPECT_EQ(needed_inputs(s0), (std::vector<int>{0, 1, 2}));
}

TEST(VnMctStages, BuildErrors) {
    const std::string constraints =
        kE + "Multi-component transform does not satisfy the constraints imposed by Part 2 of the JPEG2000 "
             "standard.  The first transform stage must touch every codestream image component (no more and "
             "no less), while subsequent stages must touch every component produced by the previous stage.";
    const std::string one_to_one =
        kE + "Except for irreversible matrix-based decorrelation transforms, all multi-component transform "
             "blocks described by the `Mstage_blocks' and `Mstage_xforms' parameter attributes must produce "
             "exactly one output component for each of their input components.";
    struct error_case {
        const char* name;
        std::vector<std::pair<uint16_t, std::vector<uint8_t>>> segments;
        std::string error;  // whole text, or a prefix when ending in "..."
        int32_t tile = 0;
    };
    // Worked sizes: a reversible dependency over 3 components needs 3 + 2 = 5 values, so 3 fails;
    // an irreversible matrix may map 3 inputs to 1 output but a reversible one may not; a 3 by 3
    // matrix needs 9 values, not 3; 3 outputs need 3 offsets, not 2; stage 1 names MCC 9, which
    // does not exist; blocks {0,1} and {2} both write output 1; 4 outputs exceed 3 components;
    // kernel 7 has no ATK.
    const std::vector<error_case> cases = {
        {"reversible dependency needs 5 coefficients, has 5",
         {{VN_MARKER_MCT, mct(1, 0, {1, 2, 3, 1, 1})}, {VN_MARKER_MCC, mcc(1, {{0, {0, 1, 2}, {0, 1, 2}, 1, 0, 1}})},
          {VN_MARKER_MCO, mco({1})}},
         "<no error>"},
        {"reversible dependency with 3 coefficients",
         {{VN_MARKER_MCT, mct(1, 0, {1, 2, 3})}, {VN_MARKER_MCC, mcc(1, {{0, {0, 1, 2}, {0, 1, 2}, 1, 0, 1}})},
          {VN_MARKER_MCO, mco({1})}},
         kE + "Unable to access the matrix parameters identified by an `Mstage_xforms' parameter attribute.  "
              "Specifically, there should be an `Mtriang_size' attribute, with instance index 1 and value 5, "
              "corresponding to the total number of coefficients in the lower triangular matrix which describes "
              "the dependency transform in question.  For irreversible dependency transforms, the matrix should "
              "not contain any diagonal entries.  For reversible dependency transforms, however, all but the "
              "first diagonal entries should also be included, as normalization factors for the integer "
              "predictors."},
        {"irreversible matrix 3 to 1",
         {{VN_MARKER_MCT, mct(1, 1, {1, 2, 3})}, {VN_MARKER_MCC, mcc(1, {{1, {0, 1, 2}, {0}, 0, 0, 1}})},
          {VN_MARKER_MCO, mco({1})}},
         "<no error>"},
        {"reversible matrix 3 to 1",
         {{VN_MARKER_MCT, mct(1, 1, {1, 2, 3, 4, 5, 6})}, {VN_MARKER_MCC, mcc(1, {{1, {0, 1, 2}, {0}, 1, 0, 1}})},
          {VN_MARKER_MCO, mco({1})}},
         one_to_one},
        {"matrix of the wrong size",
         {{VN_MARKER_MCT, mct(4, 1, {1, 2, 3})}, {VN_MARKER_MCC, mcc(1, {{1, {0, 1, 2}, {0, 1, 2}, 0, 0, 4}})},
          {VN_MARKER_MCO, mco({1})}},
         kE + "Unable to access the matrix parameters identified by an `Mstage_xforms' parameter attribute.  "
              "Specifically, there should be an `Mmatrix_size' attribute, with instance index 4 and value 9, "
              "corresponding to the total number of coefficients required to describe the irreversible "
              "decorrelation transform or reversible SERM transform in question -- note that reversible "
              "transforms are described by M*(M+1) coefficients, where M is the number of input (or output) "
              "components."},
        {"offsets of the wrong size",
         {{VN_MARKER_MCT, mct(2, 2, {1, 2})}, {VN_MARKER_MCC, mcc(1, {{0, {0, 1, 2}, {0, 1, 2}, 0, 2, 0}})},
          {VN_MARKER_MCO, mco({1})}},
         kE + "Unable to access the offset parameters identified by an `Mstage_xforms' parameter attribute.  "
              "Specifically, there should be an `Mvector_size' attribute, with instance index 2 and value 3, "
              "corresponding to the number of output components produced by the multi-component transform "
              "block in question."},
        {"first stage over 2 of 3 components",
         {{VN_MARKER_MCC, mcc(1, {{0, {0, 1}, {0, 1}, 0, 0, 0}})}, {VN_MARKER_MCO, mco({1})}},
         constraints},
        {"stage input left unused",
         {{VN_MARKER_MCC, mcc(1, {{0, {0}, {0}, 0, 0, 0}, {0, {2}, {1}, 0, 0, 0}})}, {VN_MARKER_MCO, mco({1})}},
         constraints},
        {"second stage takes fewer than the first gives",
         {{VN_MARKER_MCC, mcc(1, {{0, {0, 1, 2}, {0, 1, 2}, 0, 0, 0}})},
          {VN_MARKER_MCC, mcc(2, {{0, {0, 1}, {0, 1}, 0, 0, 0}})}, {VN_MARKER_MCO, mco({1, 2})}},
         constraints},
        {"stage without its MCC",
         {{VN_MARKER_MCC, mcc(1, {{0, {0, 1, 2}, {0, 1, 2}, 0, 0, 0}})}, {VN_MARKER_MCO, mco({1, 9})}},
         kE + "Unable to access the description of stage 1 (starting from 0) in the multi-component transform "
              "for some tile (or in the main header).  Either the `Mstages' attribute contains insufficient "
              "entries, or no `Mstage_blocks' attribute exists with the instance identifier provided by "
              "`Mstages'."},
        {"output defined twice",
         {{VN_MARKER_MCC, mcc(1, {{0, {0, 1}, {0, 1}, 0, 0, 0}, {0, {2}, {1}, 0, 0, 0}})}, {VN_MARKER_MCO, mco({1})}},
         kE + "Multi-component transform stage contains multiple transform blocks which provide different "
              "definitions for the same stage output component."},
        {"more outputs than output components",
         {{VN_MARKER_MCC, mcc(1, {{1, {0, 1, 2}, {0, 1, 2, 3}, 0, 0, 0}})}, {VN_MARKER_MCO, mco({1})}},
         kE + "The last stage of the multi-component transform may not produce more output components than the "
              "number specified in the CBD marker segment (i.e. the `Mcomponents' value)."},
        {"wavelet block over a missing ATK kernel",
         {{VN_MARKER_MCC, mcc(1, {{3, {0, 1, 2}, {0, 1, 2}, 2, 0, 7}})}, {VN_MARKER_MCO, mco({1})}},
         kE + "Unable to find ATK marker segment referenced from within an COD/COC or MCC marker segment."},
    };
    // Each case gets a fresh database so no segment leaks into the next case; its segments go to
    // the case's tile.
    for (const auto& c : cases) {
        stage_db db;
        for (const auto& [code, body] : c.segments)
            db.add(code, body, c.tile);
        EXPECT_EQ(db.build_error(c.tile), c.error) << c.name;
    }

    // Block sizes below 1 only come from set attributes.
    stage_db db;
    db.add(VN_MARKER_MCC, mcc(1, {{0, {0, 1, 2}, {0, 1, 2}, 0, 0, 0}}));
    db.add(VN_MARKER_MCO, mco({1}));
    // Overwrites the second field of Mstage_collections on MCC instance 1 after dispatch, so a
    // block count of 0 reaches the build.
    db.cluster("MCC")->get_object(0, -1, 1)->set("Mstage_collections", 0, 1, int32_t(0));
    EXPECT_EQ(db.build_error(), kE + "Multi-component transform blocks must each have a strictly positive number "
                                     "of inputs and outputs, as identified by the `Mstage_blocks' parameter "
                                     "attribute.");
}

// CBD declares 4 outputs while the stage yields 3; from the main header that is refused, but in
// tile 1 the stage builds and leaves the fourth output without a block.
TEST(VnMctStages, MainHeaderNeedsDimensionsOfEveryOutput) {
    stage_db db;
    // The 3-byte CBD body goes straight to the root with its length given.
    ASSERT_TRUE(db.root->dispatch_marker_segment(VN_MARKER_CBD, 3, cbd(4, 8).data(), -1, 0));
    db.add(VN_MARKER_MCC, mcc(1, {{0, {0, 1, 2}, {0, 1, 2}, 0, 0, 0}}), -1);
    db.add(VN_MARKER_MCO, mco({1}), -1);
    EXPECT_EQ(db.build_error(-1),
              kE + "Although not strictly illegal, the present Part-2 codestream contains insufficient information "
                   "to determine the dimensions of all image components output by the multi-component transform, "
                   "based on main header marker segments.  The fact that this is not illegal is almost certainly "
                   "an oversight in the development of the Part-2 syntax, but Vantle cannot work with such "
                   "codestreams.");
    // In a tile the same stage builds: the fourth output has no block.
    vn_mct_stages st;
    db.build(st, 1);
    ASSERT_EQ(st.size(), 1);
    EXPECT_EQ(st.last()->num_outputs, 4);
    EXPECT_EQ(st.last()->outputs[3].block, nullptr);
    // Main-header blocks carry no transform.
    vn_mct_stages main_st;
    stage_db ok;
    ok.add(VN_MARKER_MCC, mcc(1, {{0, {0, 1, 2}, {0, 1, 2}, 1, 0, 1}}), -1);
    ok.add(VN_MARKER_MCO, mco({1}), -1);
    ok.build(main_st, -1);
    ASSERT_EQ(main_st.size(), 1);
    EXPECT_TRUE(main_st.first()->blocks[0]->is_null);
    EXPECT_EQ(main_st.first()->outputs[1].source_component, 1);
}

// A reversible 2 by 2 matrix needs M*(M+1) = 6 values, beside a dependency block over component 2
// with no MCT; only Cmct 0 rewrites the kind to VN_MCC_MAT and fills old_mat_params instead of
// matrix_params.
TEST(VnMctStages, ReversibleMatrixWithoutCmctIsLegacy) {
    for (int32_t cmct : {0, 2}) {
        stage_db db;
        db.add(VN_MARKER_MCT, mct(1, 1, {1, 0, 0, 1, 1, 1}));
        db.add(VN_MARKER_MCC, mcc(1, {{1, {0, 1}, {0, 1}, 1, 0, 1}, {0, {2}, {2}, 0, 0, 0}}));
        db.add(VN_MARKER_MCO, mco({1}));
        db.set_cmct(0, cmct);
        vn_mct_stages st;
        db.build(st);
        const vn_mct_block& b = *st.first()->blocks[0];
        int32_t kind = -1;
        // Reading Mstage_xforms back shows the rewrite lands in the parameters, not only in the
        // built block.
        ASSERT_TRUE(db.cluster("MCC")->get_object(0, -1, 1, true)->get("Mstage_xforms", 0, 0, kind));
        EXPECT_EQ(kind, cmct ? VN_MCC_MATRIX : VN_MCC_MAT);
        EXPECT_EQ(b.kind, kind);
        EXPECT_EQ(b.old_mat_params != nullptr, cmct == 0);
        EXPECT_EQ(b.matrix_params != nullptr, cmct != 0);
    }
}

// Tile 0 holds an irreversible dependency over a 3-value triangle, so output j needs inputs 0 to
// j: wanting {1} needs {0, 1}; tile 1 holds a 0-level wavelet, a null block passing each output
// straight through, so {2, 0} needs {0, 2}, and nothing wanted needs nothing.
TEST(VnMctStages, NeededComponentsOfDependencyAndNullBlocks) {
    stage_db db;
    db.add(VN_MARKER_MCT, mct(1, 0, {1, 2, 3}));
    db.add(VN_MARKER_MCC, mcc(1, {{0, {0, 1, 2}, {0, 1, 2}, 0, 0, 1}}));
    db.add(VN_MARKER_MCC, mcc(2, {{3, {0, 1, 2}, {0, 1, 2}, 0, 0, 1}}), 1);  // 0 levels: a null block
    db.add(VN_MARKER_MCO, mco({1}));
    db.add(VN_MARKER_MCO, mco({2}), 1);
    const auto outs = outputs_of(db.root.get());
    struct want_case {
        int32_t tile;
        std::vector<int32_t> wanted;
        std::vector<int> inputs;
    };
    for (const auto& w : std::vector<want_case>{{0, {0}, {0}}, {0, {1}, {0, 1}}, {0, {2, 0}, {0, 1, 2}},
                                                {1, {1}, {1}}, {1, {2, 0}, {0, 2}}, {1, {}, {}}}) {
        vn_mct_stages st;
        db.build(st, w.tile);
        ASSERT_EQ(st.size(), 1);
        EXPECT_EQ(st.first()->blocks[0]->is_null, w.tile == 1);
        // Wanted lists need not be sorted, as {2, 0} shows.
        vn_mark_needed_components(st.last(), outs.data(), int32_t(w.wanted.size()), w.wanted.data());
        EXPECT_EQ(needed_inputs(st.first()), w.inputs) << w.tile << " " << w.wanted.size();
        EXPECT_EQ(st.first()->num_required_inputs, int32_t(w.inputs.size()));
    }
    // Without a list, the count limits the apparent indices.
    vn_mct_stages st;
    db.build(st, 1);
    // With a null list and a count of 2, outputs 0 and 1 count as wanted, so the null block needs
    // inputs 0 and 1.
    vn_mark_needed_components(st.last(), outs.data(), 2, nullptr);
    EXPECT_EQ(needed_inputs(st.first()), (std::vector<int>{0, 1}));
}

// One stage of one wavelet block over n components, in tile 0.
struct dwt_case {
    int32_t n;
    uint32_t origin;
    int32_t levels;
    int32_t kernel;  // coefficient index: 0 9/7, 1 5/3, >1 ATK
};

// Adds the wavelet MCC and MCO to tile 0 only while the MCO object found for tile 0 is not a
// tile-0 object, so a second call on the same database reuses the first block; then builds, marks
// the wanted outputs and returns the needed inputs.
std::vector<int> dwt_needed(stage_db& db, const dwt_case& c, const std::vector<int32_t>& wanted,
                            vn_mct_stages& st) {
    std::vector<int> ins(size_t(c.n));
    for (int i = 0; i < c.n; ++i)
        ins[size_t(i)] = i;
    if (db.cluster("MCO")->get_object(0, -1, 0, true)->get_tile_idx() != 0) {
        // Identity inputs and outputs, the level count, offsets index 0 and the kernel as
        // coefficient index, plus the origin.
        db.add(VN_MARKER_MCC, mcc(1, {{3, ins, ins, c.levels, 0, c.kernel, c.origin}}));
        db.add(VN_MARKER_MCO, mco({1}));
    }
    db.build(st);
    const auto outs = outputs_of(db.root.get());
    vn_mark_needed_components(st.last(), outs.data(), int32_t(wanted.size()), wanted.data());
    return needed_inputs(st.first());
}

// 5/3 trace for 8 components at origin 0, one level: lows at even positions are inputs 0-3, highs
// at odd positions inputs 4-7; output 3 needs its high (input 5) plus the even samples at 2 and 4,
// which use lows 1, 2 and highs at 1, 3, 5, giving {1, 2, 4, 5, 6}; at origin 1 position 0
// reflects to 2.
TEST(VnMctStages, HandWorkedFiveThreeNeeds) {
    struct worked {
        dwt_case shape;
        std::vector<int32_t> wanted;
        std::vector<int> inputs;
    };
    // Inputs: the coarsest low band first, the finest high band last.
    const std::vector<worked> cases = {
        {{8, 0, 1, 1}, {0}, {0, 4}},
        {{8, 0, 1, 1}, {3}, {1, 2, 4, 5, 6}},
        {{8, 0, 1, 1}, {7}, {3, 6, 7}},
        {{4, 1, 1, 1}, {0}, {0, 2, 3}},
        {{8, 0, 2, 1}, {0}, {0, 2, 4}},
        {{8, 0, 0, 1}, {5}, {5}},
        {{1, 7, 3, 1}, {0}, {0}},
    };
    for (const auto& c : cases) {
        // Each shape gets its own database of n components, since dwt_needed adds its block only
        // once per database.
        stage_db db(c.shape.n);
        vn_mct_stages st;
        EXPECT_EQ(dwt_needed(db, c.shape, c.wanted, st), c.inputs)
            << c.shape.n << " at " << c.shape.origin << ", " << c.shape.levels << " levels, output " << c.wanted[0];
    }
}

// Direct synthesis of a wavelet block in double precision: inputs hold the
// coarsest low band first and the finest high band last; lifting with
// whole-sample symmetric extension at every level.
std::vector<double> synthesize(const std::vector<double>& in, int64_t origin, int32_t levels,
                               const vn_kernel_description& k) {
    const int64_t n = int64_t(in.size());
    std::vector<std::pair<int64_t, int64_t>> ranges{{origin, origin + n}};
    for (int32_t l = 0; l < levels; ++l) {
        auto [v, e] = ranges.back();
        // Each level rounds positions up by halving: origin 3 with 6 components gives [3, 9), then
        // [2, 5), then [1, 3).
        ranges.push_back({(v + 1) / 2, (e + 1) / 2});
    }
    // Inputs of the coarsest range, then each level's high positions.
    int64_t cursor = 0;
    // The first inputs fill the coarsest range, one per position.
    std::vector<double> low(size_t(ranges.back().second - ranges.back().first));
    for (double& x : low)
        x = in[size_t(cursor++)];
    // From coarsest to finest, even positions take the coarser result at p / 2 and odd positions
    // take the next inputs in order.
    for (int32_t l = levels - 1; l >= 0; --l) {
        auto [v, e] = ranges[size_t(l)];
        std::vector<double> x(size_t(e - v));
        for (int64_t p = v; p < e; ++p)
            if (!(p & 1))
                x[size_t(p - v)] = low[size_t(p / 2 - ranges[size_t(l) + 1].first)];
        for (int64_t p = v; p < e; ++p)
            if (p & 1)
                x[size_t(p - v)] = in[size_t(cursor++)];
        // Reflects about v and e - 1 without repeating the edge sample until inside: with v 1, e
        // 5, position 0 maps to 2 and 6 maps to 2.
        auto at = [&](int64_t p) {
            const int64_t span = e - 1 - v;
            while (p < v || p >= e)
                p = p < v ? 2 * v - p : 2 * (e - 1) - p;
            (void)span;
            return x[size_t(p - v)];
        };
        // A one-sample range is passed through unchanged; at() cannot reflect into a range of one
        // sample.
        if (e - v > 1) {
            size_t first_coef = k.coefficients.size();
            // Lifting steps are undone last first; coefficients lie step by step, so first_coef
            // walks back by each step's taps. Even steps update odd positions and odd steps even
            // ones, reading opposite-parity neighbours at (p ^ 1) + 2 * (first + t).
            for (int32_t s = int32_t(k.steps.size()) - 1; s >= 0; --s) {
                first_coef -= size_t(k.steps[size_t(s)].taps);
                for (int64_t p = v; p < e; ++p) {
                    if (((p & 1) != 0) != ((s & 1) == 0))
                        continue;
                    double sum = 0;
                    for (int32_t t = 0; t < k.steps[size_t(s)].taps; ++t)
                        sum += k.coefficients[first_coef + size_t(t)] *
                               at((p ^ 1) + 2 * (int64_t(k.steps[size_t(s)].first) + t));
                    x[size_t(p - v)] -= sum;
                }
            }
        }
        // This level's samples become the low band of the next finer level; after level 0 they are
        // the n outputs.
        low.swap(x);
    }
    return low;
}

// Seeded random shapes: an impulse on each input is synthesised, and any wanted output it moves
// beyond 1e-9 must have that input marked; every seventh trial starts near 2^32 to cover large
// origins.
TEST(VnMctStages, WaveletNeedsCoverEveryInputThatChangesAWantedOutput) {
    std::mt19937 rng(1234);
    for (int trial = 0; trial < 120; ++trial) {
        dwt_case c;
        c.n = 1 + int32_t(rng() % 24);
        c.origin = (trial % 7 == 6) ? 0xFFFFFFF0u + uint32_t(rng() % 15) : uint32_t(rng() % 9);
        c.levels = int32_t(rng() % 6);
        c.kernel = int32_t(rng() % 2);
        std::vector<int32_t> wanted;
        for (int32_t k = 0; k < c.n; ++k)
            if (rng() % 4 == 0)
                wanted.push_back(k);
        stage_db db(c.n);
        vn_mct_stages st;
        const std::vector<int> marked = dwt_needed(db, c, wanted, st);
        const std::set<int> marks(marked.begin(), marked.end());
        // Kernel 0 or 1 from the lookup drives the reference synthesis for both reversible and
        // irreversible cases.
        const vn_kernel_description k = vn_lookup_kernel(c.kernel, 0, nullptr, 0);
        for (int32_t i = 0; i < c.n; ++i) {
            std::vector<double> in(size_t(c.n), 0.0);
            in[size_t(i)] = 1.0;
            const std::vector<double> out = synthesize(in, c.origin, c.levels, k);
            for (int32_t w : wanted)
                if (std::fabs(out[size_t(w)]) > 1e-9)
                    EXPECT_TRUE(marks.count(i)) << "input " << i << " changes output " << w << "; n " << c.n
                                                << " origin " << c.origin << " levels " << c.levels
                                                << " kernel " << c.kernel;
        }
        // Wanting nothing must mark no input at all.
        if (wanted.empty())
            EXPECT_TRUE(marked.empty());
    }
}

// Tile 0 names kernel 1 directly and tile 1 names ATK 2, the 5/3 ATK dispatched to the main
// header; both have two levels at origin 3, and every built field and every set of needed inputs
// must agree.
TEST(VnMctStages, WaveletBlockOfKernelOneMatchesTheFiveThreeAtk) {
    stage_db db(6);
    db.add(VN_MARKER_ATK, vnu_atk_w5x3(2), -1);
    const std::vector<int> ins{0, 1, 2, 3, 4, 5};
    db.add(VN_MARKER_MCC, mcc(1, {{3, ins, ins, 2, 0, 1, 3}}), 0);
    db.add(VN_MARKER_MCC, mcc(1, {{3, ins, ins, 2, 0, 2, 3}}), 1);
    db.add(VN_MARKER_MCO, mco({1}), 0);
    db.add(VN_MARKER_MCO, mco({1}), 1);
    db.finalize();
    vn_mct_stages a, b;
    db.build(a, 0);
    db.build(b, 1);
    const vn_mct_block& x = *a.first()->blocks[0];
    const vn_mct_block& y = *b.first()->blocks[0];
    EXPECT_FALSE(x.is_null);
    EXPECT_TRUE(x.is_reversible);
    EXPECT_EQ(x.is_reversible, y.is_reversible);
    EXPECT_EQ(x.num_levels, y.num_levels);
    EXPECT_EQ(x.canvas_origin, 3);
    EXPECT_EQ(x.steps, y.steps);
    EXPECT_EQ(x.coefficients, y.coefficients);
    EXPECT_EQ(x.symmetric, y.symmetric);
    EXPECT_EQ(x.symmetric_extension, y.symmetric_extension);
    EXPECT_EQ((std::vector<int>{x.low_first, x.low_last, x.high_first, x.high_last}),
              (std::vector<int>{-1, 1, -2, 2}));
    EXPECT_EQ((std::vector<int>{y.low_first, y.low_last, y.high_first, y.high_last}),
              (std::vector<int>{-1, 1, -2, 2}));
    EXPECT_EQ(x.low_norm, y.low_norm);
    EXPECT_EQ(x.high_norm, y.high_norm);
    const auto outs = outputs_of(db.root.get());
    // For each single wanted output, both blocks must need the same inputs.
    for (int32_t w = 0; w < 6; ++w) {
        vn_mark_needed_components(a.last(), outs.data(), 1, &w);
        vn_mark_needed_components(b.last(), outs.data(), 1, &w);
        EXPECT_EQ(needed_inputs(a.first()), needed_inputs(b.first())) << w;
    }
}

// A one-level 9/7 block is irreversible, with norms 1 and 0.5 over the kernel's low and high gains
// as vnu_kernels reports them, and supports -3..3 and -4..4.
TEST(VnMctStages, IrreversibleWaveletNormalisation) {
    stage_db db(4);
    const std::vector<int> ins{0, 1, 2, 3};
    db.add(VN_MARKER_MCC, mcc(1, {{3, ins, ins, 1, 0, 0, 0}}));
    db.add(VN_MARKER_MCO, mco({1}));
    vn_mct_stages st;
    db.build(st);
    const vn_mct_block& b = *st.first()->blocks[0];
    vnu_kernels k;
    k.configure(VNU_KERNEL_W9X7, false);
    EXPECT_FALSE(b.is_reversible);
    EXPECT_EQ(b.low_norm, 1.0f / k.get_low_gain());
    EXPECT_EQ(b.high_norm, 0.5f / k.get_high_gain());
    EXPECT_EQ((std::vector<int>{b.low_first, b.low_last, b.high_first, b.high_last}),
              (std::vector<int>{-3, 3, -4, 4}));
}

}  // namespace
