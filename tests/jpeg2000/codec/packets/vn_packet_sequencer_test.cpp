// Progression sequencing: the sequencer's packet order, with each packet
// "read" as it is answered, against the independent model of the standard's
// progression loops, over tiles with offsets, sub-sampling, mixed levels,
// precinct sizes and POC progressions.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "jpeg2000/codec/packets/vn_packet_sequencer.h"
#include "jpeg2000/codec/codestream/vnu_messages.h"
#include "support/jpeg2000/vnu_test_progression.h"

namespace {

// References hold (packets + 1) * 2 (even: a loaded record), odd values are
// addresses (passed over), 0 is empty.
int32_t progress_of(uint64_t ref) {
    if (ref & 1)
        return VN_PRECINCT_PASSED_OVER;
    // An even reference divided by 2, minus 1, is the packet count: 6 gives 2.
    return int32_t(ref >> 1) - 1;
}

// Builds the same sequencer layout as the packet reader test, plus the POC records. Its vectors
// are never resized after construction because the sequencer keeps pointers into them.
struct harness {
    std::vector<std::vector<vn_seq_resolution>> res;
    std::vector<std::vector<std::vector<uint64_t>>> refs;
    std::vector<vn_seq_component> comps;
    std::vector<vn_progression> records;
    vn_packet_sequencer seq;

    explicit harness(const vnu_model_tile& t) {
        const size_t nc = t.comps.size();
        res.resize(nc);
        refs.resize(nc);
        comps.resize(nc);
        for (size_t c = 0; c < nc; ++c) {
            const vnu_model_component& k = t.comps[c];
            res[c].resize(size_t(k.levels + 1));
            refs[c].resize(size_t(k.levels + 1));
            for (int r = 0; r <= k.levels; ++r) {
                const vnu_model_resolution m = vnu_model_resolution_of(t, int(c), r);
                vn_seq_resolution& s = res[c][size_t(r)];
                s.prec_rows = int32_t(m.prec_rows);
                s.prec_cols = int32_t(m.prec_cols);
                s.first_prec_row = int32_t(m.prec_y0);
                s.first_prec_col = int32_t(m.prec_x0);
                s.log2_prec_h = k.ppy[size_t(r)];
                s.log2_prec_w = k.ppx[size_t(r)];
                s.halvings_y = s.halvings_x = k.levels - r;
                refs[c][size_t(r)].assign(size_t(m.prec_rows * m.prec_cols), 0);
                s.refs = refs[c][size_t(r)].data();
            }
            comps[c].levels = k.levels;
            comps[c].sub_y = k.sub_y;
            comps[c].sub_x = k.sub_x;
            comps[c].res = res[c].data();
        }
        for (const auto& p : t.pocs)
            records.push_back({p.first_res, p.first_comp, p.end_layer, p.end_res, p.end_comp, p.order});
        vn_packet_sequencer::tile_layout lay;
        lay.comps = comps.data();
        lay.num_comps = int32_t(nc);
        lay.layers = t.layers;
        lay.order = t.order;
        lay.y0 = t.ty0;
        lay.x0 = t.tx0;
        lay.height = t.ty1 - t.ty0;
        lay.width = t.tx1 - t.tx0;
        lay.progress = progress_of;
        // Null is passed when there are no records, so the tile's own order applies.
        seq.initialize(lay, records.empty() ? nullptr : records.data(), int32_t(records.size()));
    }

