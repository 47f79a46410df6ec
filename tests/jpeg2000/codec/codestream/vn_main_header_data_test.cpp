// Data the main header and tile-part headers keep for later: packed packet
// headers (PPM) replayed per tile-part, tile-part addresses from TLM, and
// precinct addresses from PLT, on conformance streams, on streams the peer
// encoders make with those markers, and on small hand-made segments.
#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "jpeg2000/codec/codestream/vn_buffer_server.h"
#include "jpeg2000/codec/codestream/vn_compressed_input.h"
#include "jpeg2000/codec/codestream/vn_packed_header_store.h"
#include "jpeg2000/codec/packets/vn_packet_length_store.h"
#include "jpeg2000/codec/codestream/vn_tlm_store.h"
#include "jpeg2000/codec/codestream/vnu_codestream.h"
#include "support/jpeg2000/vnu_input_fixtures.h"
#include "support/jpeg2000/vnu_test_header.h"
#include "support/jpeg2000/vnu_test_source.h"
#include "support/jpeg2000/vnu_test_text.h"

namespace {

constexpr uint32_t kSeq = VNU_SOURCE_CAP_SEQUENTIAL;
constexpr uint32_t kSeek = VNU_SOURCE_CAP_SEQUENTIAL | VNU_SOURCE_CAP_SEEKABLE;
constexpr uint32_t kMem = kSeek | VNU_SOURCE_CAP_IN_MEMORY;

// Owns a buffer server made with new and releases it through detach rather than delete. Every
// store in the tests below is destroyed in an inner scope before the closing checks on this
// server.
struct server_ref {
    vn_buffer_server* server = new vn_buffer_server();
    ~server_ref() { server->detach(); }
};

// Reads one byte at a time until get reports false, so the result is everything the input still
// has from where it stands.
std::vector<uint8_t> drain(vn_input& in) {
    std::vector<uint8_t> out;
    uint8_t b;
    while (in.get(b))
        out.push_back(b);
    return out;
}

// Reads n bytes as a big-endian number; for example {0x01, 0x02} with n = 2 gives 258.
uint32_t be(const uint8_t* p, int n) {
    uint32_t v = 0;
    for (int i = 0; i < n; ++i)
        v = (v << 8) | p[i];
    return v;
}

// One tile-part as the test reads it, independently of the codec.
struct tile_part {
    int64_t sot = 0;
    int32_t tile = 0;
    int64_t psot = 0;
    std::vector<vnu_test_segment> header;
    int64_t body = 0;
    int64_t body_length = 0;
};

// Walks tile-parts from the first SOT (0xFF90) while at least 12 bytes remain. The tile number is
// the 2 bytes at +4 and Psot the 4 bytes at +6, and the header segments start at +12.
std::vector<tile_part> walk_tile_parts(const std::vector<uint8_t>& b, int64_t first_sot) {
    std::vector<tile_part> parts;
    int64_t at = first_sot;
    while (at + 12 <= int64_t(b.size()) && be(&b[size_t(at)], 2) == 0xFF90) {
        tile_part tp;
        tp.sot = at;
        tp.tile = int32_t(be(&b[size_t(at) + 4], 2));
        tp.psot = be(&b[size_t(at) + 6], 4);
        int64_t p = at + 12;
        // Collects header segments up to SOD (0xFF93). A segment's length counts its own 2 length
        // bytes, so a length of 5 gives a body of 3 bytes, from p + 4 to p + 7.
        while (p + 2 <= int64_t(b.size()) && be(&b[size_t(p)], 2) != 0xFF93) {
            const uint32_t len = be(&b[size_t(p) + 2], 2);
            vnu_test_segment s;
            s.code = uint16_t(be(&b[size_t(p)], 2));
            s.body.assign(b.begin() + p + 4, b.begin() + p + 2 + len);
            tp.header.push_back(std::move(s));
            p += 2 + len;
        }
        // The body starts just after the 2-byte SOD marker.
        tp.body = p + 2;
        // A Psot of 0 means the tile-part runs to the end of the data, less the final 2-byte
        // marker. Nothing can follow it, so the walk stops there.
        const int64_t end = tp.psot ? at + tp.psot : int64_t(b.size()) - 2;
        tp.body_length = end - tp.body;
        parts.push_back(std::move(tp));
        if (!tp.psot)
            break;
        at = end;
    }
    return parts;
}

// The source is declared before the code-stream, so it exists when create takes its address in the
// constructor body.
struct opened {
    vnu_test_source source;
    vnu_codestream cs;
    opened(std::vector<uint8_t> bytes, uint32_t flags) : source(std::move(bytes), flags, 0) {
        cs.create(&source);
    }
    ~opened() { cs.destroy(); }
};

// ---------------------------------------------------------------------------
// PPM

TEST(vn_packed_header_store, conformance_tile_parts_get_their_nppm_bytes) {
    struct ppm_case {
        const char* name;
        size_t segments;  // PPM segments; 0: not checked
    };
    const ppm_case cases[] = {{"p1_03.j2k", 0}, {"p1_05.j2k", 225}, {"g3_colr.j2c", 214}};
    for (const ppm_case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = vnu_conformance_stream(c.name);
        if (path.empty())
            GTEST_SKIP() << c.name << " missing";
        const std::vector<uint8_t> bytes = vnu_read_file_bytes(path);
        // The packed headers in index order, read by the test itself.
        std::map<int, std::vector<uint8_t>> by_index;
        // Keys the PPM (0xFF60) bodies by their first byte, the Zppm index. The map then gives
        // index order whatever the order in the file.
        for (const vnu_test_segment& s : vnu_split_codestream(bytes.data(), bytes.size()).main)
            if (s.code == 0xFF60)
                by_index[s.body[0]].assign(s.body.begin() + 1, s.body.end());
        if (c.segments)
            EXPECT_EQ(by_index.size(), c.segments);
        std::vector<uint8_t> all;
        for (auto& [i, v] : by_index)
            all.insert(all.end(), v.begin(), v.end());
        std::vector<std::vector<uint8_t>> expected;
        // The joined data is a run of 4-byte Nppm counts, each followed by that many bytes, one
        // per tile-part. For example 00 00 00 02 'a' 'b' yields the entry {'a', 'b'}.
        for (size_t p = 0; p + 4 <= all.size();) {
            const size_t n = be(&all[p], 4);
            expected.emplace_back(all.begin() + long(p) + 4, all.begin() + long(p + 4 + n));
            p += 4 + n;
        }
        // Both a sequential source and an in-memory one must replay the same bytes.
        for (uint32_t flags : {kSeq, kMem}) {
            opened o(bytes, flags);
            // The test's own walk finds one tile-part per Nppm entry.
            const std::vector<tile_part> parts = walk_tile_parts(bytes, o.cs.get_first_sot_address());
            ASSERT_EQ(parts.size(), expected.size());
            vn_packed_header_store* ppm = o.cs.get_ppm_store();
            ASSERT_NE(ppm, nullptr);
            // Each transfer hands the next tile-part's bytes, in stream order, to a fresh
            // packed-header input.
            for (size_t i = 0; i < expected.size(); ++i) {
                vn_pph_input pph(o.cs.get_buffer_server());
                ppm->transfer_tpart(pph);
                ASSERT_EQ(drain(pph), expected[i]) << "tile-part " << i;
            }
            EXPECT_TRUE(ppm->empty());
            EXPECT_EQ(o.cs.get_tlm_store(), nullptr);  // dropped beside PPM data
        }
    }
}

std::vector<uint8_t> seg_body(int index, std::vector<uint8_t> rest) {
    rest.insert(rest.begin(), uint8_t(index));
    return rest;
}

TEST(vn_packed_header_store, hand_made_segments) {
    server_ref s;
    {  // indices 1, 0 replay as 0, 1
        vn_packed_header_store st(s.server);
        // Index 1 is added before index 0, yet its 'c' comes out second.
        const auto one = seg_body(1, {0, 0, 0, 1, 'c'});
        const auto zero = seg_body(0, {0, 0, 0, 2, 'a', 'b'});
        st.add_segment(0xFF60, one.data(), int32_t(one.size()));
        st.add_segment(0xFF60, zero.data(), int32_t(zero.size()));
        vn_pph_input a(s.server), b(s.server);
        st.transfer_tpart(a);
        st.transfer_tpart(b);
        EXPECT_EQ(drain(a), (std::vector<uint8_t>{'a', 'b'}));
        EXPECT_EQ(drain(b), (std::vector<uint8_t>{'c'}));
        // A third tile-part finds no count left and raises the codec's error.
        EXPECT_NE(vnu_error_text([&] { vn_pph_input c(s.server); st.transfer_tpart(c); })
                      .find("Insufficient packet header data in PPM marker segments!"),
                  std::string::npos);
    }
    {  // equal indices
        vn_packed_header_store st(s.server);
        // A count of 0 is accepted; only a second segment with the same index 0 fails.
        const auto z = seg_body(0, {0, 0, 0, 0});
        st.add_segment(0xFF60, z.data(), int32_t(z.size()));
        EXPECT_NE(vnu_error_text([&] { st.add_segment(0xFF60, z.data(), int32_t(z.size())); })
                      .find("identical Zppt/Zppm indices"),
                  std::string::npos);
    }
    // Nppm of the second tile-part starts 3 bytes before the end of its segment.
    const auto first = seg_body(0, {0, 0, 0, 1, 'x', 0, 0, 0});
    const auto second = seg_body(1, {1, 'y'});
    for (bool skip : {false, true}) {
        vn_packed_header_store st(s.server);
        st.add_segment(0xFF60, first.data(), int32_t(first.size()));
        st.add_segment(0xFF60, second.data(), int32_t(second.size()));
        vn_pph_input a(s.server);
        st.transfer_tpart(a);
        EXPECT_EQ(drain(a), (std::vector<uint8_t>{'x'}));
        if (skip) {
            st.skip_tpart();  // the count may straddle segments when skipping
            EXPECT_TRUE(st.empty());
        } else {
            EXPECT_NE(vnu_error_text([&] { vn_pph_input b(s.server); st.transfer_tpart(b); })
                          .find("4-byte Nppm values may not straddle"),
                      std::string::npos);
        }
    }
    {  // a count beyond the data
        vn_packed_header_store st(s.server);
        // A count of 9 with only 2 bytes behind it.
        const auto z = seg_body(0, {0, 0, 0, 9, 1, 2});
        st.add_segment(0xFF60, z.data(), int32_t(z.size()));
        EXPECT_NE(vnu_error_text([&] { vn_pph_input b(s.server); st.transfer_tpart(b); })
                      .find("Nppm values must be incorrect"),
                  std::string::npos);
    }
    // Once all the stores are gone, the server keeps no structure bytes.
    EXPECT_EQ(s.server->get_structure_bytes(), 0);
}

// ---------------------------------------------------------------------------
// TLM

TEST(vn_tlm_store, address_lists_equal_a_psot_walk) {
    // The fixture comes first because its path is reused below for the sequential check.
    std::vector<std::string> paths = {vnu_input_fixture("tlm.j2k")};
    for (const char* n : {"p0_05.j2k", "p1_04.j2k", "p0_03.j2k", "p0_15.j2k"})
        paths.push_back(vnu_conformance_stream(n));
    int checked = 0;
    for (const std::string& path : paths) {
        if (path.empty())
            continue;
        SCOPED_TRACE(path);
        const std::vector<uint8_t> bytes = vnu_read_file_bytes(path);
        // Only seekable and in-memory sources are tried; a sequential one keeps no TLM store at
        // all.
        for (uint32_t flags : {kSeek, kMem}) {
            opened o(bytes, flags);
            vn_tlm_store* tlm = o.cs.get_tlm_store();
            ASSERT_NE(tlm, nullptr);
            EXPECT_TRUE(tlm->is_complete());
            // Maps each tile to its SOT addresses in stream order, taken from the Psot walk.
            std::map<int32_t, std::vector<int64_t>> walk;
            for (const tile_part& tp : walk_tile_parts(bytes, o.cs.get_first_sot_address()))
                walk[tp.tile].push_back(tp.sot);
            const vnu_point n = o.cs.get_num_tiles();
            // Covers every tile, including any without tile-parts. Those compare an empty list
            // against the empty entry that operator[] creates.
            for (int32_t t = 0; t < n.y * n.x; ++t)
                EXPECT_EQ(tlm->addresses(t), walk[t]) << "tile " << t;
        }
        ++checked;
    }
    EXPECT_GE(checked, 1);
    // Sequential sources keep no TLM data.
    if (!paths[0].empty()) {
        opened o(vnu_read_file_bytes(paths[0]), kSeq);
        EXPECT_EQ(o.cs.get_tlm_store(), nullptr);
    }
}

TEST(vn_tlm_store, hand_made_segments) {
    server_ref s;
    // Stlm 0x60: 2-byte tile numbers and 4-byte lengths, 6 bytes a record.
    const std::vector<uint8_t> two = {0, 0x60, 0, 1, 0, 0, 0, 100, 0, 0, 0, 0, 0, 50};
    {
        vn_tlm_store st(s.server);
        // Record 1 is tile 1 with length 100, and record 2 is tile 0 with length 50. With the
        // first SOT at 1000, tile 1 starts at 1000 and tile 0 at 1000 + 100 = 1100.
        st.add_segment(two.data(), 14);
        st.build(1000, 2);
        EXPECT_EQ(st.addresses(1), (std::vector<int64_t>{1000}));
        EXPECT_EQ(st.addresses(0), (std::vector<int64_t>{1100}));
    }
    {
        vn_tlm_store st(s.server);
        // With 13 bytes the last 6-byte record is cut short.
        st.add_segment(two.data(), 13);
        EXPECT_NE(vnu_error_text([&] { st.build(0, 2); }).find("Malformed TLM marker segment"),
                  std::string::npos);
    }
    {  // implicit tile numbers, 2-byte lengths; a length of 13 ends the lists
        const std::vector<uint8_t> seg = {0, 0x00, 0, 20, 0, 13, 0, 30};
        vn_tlm_store st(s.server);
        st.add_segment(seg.data(), int32_t(seg.size()));
        std::string warnings;
        EXPECT_EQ(vnu_error_text([&] { st.build(0, 3); }, &warnings), "<no error>");
        EXPECT_NE(warnings.find("illegal lengths (< 14 bytes)"), std::string::npos);
        // Lengths 20, 13, 30: tile 0 at 0, tile 1 at 0 + 20, and the illegal 13 stops the lists
        // before tile 2.
        EXPECT_EQ(st.addresses(0), (std::vector<int64_t>{0}));
        EXPECT_EQ(st.addresses(1), (std::vector<int64_t>{20}));
        EXPECT_TRUE(st.addresses(2).empty());
    }
    {  // segments replay in Ztlm order; a tile number beyond the tiles fails
        // Stlm 0x10 means 1-byte tile numbers and 2-byte lengths. Ztlm 1 holds tile 0 with length
        // 40, and Ztlm 0 holds tile 1 with length 20, so tile 1 starts at 0 and tile 0 at 20.
        const std::vector<uint8_t> second = {1, 0x10, 0, 0, 40};
        const std::vector<uint8_t> first = {0, 0x10, 1, 0, 20};
        vn_tlm_store st(s.server);
        st.add_segment(second.data(), 5);
        st.add_segment(first.data(), 5);
        st.build(0, 2);
        EXPECT_EQ(st.addresses(1), (std::vector<int64_t>{0}));
        EXPECT_EQ(st.addresses(0), (std::vector<int64_t>{20}));
        vn_tlm_store bad(s.server);
        // The record names tile 1 but build is told there is only one tile.
        bad.add_segment(first.data(), 5);
        EXPECT_NE(vnu_error_text([&] { bad.build(0, 1); }).find("illegal tile number"),
                  std::string::npos);
        // Stlm 0x30 puts 3 in the tile-number size field.
        const std::vector<uint8_t> stlm3 = {2, 0x30, 0, 0, 0};
        vn_tlm_store worse(s.server);
        worse.add_segment(stlm3.data(), 5);
        EXPECT_NE(vnu_error_text([&] { worse.build(0, 1); }).find("Illegal Stlm field"),
                  std::string::npos);
    }
    EXPECT_EQ(s.server->get_structure_bytes(), 0);
}

// ---------------------------------------------------------------------------
// PLT

// Packet lengths of a PLT body, decoded by the test.
std::vector<int64_t> decode_plt(const std::vector<uint8_t>& body) {
    // Skips body[0], the Zplt index. Each length is a series of big-endian 7-bit groups, where a
    // set high bit means another group follows. For example 0x81 0x00 gives 1 << 7 = 128.
    std::vector<int64_t> out;
    int64_t v = 0;
    for (size_t i = 1; i < body.size(); ++i) {
        v = (v << 7) | (body[i] & 0x7F);
        if (!(body[i] & 0x80)) {
            out.push_back(v);
            v = 0;
        }
    }
    return out;
}

TEST(vn_packet_length_store, peer_streams_give_precinct_addresses) {
    int checked = 0;
    for (const char* name : {"plt_opj.j2k", "plt_grk.j2k"}) {
        const std::string path = vnu_input_fixture(name);
        if (path.empty())
            continue;
        SCOPED_TRACE(name);
        const std::vector<uint8_t> bytes = vnu_read_file_bytes(path);
        opened o(bytes, kSeek);
        vn_packet_sequencing seq;
        // Takes the progression order from COD body byte 1 and the layer count from bytes 2 and 3.
        for (const vnu_test_segment& s : vnu_split_codestream(bytes.data(), bytes.size()).main)
            if (s.code == 0xFF52) {
                seq.order = s.body[1];
                seq.layers = int32_t(be(&s.body[2], 2));
            }
        // With one layer, each packet length is exactly one precinct's length.
        ASSERT_EQ(seq.layers, 1);
        std::map<int32_t, std::unique_ptr<vn_packet_length_store>> stores;
        // Lengths a tile's PLT segments gave that its bodies have not used yet:
        // a tile's first tile-part may describe the packets of all of them.
        std::map<int32_t, std::deque<int64_t>> pending;
        int64_t precincts = 0;
        for (const tile_part& tp : walk_tile_parts(bytes, o.cs.get_first_sot_address())) {
            // Each tile has one store, made and activated at its first tile-part and kept across
            // that tile's later tile-parts.
            auto& st = stores[tp.tile];
            if (!st) {
                st = std::make_unique<vn_packet_length_store>();
                st->activate(o.cs.get_buffer_server());
            }
            for (const vnu_test_segment& s : tp.header)
                if (s.code == 0xFF58) {
                    st->add_segment(s.body.data(), int32_t(s.body.size()), seq);
                    for (int64_t len : decode_plt(s.body))
                        pending[tp.tile].push_back(len);
                }
            std::vector<int64_t> expected;
            int64_t at = tp.body;
            auto& lengths = pending[tp.tile];
            // Expected addresses are running sums of pending lengths from the body start. The sums
            // take lengths only while inside this body and must land exactly on its end.
            while (at < tp.body + tp.body_length && !lengths.empty()) {
                expected.push_back(at);
                at += lengths.front();
                lengths.pop_front();
            }
            ASSERT_FALSE(expected.empty());
            EXPECT_EQ(at, tp.body + tp.body_length);
            st->start_tpart(tp.body, tp.body_length, seq, false, false);
            std::vector<int64_t> got;
            // Addresses are read until the store answers a value that is not positive.
            for (int64_t a; (a = st->next_precinct_address()) > 0;)
                got.push_back(a);
            EXPECT_EQ(got, expected);
            precincts += int64_t(got.size());
        }
        EXPECT_GT(precincts, 9);
        // Destroying the stores must return every full group to the server.
        stores.clear();
        EXPECT_EQ(o.cs.get_buffer_server()->get_full_groups(), 0);
        ++checked;
    }
    if (!checked)
        GTEST_SKIP() << "peer encoders missing";
}

TEST(vn_packet_length_store, hand_made_segments) {
    server_ref s;
    // Each case runs three layer-and-order pairs. rpcl1 and rpcl3 share order 2 with 1 and 3
    // layers, and lrcp2 has 2 layers with order 0.
    const vn_packet_sequencing rpcl1{1, 2, false}, rpcl3{3, 2, false}, lrcp2{2, 0, false};
    struct plt_case {
        const char* name;
        vn_packet_sequencing seq;
        std::vector<std::vector<uint8_t>> segments;
        int64_t body_length;
        std::vector<int64_t> addresses;  // from body address 1000; then -1
        const char* error;
    };
    // Traced values: 0x81 0x00 is 128. For three layers, 10 + 20 + 30 = 60 puts the second
    // precinct at 1060, and 5 + 6 + 7 brings the total to 78. Five groups give 1 << 28, and a
    // sixth group is refused. A trailing 0x81 leaves a length unfinished. For the last case,
    // lengths 10 and 20 end at 1030, past the 25-byte body, after 1000 was already given.
    const std::vector<plt_case> cases = {
        {"two groups", rpcl1, {{0, 0x81, 0x00}}, 128, {1000}, nullptr},
        {"three layers sum to one precinct", rpcl3, {{0, 10, 20, 30}, {1, 5, 6, 7}}, 78, {1000, 1060}, nullptr},
        {"five groups", rpcl1, {{0, 0x81, 0x80, 0x80, 0x80, 0x00}}, int64_t(1) << 28, {1000}, nullptr},
        {"six groups", rpcl1, {{0, 0x81, 0x80, 0x80, 0x80, 0x80, 0x00}}, 0, {}, "five 7-bit groups"},
        {"cut off", rpcl1, {{0, 5, 0x81}}, 0, {}, "terminates part of the way"},
        {"out of order", rpcl1, {{1, 5}}, 0, {}, "appear out of order"},
        {"precinct beyond the body", rpcl1, {{0, 10, 20}}, 25, {1000}, "some but not all the packets"},
    };
    for (const plt_case& c : cases) {
        SCOPED_TRACE(c.name);
        vn_packet_length_store st;
        st.activate(s.server);
        std::vector<int64_t> got;
        const std::string err = vnu_error_text([&] {
            for (const auto& seg : c.segments)
                st.add_segment(seg.data(), int32_t(seg.size()), c.seq);
            // Every case's tile-part body starts at address 1000.
            st.start_tpart(1000, c.body_length, c.seq, false, false);
            for (int64_t a; (a = st.next_precinct_address()) > 0;)
                got.push_back(a);
        });
        EXPECT_EQ(got, c.addresses);
        if (c.error)
            EXPECT_NE(err.find(c.error), std::string::npos) << err;
        else
            EXPECT_EQ(err, "<no error>");
    }
    {  // two layers in LRCP: the store gives up at once and answers 0
        vn_packet_length_store st;
        st.activate(s.server);
        const std::vector<uint8_t> seg = {0, 10, 20};
        st.add_segment(seg.data(), 3, lrcp2);
        EXPECT_FALSE(st.is_active());
        st.start_tpart(1000, 30, lrcp2, false, false);
        // The inactive store yields 0, which ends a read loop at once.
        EXPECT_EQ(st.next_precinct_address(), 0);
    }
    {  // packed headers after lengths were used
        vn_packet_length_store st;
        st.activate(s.server);
        const std::vector<uint8_t> seg = {0, 10, 20};
        st.add_segment(seg.data(), 3, rpcl1);
        // The lengths are used here, so a later tile-part flagged with packed headers is refused.
        st.start_tpart(0, 10, rpcl1, false, false);
        EXPECT_EQ(st.next_precinct_address(), 0);
        EXPECT_NE(vnu_error_text([&] { st.start_tpart(10, 20, rpcl1, true, false); })
                      .find("after parsing packet length information"),
                  std::string::npos);
    }
    // No full groups stay held after the stores in this test are destroyed.
    EXPECT_EQ(s.server->get_full_groups(), 0);
}

}  // namespace
