// MCT, MCC and MCO segments: coefficient arrays in every element type and
// split over series, transform stages with their component ranges, stage
// lists per tile, and every malformed form.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "jpeg2000/codec/params/mct_params.h"
#include "jpeg2000/codec/params/siz_params.h"
#include "jpeg2000/codec/params/vnu_param_clusters.h"
#include "support/jpeg2000/vnu_test_text.h"

namespace {

// Every error text expected from the library begins with this line, so the expected messages are
// built by prefixing it.
const std::string kE = "Vantle Core Error:\n";

// Appends the low n bytes of v in big-endian order, the layout of marker segment fields. For
// example, put(b, 0x8100, 2) appends 0x81 then 0x00.
void put(std::vector<uint8_t>& b, uint64_t v, int n) {
    for (int s = 8 * (n - 1); s >= 0; s -= 8)
        b.push_back(uint8_t(v >> s));
}

// A database over a 64x48 image in four 32x24 tiles with three components.
struct mct_fixture {
    // The constructor gives each fixture its own fresh database, so the cases never share state.
    std::unique_ptr<siz_params> root = std::make_unique<siz_params>();
    // Builds a SIZ body with Rsiz 0x8100, Xsiz 64, Ysiz 48, zero image offsets, 32x24 tiles, zero
    // tile offsets, Csiz 3, and the bytes {7, 1, 1} for each component. It then finalizes the
    // database and links the clusters so that MCT, MCC and MCO can be found by name.
    mct_fixture() {
        std::vector<uint8_t> siz;
        put(siz, 0x8100, 2);
        for (uint32_t v : {64u, 48u, 0u, 0u, 32u, 24u, 0u, 0u})
            put(siz, v, 4);
        put(siz, 3, 2);
        for (int c = 0; c < 3; ++c)
            siz.insert(siz.end(), {7, 1, 1});
        root->dispatch_marker_segment(VN_MARKER_SIZ, int32_t(siz.size()), siz.data(), -1, 0);
        root->finalize(true);
        vnu_link_parameter_clusters(root.get());
    }
    // Tile -1 is the main header. The return value tells whether the segment was claimed; the
    // tests below show that segments in a tile-part after the first are not claimed.
    bool dispatch(uint16_t code, const std::vector<uint8_t>& body, int32_t tile = -1,
                  int32_t tpart = 0) {
        return root->dispatch_marker_segment(code, int32_t(body.size()), body.data(), tile, tpart);
    }
    vnu_params* cluster(const char* name) { return root->find_cluster(name); }
};

// These are the element-type values that the builder shifts into bits 10-11 of Imct.
enum element_type { INT16 = 0, INT32 = 1, SINGLE = 2, DOUBLE = 3 };

// Writes Zmct (2 bytes), then Imct, which packs the type in bits 10-11, the kind in bits 8-9 and
// the index in the low byte. Ymct is written only when z is 0, followed by each element. For
// example, z 0, kind 1, INT16, index 1 gives Imct 0x0101 and 6 header bytes before 2 bytes per
// element.
std::vector<uint8_t> mct(int z, int kind, element_type type, int index, int y,
                         const std::vector<double>& values) {
    std::vector<uint8_t> b;
    put(b, uint32_t(z), 2);
    put(b, uint32_t((type << 10) | (kind << 8) | index), 2);
    if (z == 0)
        put(b, uint32_t(y), 2);
    for (double v : values) {
        switch (type) {
        case INT16: put(b, uint16_t(int16_t(v)), 2); break;
        case INT32: put(b, uint32_t(int32_t(v)), 4); break;
        // Floating-point elements are written as their bit patterns, copied with memcpy and then
        // stored big-endian like the integer fields.
        case SINGLE: {
            float f = float(v);
            uint32_t bits;
            std::memcpy(&bits, &f, 4);
            put(b, bits, 4);
            break;
        }
        case DOUBLE: {
            uint64_t bits;
            std::memcpy(&bits, &v, 8);
            put(b, bits, 8);
            break;
        }
        }
    }
    return b;
}

// Reads field 0 of records 0, 1, 2 and so on until get fails, so the length of the result equals
// the number of records.
std::vector<float> records(vnu_params* p, const char* name) {
    std::vector<float> out;
    float f;
    for (int32_t r = 0; p->get(name, r, 0, f, false, false); ++r)
        out.push_back(f);
    return out;
}

TEST(MctParams, MatrixOfSixteenElementsLandsInItsInstance) {
    mct_fixture db;
    std::vector<double> m(16);
    for (int i = 0; i < 16; ++i)
        m[size_t(i)] = i - 8;
    // The values are -8 to 7 as 16-bit elements, so the body is 6 header bytes plus 16 x 2 = 32
    // bytes.
    const auto body = mct(0, 1, INT16, 1, 0, m);
    ASSERT_EQ(body.size(), 6u + 32u);
    ASSERT_TRUE(db.dispatch(VN_MARKER_MCT, body));
    db.root->finalize_all(-1, true);
    vnu_params* inst = db.cluster("MCT")->get_object(-1, -1, 1, true);
    ASSERT_NE(inst, nullptr);
    EXPECT_EQ(inst->get_instance_idx(), 1);
    int32_t size = 0;
    ASSERT_TRUE(inst->get("Mmatrix_size", 0, 0, size));
    EXPECT_EQ(size, 16);
    EXPECT_EQ(records(inst, "Mmatrix_coeffs"), std::vector<float>(m.begin(), m.end()));
}

TEST(MctParams, EveryElementTypeAndSeriesSplitGiveTheSameRecords) {
    // The values -32768 and 32767 fit exactly even in 16-bit elements, so every type must give the
    // same floats.
    const std::vector<double> values = {1, -2, 3, -4, 5, 6, -32768, 32767};
    const std::vector<float> expected(values.begin(), values.end());
    for (int kind : {0, 1, 2}) {
        const char* coeffs = kind == 0 ? "Mtriang_coeffs" : kind == 1 ? "Mmatrix_coeffs" : "Mvector_coeffs";
        const char* size = kind == 0 ? "Mtriang_size" : kind == 1 ? "Mmatrix_size" : "Mvector_size";
        for (element_type type : {INT16, INT32, SINGLE, DOUBLE})
            for (int parts : {1, 2, 3}) {
                mct_fixture db;
                // Tile 2's first tile-part carries it.
                const size_t per = (values.size() + size_t(parts) - 1) / size_t(parts);
                for (int z = 0; z < parts; ++z) {
                    std::vector<double> part(values.begin() + long(per * size_t(z)),
                                             values.begin() + long(std::min(values.size(), per * size_t(z + 1))));
                    ASSERT_TRUE(db.dispatch(VN_MARKER_MCT, mct(z, kind, type, 7, parts - 1, part), 2));
                }
                // The series is read for tile 2 only, so that tile is finalized before the
                // instance is read.
                db.root->finalize_all(2, true);
                vnu_params* inst = db.cluster("MCT")->get_object(2, -1, 7, true);
                ASSERT_EQ(inst->get_tile_idx(), 2);
                int32_t n = 0;
                ASSERT_TRUE(inst->get(size, 0, 0, n));
                EXPECT_EQ(n, 8);
                EXPECT_EQ(records(inst, coeffs), expected) << kind << " " << type << " " << parts;
            }
    }
}

TEST(MctParams, SeriesOrderAndCompletenessAreChecked) {
    const std::string repeat =
        "Encountered repeat or out-of-range `Zmct' field while parsing an MCT marker segment.  The "
        "`Zmct' field is used to enumerate marker segments which belong to a common series, but "
        "the value encountered is inconsistent with the rest of the series.  This is a malformed "
        "codestream.";
    const std::string out_of_order =
        "Encountered out-of-order `Zmct' field while parsing MCT marker segments belonging to a "
        "series.  While this is not strictly illegal, it makes no sense for a content creator to "
        "write MCT marker segments out of order.  Vantle does not currently support reordering "
        "of these optional Part-2 marker segments.";
    const std::string incomplete =
        "Failed to read all MCT marker segments in a series associated with a given `Imct' index "
        "within a main or initial tile-part header.  Codestream is not correctly constructed.";
    struct series_case {
        const char* name;
        std::vector<std::vector<uint8_t>> segments;
        std::string text;
    };
    // The last case shows that series are kept per array kind. A triangular series of two segments
    // can enclose a one-segment matrix series with the same index and still complete.
    const series_case cases[] = {
        {"out of order", {mct(0, 1, INT16, 1, 2, {1}), mct(2, 1, INT16, 1, 0, {1})}, out_of_order},
        {"zero repeated", {mct(0, 1, INT16, 1, 1, {1}), mct(0, 1, INT16, 1, 1, {1})}, repeat},
        {"beyond the last", {mct(0, 1, INT16, 1, 0, {1}), mct(1, 1, INT16, 1, 0, {1})}, repeat},
        {"no first segment", {mct(1, 1, INT16, 1, 0, {1})}, repeat},
        {"second never comes", {mct(0, 1, INT16, 1, 1, {1})}, incomplete},
        {"other kinds have their own series",
         {mct(0, 0, INT16, 1, 1, {1}), mct(0, 1, INT16, 1, 0, {1}), mct(1, 0, INT16, 1, 0, {1})},
         "<no error>"},
    };
    for (const auto& c : cases) {
        mct_fixture db;
        EXPECT_EQ(vnu_error_text([&] {
                      for (const auto& s : c.segments)
                          db.dispatch(VN_MARKER_MCT, s);
                      // An incomplete series is reported only when finalizing, so finalize_all
                      // runs inside the captured call.
                      db.root->finalize_all(-1, true);
                  }),
                  c.text == "<no error>" ? c.text : kE + c.text)
            << c.name;
    }
}

TEST(MctParams, MalformedArraysAreRefused) {
    // Seven bytes of 16-bit elements: three are read, one byte is left.
    mct_fixture db;
    auto odd = mct(0, 1, INT16, 1, 0, {1, 2, 3});
    // The body is 6 + 6 + 1 = 13 bytes. Three elements are read and one byte is left, but the size
    // recorded afterwards is still 3.
    odd.push_back(9);
    EXPECT_EQ(vnu_error_text([&] { db.dispatch(VN_MARKER_MCT, odd); }),
              kE + "Malformed MCT marker segment encountered. The final 1 bytes were not consumed!");
    int32_t n = 0;
    ASSERT_TRUE(db.cluster("MCT")->get_object(-1, -1, 1, true)->get("Mmatrix_size", 0, 0, n));
    EXPECT_EQ(n, 3);

    const std::string non_finite = kE + "Malformed MCT marker segment encountered.  Array elements "
                                        "must be finite numbers within the range of "
                                        "single-precision floats.";
    for (element_type type : {SINGLE, DOUBLE})
        for (double bad : {std::nan(""), double(INFINITY), -double(INFINITY)}) {
            mct_fixture d;
            EXPECT_EQ(vnu_error_text([&] { d.dispatch(VN_MARKER_MCT, mct(0, 2, type, 4, 0, {1, bad})); }),
                      non_finite);
        }
    mct_fixture beyond;
    // 1e39 is finite as a double but exceeds the largest single-precision float, so it is refused
    // as well.
    EXPECT_EQ(vnu_error_text([&] { beyond.dispatch(VN_MARKER_MCT, mct(0, 2, DOUBLE, 4, 0, {1e39})); }),
              non_finite);

    // Truncation: without the index the segment is not claimed, without
    // Ymct it is too small, and a partial element is left over.
    const auto body = mct(0, 1, INT32, 3, 0, {70000, -70000});
    // The body is 6 + 2 x 4 = 14 bytes, and prefixes of length 0 to 14 plus one extra byte are
    // tried. Under 4 bytes the segment is not claimed, and 4 or 5 bytes lack Ymct. From 6 bytes
    // on, any remainder mod 4 is reported; for example, length 13 leaves 3 bytes and length 15
    // leaves 1.
    for (size_t len = 0; len <= body.size() + 1; ++len) {
        std::vector<uint8_t> part(body.begin(), body.begin() + long(std::min(len, body.size())));
        if (len > body.size())
            part.push_back(0);
        mct_fixture d;
        bool claimed = false;
        const std::string text = vnu_error_text([&] { claimed = d.dispatch(VN_MARKER_MCT, part); });
        std::string expected = "<no error>";
        if (len >= 4 && len < 6)
            expected = kE + "Malformed MCT marker segment encountered.  Marker segment is too small.";
        else if (len >= 6 && (len - 6) % 4 != 0)
            expected = kE + "Malformed MCT marker segment encountered. The final " +
                       std::to_string((len - 6) % 4) + " bytes were not consumed!";
        EXPECT_EQ(text, expected) << len;
        if (len < 4)
            EXPECT_FALSE(claimed) << len;
    }

    // Not claimed: index 0 and array kind 3; not read in later tile-parts.
    mct_fixture d;
    // Index 0, array kind 3 and tile 1's second tile-part each make dispatch return false.
    EXPECT_FALSE(d.dispatch(VN_MARKER_MCT, mct(0, 1, INT16, 0, 0, {1})));
    EXPECT_FALSE(d.dispatch(VN_MARKER_MCT, mct(0, 3, INT16, 1, 0, {1})));
    EXPECT_FALSE(d.dispatch(VN_MARKER_MCT, mct(0, 1, INT16, 1, 0, {1}), 1, 1));
}

// Describes one component collection. kind is written as the collection type byte, t0 to t2 are
// written after the two lists, origin is written only for kind 3, and wide sets bit 15 of each
// count and makes each index 2 bytes.
struct collection {
    uint8_t kind;
    std::vector<int> in, out;
    uint8_t t0, t1, t2;
    uint32_t origin = 0;
    bool wide = false;
};

// Writes Zmcc (2 bytes), the index (1 byte), Ymcc (2 bytes) and the collection count (2 bytes),
// followed by each collection.
std::vector<uint8_t> mcc(int index, const std::vector<collection>& cols, int z = 0, int y = 0) {
    std::vector<uint8_t> b;
    put(b, uint32_t(z), 2);
    put(b, uint32_t(index), 1);
    put(b, uint32_t(y), 2);
    put(b, cols.size(), 2);
    for (const auto& c : cols) {
        b.push_back(c.kind);
        for (const auto* list : {&c.in, &c.out}) {
            put(b, list->size() | (c.wide ? 0x8000u : 0u), 2);
            for (int i : *list)
                put(b, uint32_t(i), c.wide ? 2 : 1);
        }
        b.insert(b.end(), {c.t0, c.t1, c.t2});
        if (c.kind == 3)
            put(b, c.origin, 4);
    }
    return b;
}

// Reads fields 0 to fields-1 of each record until field 0 is missing. A missing later field is
// reported as a failed expectation.
std::vector<std::vector<int32_t>> pairs(vnu_params* p, const char* name, int fields = 2) {
    std::vector<std::vector<int32_t>> out;
    int32_t v;
    for (int32_t r = 0; p->get(name, r, 0, v, false, false); ++r) {
        std::vector<int32_t> rec{v};
        for (int f = 1; f < fields; ++f) {
            EXPECT_TRUE(p->get(name, r, f, v, false, false));
            rec.push_back(v);
        }
        out.push_back(rec);
    }
    return out;
}

TEST(MccParams, CollectionsBecomeRangesBlocksAndTransforms) {
    mct_fixture db;
    ASSERT_TRUE(db.dispatch(VN_MARKER_MCC,
                            mcc(1, {{1, {0, 1, 2, 5}, {3, 4, 5, 6}, 0, 4, 1},
                                    {1, {1, 2, 3}, {0, 1}, 1, 0, 3, 0, true},
                                    {3, {7}, {9}, 5, 0, 2, 0xFFFFFFFF}})));
    vnu_params* inst = db.cluster("MCC")->get_object(-1, -1, 1, true);
    ASSERT_NE(inst, nullptr);
    using recs = std::vector<std::vector<int32_t>>;
    // Runs of consecutive indices collapse into ranges: inputs {0,1,2,5} become {0,2} and {5,5}.
    // The 2-byte indices of the second collection give the same ranges.
    EXPECT_EQ(pairs(inst, "Mstage_inputs"), (recs{{0, 2}, {5, 5}, {1, 3}, {7, 7}}));
    EXPECT_EQ(pairs(inst, "Mstage_outputs"), (recs{{3, 6}, {0, 1}, {9, 9}}));
    // Each record holds the number of inputs and outputs of one collection, for example 4 and 4
    // for the first.
    EXPECT_EQ(pairs(inst, "Mstage_collections"), (recs{{4, 4}, {3, 2}, {1, 1}}));
    // Each record holds a transform code (9 for kind 1, 3 for kind 3), then t2, t1, t0 and the
    // origin read as a signed value, so 0xFFFFFFFF becomes -1.
    EXPECT_EQ(pairs(inst, "Mstage_xforms", 5),
              (recs{{9, 1, 4, 0, 0}, {9, 3, 0, 1, 0}, {3, 2, 0, 5, -1}}));

    mct_fixture two;
    ASSERT_TRUE(two.dispatch(VN_MARKER_MCC,
                             mcc(1, {{1, {0, 1, 2}, {0, 1, 2}, 0, 4, 1}, {1, {3}, {3}, 1, 0, 3}})));
    vnu_text_sink line;
    two.cluster("MCC")->get_object(-1, -1, 1, true)->textualize_attributes(line);
    EXPECT_NE(line.text.find("Mstage_xforms:I1={MATRIX,1,4,0,0},{MATRIX,3,0,1,0}\n"),
              std::string::npos)
        << line.text;
}

TEST(MccParams, MalformedStagesAreRefused) {
    const std::string invalid = kE + "Malformed MCC marker segment encountered.  Invalid component "
                                     "collection dimensions, transform type or number of DWT levels.";
    const std::string split = kE +
        "Encountered MCC (Multi-component transform Component Collection) information which has "
        "been split across multiple marker segments.  While this is not illegal, Vantle does not "
        "currently support such massive multi-component transform descriptions.  Try to persuade "
        "the content creator to use separate MCC indices for separate transform stages.";
    struct bad_case {
        const char* name;
        std::vector<uint8_t> body;
        std::string text;
    };
    // A kind 0 collection with 3 inputs and 2 outputs is refused, while kind 1 accepts the same
    // counts. t0 is accepted up to 32 for kind 3, and any non-zero Zmcc or Ymcc is refused.
    const bad_case cases[] = {
        {"33 DWT levels", mcc(2, {{3, {0}, {0}, 33, 0, 0}}), invalid},
        {"DEP with 3 in and 2 out", mcc(2, {{0, {0, 1, 2}, {0, 1}, 0, 0, 1}}), invalid},
        {"unknown kind", mcc(2, {{2, {0}, {0}, 0, 0, 1}}), invalid},
        {"no inputs", mcc(2, {{1, {}, {0}, 0, 0, 1}}), invalid},
        {"MATRIX with 3 in and 2 out", mcc(2, {{1, {0, 1, 2}, {0, 1}, 0, 0, 1}}), "<no error>"},
        {"32 DWT levels", mcc(2, {{3, {0}, {0}, 32, 0, 0}}), "<no error>"},
        {"Zmcc 1", mcc(2, {{1, {0}, {0}, 0, 0, 1}}, 1), split},
        {"Ymcc 1", mcc(2, {{1, {0}, {0}, 0, 0, 1}}, 0, 1), split},
        {"index 16384", mcc(2, {{1, {16383, 16384}, {0, 1}, 0, 0, 1, 0, true}}),
         kE + "Malformed MCC marker segment encountered.  Component indices must lie in the range 0 "
              "to 16383."},
        {"index 16383", mcc(2, {{1, {16383}, {0}, 0, 0, 1, 0, true}}), "<no error>"},
    };
    for (const auto& c : cases) {
        mct_fixture db;
        EXPECT_EQ(vnu_error_text([&] { db.dispatch(VN_MARKER_MCC, c.body); }), c.text) << c.name;
    }
    // The body is 7 header bytes, then 12 for the first collection and 14 for the kind 3
    // collection with its origin, 33 bytes in all.
    const auto body = mcc(5, {{1, {0, 1}, {0, 1}, 1, 2, 3}, {3, {2}, {2}, 2, 0, 1, 7}});
    for (size_t len = 0; len <= body.size() + 1; ++len) {
        std::vector<uint8_t> part(body.begin(), body.begin() + long(std::min(len, body.size())));
        if (len > body.size())
            part.push_back(0);
        mct_fixture db;
        bool claimed = false;
        const std::string text = vnu_error_text([&] { claimed = db.dispatch(VN_MARKER_MCC, part); });
        // Fewer than 3 bytes cannot hold Zmcc and the index, so the segment is not claimed. Any
        // other short prefix is reported as too small.
        if (len < 3)
            EXPECT_FALSE(claimed) << len;
        else if (len < body.size())
            EXPECT_EQ(text, kE + "Malformed MCC marker segment encountered.  Marker segment is too small.") << len;
        else if (len == body.size())
            EXPECT_EQ(text, "<no error>");
        else
            EXPECT_EQ(text, kE + "Malformed MCC marker segment encountered. The final 1 bytes were not consumed!");
    }
}

TEST(McoParams, StageListsPerTileFallBackToTheMainHeader) {
    mct_fixture db;
    // The body is a stage count followed by one index byte per stage: here 2 stages, 1 then 0, in
    // the main header.
    ASSERT_TRUE(db.dispatch(VN_MARKER_MCO, {0x02, 0x01, 0x00}));
    ASSERT_TRUE(db.dispatch(VN_MARKER_MCO, {0x01, 0x07}, 3));
    EXPECT_FALSE(db.dispatch(VN_MARKER_MCO, {0x01, 0x08}, 2, 1));
    vnu_params* mco = db.cluster("MCO");
    int32_t v = 0;
    ASSERT_TRUE(mco->get("Mnum_stages", 0, 0, v));
    EXPECT_EQ(v, 2);
    ASSERT_TRUE(mco->get("Mstages", 0, 0, v));
    EXPECT_EQ(v, 1);
    ASSERT_TRUE(mco->get("Mstages", 1, 0, v));
    EXPECT_EQ(v, 0);
    // Tile 1 has no MCO of its own, so get_object falls back to the main header's 2 stages.
    ASSERT_TRUE(mco->get_object(1, -1, 0, true)->get("Mnum_stages", 0, 0, v));
    EXPECT_EQ(v, 2);
    ASSERT_TRUE(mco->get_object(3, -1, 0, true)->get("Mnum_stages", 0, 0, v));
    EXPECT_EQ(v, 1);
    // The later tile-part's segment was not taken.
    ASSERT_TRUE(mco->get_object(2, -1, 0, true)->get("Mnum_stages", 0, 0, v));
    EXPECT_EQ(v, 2);

    struct bad_case {
        std::vector<uint8_t> body;
        std::string text;
    };
    // The bad cases are an empty body, a count of 2 with one index, and a count of 1 with a
    // trailing byte.
    const bad_case cases[] = {
        {{}, "Malformed MCO marker segment encountered. Marker segment is too small."},
        {{0x02, 0x01}, "Malformed MCO marker segment encountered. Marker segment is too small."},
        {{0x01, 0x01, 0x00}, "Malformed MCO marker segment encountered. The final 1 bytes were not consumed!"},
    };
    for (const auto& c : cases) {
        mct_fixture d;
        EXPECT_EQ(vnu_error_text([&] { d.dispatch(VN_MARKER_MCO, c.body); }), kE + c.text);
    }
    const std::vector<uint8_t> body = {0x03, 0x02, 0x01, 0x00};
    // Every proper prefix of a 3-stage list, including the empty one, is reported as too small.
    for (size_t n = 0; n < body.size(); ++n) {
        mct_fixture d;
        std::vector<uint8_t> part(body.begin(), body.begin() + long(n));
        EXPECT_EQ(vnu_error_text([&] { d.dispatch(VN_MARKER_MCO, part); }),
                  kE + "Malformed MCO marker segment encountered. Marker segment is too small.")
            << n;
    }
}

// How a JP2 reader checks a code-stream's multi-component transform for JP2
// compatibility: walk the main header and every tile.
TEST(McoParams, TransformDescriptionCanBeWalkedTileByTile) {
    mct_fixture db;
    ASSERT_TRUE(db.dispatch(VN_MARKER_MCC, mcc(1, {{1, {0, 1, 2}, {0, 1, 2}, 0, 0, 1}})));
    ASSERT_TRUE(db.dispatch(VN_MARKER_MCO, {0x01, 0x01}));
    ASSERT_TRUE(db.dispatch(VN_MARKER_MCC, mcc(4, {{1, {0}, {0}, 1, 0, 2}}), 2));
    std::vector<std::string> seen;
    vnu_params* mcc_head = db.cluster("MCC");
    vnu_params* mco_head = db.cluster("MCO");
    // Index -1 is the main header and 0 upward are the tiles. find_object gives only objects
    // written for that header, so tile 2 sees its own MCC but no MCO, and its stage count stays
    // -1.
    for (int32_t t = -1; t < mco_head->get_num_tiles(); ++t) {
        int32_t stages = -1;
        if (vnu_params* mco = mco_head->find_object(t, -1))
            mco->get("Mnum_stages", 0, 0, stages, false);
        // Visits each MCC instance written for header t, skipping instances that have no
        // Mstage_xforms record.
        for (vnu_params* m = mcc_head->find_object(t, -1); m; m = m->get_next_instance()) {
            int32_t kind, rev;
            if (!m->get("Mstage_xforms", 0, 0, kind, false))
                continue;
            m->get("Mstage_xforms", 0, 3, rev, false);
            seen.push_back(std::to_string(t) + ":" + std::to_string(m->get_instance_idx()) + ":" +
                           std::to_string(kind) + ":" + std::to_string(rev) + ":" +
                           std::to_string(stages));
        }
    }
    // Each entry is header, instance, field 0, field 3 and stage count. "2:4:9:1:-1" is tile 2's
    // MCC 4 with t0 = 1 and no MCO.
    EXPECT_EQ(seen, (std::vector<std::string>{"-1:1:9:0:1", "2:4:9:1:-1"}));
}

}  // namespace