    // Answers and "reads" packets until the sequencer has none.
    std::vector<vnu_model_packet> walk(size_t bound) {
        std::vector<vnu_model_packet> out;
        int32_t c, r, row, col;
        // The bound ends the walk even if the sequencer never returns null, leaving extra packets
        // visible in the comparison.
        while (out.size() <= bound) {
            uint64_t* ref = seq.next_precinct(c, r, row, col);
            if (!ref)
                break;
            // A zero reference means nothing is read yet, so the layer is 0. Afterwards the
            // reference is set to (n + 2) * 2, which records n + 1 packets: the first packet
            // stores 4, read back as 1.
            const int32_t n = *ref == 0 ? 0 : progress_of(*ref);
            out.push_back({n, r, c, row * res[size_t(c)][size_t(r)].prec_cols + col});
            *ref = uint64_t(n + 2) << 1;
        }
        return out;
    }
};

// Precinct exponent lists are padded to levels + 1 by repeating the last entry, or with 15 when
// empty, so {3} at 2 levels becomes {3, 3, 3}.
vnu_model_component comp(int sub_x, int sub_y, int levels, std::vector<int> ppx, std::vector<int> ppy) {
    vnu_model_component k;
    k.sub_x = sub_x;
    k.sub_y = sub_y;
    k.levels = levels;
    ppx.resize(size_t(levels + 1), ppx.empty() ? 15 : ppx.back());
    ppy.resize(size_t(levels + 1), ppy.empty() ? 15 : ppy.back());
    k.ppx = ppx;
    k.ppy = ppy;
    return k;
}

// Takes an origin and a size; the far corner is origin plus size.
vnu_model_tile tile(int64_t x0, int64_t y0, int64_t w, int64_t h, int layers, int order,
                    std::vector<vnu_model_component> comps, std::vector<vnu_model_poc> pocs = {}) {
    vnu_model_tile t;
    t.tx0 = x0;
    t.ty0 = y0;
    t.tx1 = x0 + w;
    t.ty1 = y0 + h;
    t.layers = layers;
    t.order = order;
    t.comps = std::move(comps);
    t.pocs = std::move(pocs);
    return t;
}

// Prints up to six packets from index from as (layer, resolution, component, precinct) for the
// failure message.
std::string show(const std::vector<vnu_model_packet>& v, size_t from) {
    std::string s;
    for (size_t i = from; i < v.size() && i < from + 6; ++i)
        s += "(" + std::to_string(v[i].layer) + "," + std::to_string(v[i].res) + "," +
             std::to_string(v[i].comp) + "," + std::to_string(v[i].precinct) + ") ";
    return s;
}

TEST(PacketSequencer, OrderEqualsTheModel) {
    const auto grey = [](int levels, std::vector<int> pp) { return comp(1, 1, levels, pp, pp); };
    const std::vector<vnu_model_component> yuv420 = {
        comp(1, 1, 3, {4, 4, 5}, {4, 4, 5}), comp(2, 2, 3, {4, 4, 5}, {4, 4, 5}),
        comp(2, 2, 3, {4, 4, 5}, {4, 4, 5})};
    const std::vector<vnu_model_component> mixed = {
        comp(1, 1, 4, {3, 3, 4}, {3, 4, 4}), comp(1, 1, 2, {3}, {3}), comp(2, 1, 3, {4, 3}, {2, 3})};
    struct row {
        const char* name;
        vnu_model_tile t;
    };
    std::vector<row> rows = {
        {"two layers, one resolution", tile(0, 0, 16, 16, 2, 0, {grey(0, {2})})},
    };
    const char* orders[] = {"LRCP", "RLCP", "RPCL", "PCRL", "CPRL"};
    for (int o = 0; o < 5; ++o) {
        rows.push_back({orders[o], tile(13, 7, 57, 41, 3, o, yuv420)});
        // A large x offset puts the precinct grid far from the origin; mixed components vary in
        // levels, sub-sampling and exponents per direction.
        rows.push_back({orders[o], tile(1000003, 999, 97, 70, 2, o, mixed)});
        rows.push_back({orders[o], tile(0, 0, 64, 64, 4, o, {grey(3, {4, 4, 4, 4})})});
        rows.push_back({orders[o], tile(32, 32, 32, 32, 2, o, {grey(5, {0, 1, 0, 2, 1, 0})})});
        // Steps of 2^47 times sub-sampling on a tiny tile far out.
        rows.push_back({orders[o], tile(4000000000LL, 3999999999LL, 3, 2, 2, o,
                                        {comp(128, 128, 32, {15}, {15}), comp(1, 1, 32, {15}, {15})})});
    }
    // CPRL does not need powers of 2.
    rows.push_back({"CPRL by 3", tile(5, 4, 40, 33, 2, 4, {comp(1, 1, 2, {3}, {3}), comp(3, 3, 2, {3}, {3})})});
    // POC: resolutions 1-2 of layer 0 in RLCP, then nothing.
    rows.push_back({"POC ends", tile(0, 0, 64, 64, 3, 0, {grey(3, {4}), grey(3, {4}), grey(3, {4})},
                                     {{1, 0, 1, 3, 3, 1}})});
    // Record fields run first_res, first_comp, end_layer, end_res, end_comp, order: RLCP over
    // layer 0, then LRCP up to layer 3.
    rows.push_back({"POC RLCP then LRCP", tile(0, 0, 64, 48, 3, 0, yuv420, {{0, 0, 1, 3, 3, 1}, {0, 0, 3, 6, 3, 0}})});
    rows.push_back({"POC CPRL then PCRL", tile(3, 5, 64, 48, 3, 0, yuv420, {{0, 0, 2, 6, 3, 4}, {0, 0, 3, 6, 3, 3}})});
    // Ends beyond the levels and the component count must be clipped, as the model clips them.
    rows.push_back({"POC past the ends", tile(0, 0, 40, 40, 2, 0, {grey(2, {3}), grey(2, {3})},
                                              {{0, 1, 1, 33, 255, 2}, {0, 0, 2, 33, 255, 1}})});

    for (const row& r : rows) {
        const auto expected = vnu_model_progression(r.t);
        EXPECT_FALSE(expected.empty()) << r.name;
        harness h(r.t);
        const auto got = h.walk(expected.size() + 10);
        // diverge is the first index where the orders differ, shown with six packets of each side.
        size_t diverge = 0;
        while (diverge < got.size() && diverge < expected.size() && got[diverge] == expected[diverge])
            ++diverge;
        EXPECT_TRUE(got == expected) << r.name << ": " << got.size() << " vs " << expected.size()
                                     << " packets, first difference at " << diverge << "\n  got      "
                                     << show(got, diverge) << "\n  expected " << show(expected, diverge);
    }
}

TEST(PacketSequencer, PrecinctsObtainedBySeekingArePassedOver) {
    for (int o = 0; o < 5; ++o) {
        const vnu_model_tile t = tile(0, 0, 64, 64, 2, o, {comp(1, 1, 2, {4}, {4}), comp(1, 1, 2, {4}, {4})});
        auto expected = vnu_model_progression(t);
        harness h(t);
        // An odd value makes progress_of answer VN_PRECINCT_PASSED_OVER, so every packet of that
        // precinct drops out of the expected order.
        h.refs[1][2][1] = 2 * 1000 + 1;  // an address: its packets come another way
        std::erase_if(expected, [](const vnu_model_packet& p) { return p.comp == 1 && p.res == 2 && p.precinct == 1; });
        EXPECT_TRUE(h.walk(expected.size() + 10) == expected) << o;
    }
}

TEST(PacketSequencer, LaterRecordsWaitUntilAvailable) {
    const vnu_model_tile t = tile(0, 0, 32, 32, 2, 0, {comp(1, 1, 1, {4}, {4})}, {{0, 0, 1, 2, 1, 0}, {0, 0, 2, 2, 1, 1}});
    const auto expected = vnu_model_progression(t);
    harness h(t);
    // With one record available the walk stops after the first record's packets. Making the second
    // available continues from there, so the two walks together must equal the full order.
    h.seq.set_available_records(1);
    auto first = h.walk(100);
    h.seq.set_available_records(2);
    const auto rest = h.walk(100);
    first.insert(first.end(), rest.begin(), rest.end());
    EXPECT_TRUE(first == expected);
    EXPECT_FALSE(rest.empty());
}

TEST(PacketSequencer, PositionOrdersNeedPowersOf2) {
    for (int o : {2, 3}) {
        // Orders 2 (RPCL) and 3 (PCRL) with sub-sampling 3 must throw vnu_codec_exception while
        // the harness initializes the sequencer.
        const vnu_model_tile t = tile(0, 0, 96, 64, 1, o, {comp(1, 1, 3, {}, {}), comp(3, 3, 3, {}, {})});
        EXPECT_THROW({ harness h(t); }, vnu_codec_exception) << o;
    }
}

}  // namespace
