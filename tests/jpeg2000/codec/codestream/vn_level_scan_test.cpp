// vn_level_scan_test.cpp - the fewest decomposition levels a code-stream
// knows before any tile is read: the main header's COD and every COC, then
// what a walk over the tile-part headers finds. Real streams are altered
// here and there (a COC added to a header, a length cut, the data cut, a
// byte limit, a source that cannot seek) to show what the walk takes and
// where it stops; the walk must leave the decode of the tiles unchanged.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "jpeg2000/codec/codestream/vnu_codestream.h"
#include "jpeg2000/codec/engine/vnu_stripe_decompressor.h"
#include "support/jpeg2000/vnu_input_fixtures.h"
#include "support/jpeg2000/vnu_test_header.h"
#include "support/jpeg2000/vnu_test_source.h"
#include "support/jpeg2000/vnu_test_text.h"

#ifndef QXI_TEST_SHARED_DIR
#define QXI_TEST_SHARED_DIR ""
#endif

namespace {

using bytes = std::vector<uint8_t>;

constexpr uint32_t kSeekable = VNU_SOURCE_CAP_SEQUENTIAL | VNU_SOURCE_CAP_SEEKABLE;
constexpr uint32_t kInMemory = kSeekable | VNU_SOURCE_CAP_IN_MEMORY;

// One component, 3 x 3 tiles; the main header codes 5 levels, the COD of
// tile 4's header 1 level. Its first SOT marker is at 96, tile 4's at 17155.
bytes issue399() {
    return vnu_read_file_bytes(std::string(QXI_TEST_SHARED_DIR) + "/testdata/j2k-regressions/issue399.j2k");
}
constexpr size_t kIssue399FirstSot = 96;
constexpr int64_t kIssue399Tile4Sot = 17155;

// 257 components (COC names them in two bytes), 1 level, one tile-part
// whose SOT marker is at the given address.
bytes p0_13() { return vnu_read_file_bytes(vnu_conformance_stream("p0_13.j2k")); }
constexpr size_t kP0_13Sot = 947;

uint32_t get32(const bytes& b, size_t at) {
    return uint32_t(b[at]) << 24 | uint32_t(b[at + 1]) << 16 | uint32_t(b[at + 2]) << 8 | b[at + 3];
}
void put32(bytes& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        b[at + size_t(i)] = uint8_t(v >> (24 - 8 * i));
}

// Inserts a marker segment at `at`; inside a tile-part header the SOT at
// `sot` grows by its length.
bytes with_segment(bytes b, size_t at, uint16_t code, const bytes& body, size_t sot = 0) {
    const bytes segment = vnu_make_segment(code, body);
    b.insert(b.begin() + std::ptrdiff_t(at), segment.begin(), segment.end());
    if (sot)
        put32(b, sot + 6, get32(b, sot + 6) + uint32_t(segment.size()));
    return b;
}

// COC bodies: component (one byte), no precincts, `levels`, 64 x 64
// blocks, 5/3; and component 256 (two bytes) with precincts, 0 levels.
bytes coc_body(uint8_t comp, uint8_t levels) { return {comp, 0, levels, 4, 4, 0, 1}; }
const bytes kWideCoc = {0x01, 0x00, 0x01, 0x00, 4, 4, 0, 1, 0xFF};

struct scan_result {
    int32_t at_create = -1, after_scan = -1;
    bool complete = false;
    std::string error;
};

scan_result scan(const bytes& b, uint32_t caps, int64_t max_bytes = -1, int32_t max_tile_parts = 1 << 16) {
    scan_result out;
    out.error = vnu_error_text([&] {
        vnu_open_codestream stream(b, caps);
        vnu_codestream& cs = stream.cs;
        if (max_bytes >= 0)
            cs.set_max_bytes(max_bytes);
        out.at_create = cs.get_fewest_dwt_levels();
        out.complete = cs.scan_tile_part_levels(max_tile_parts);
        out.after_scan = cs.get_fewest_dwt_levels();
    });
    return out;
}

TEST(LevelScan, FewestLevelsFromTheHeadersItReaches) {
    const bytes stream399 = issue399();
    const bytes stream13 = p0_13();
    if (stream399.empty() || stream13.empty())
        GTEST_SKIP() << "test data missing";
    bytes open_ended = with_segment(stream13, kP0_13Sot + 12, 0xFF53, kWideCoc, kP0_13Sot);
    put32(open_ended, kP0_13Sot + 6, 0);
    bytes cut_tile4_length = stream399;
    put32(cut_tile4_length, size_t(kIssue399Tile4Sot) + 6, 20);  // ends inside its COD

    struct row {
        const char* name;
        bytes stream;
        uint32_t caps;
        int64_t max_bytes;
        int32_t max_tile_parts;
        int32_t at_create, after_scan;
        bool complete;
    };
    const row rows[] = {
        {"tile COD", stream399, kSeekable, -1, 1 << 16, 5, 1, true},
        {"tile COD, in memory", stream399, kInMemory, -1, 1 << 16, 5, 1, true},
        {"no seeking", stream399, VNU_SOURCE_CAP_SEQUENTIAL, -1, 1 << 16, 5, 5, false},
        {"walk ends before tile 4", stream399, kSeekable, -1, 4, 5, 5, false},
        // Headers past the end of what can be read are never read by the
        // tiles either: the walk saw all there is.
        {"byte limit before tile 4", stream399, kSeekable, kIssue399Tile4Sot, 1 << 16, 5, 5, true},
        {"data cut inside tile 4's SOT", bytes(stream399.begin(), stream399.begin() + kIssue399Tile4Sot + 8),
         kSeekable, -1, 1 << 16, 5, 5, true},
        {"tile 4's length ends in its header", cut_tile4_length, kSeekable, -1, 1 << 16, 5, 5, false},
        {"main COC", with_segment(stream399, kIssue399FirstSot, 0xFF53, coc_body(0, 2)), kSeekable, -1, 1 << 16,
         2, 1, true},
        {"tile COC of component 256", with_segment(stream13, kP0_13Sot + 12, 0xFF53, kWideCoc, kP0_13Sot),
         kSeekable, -1, 1 << 16, 1, 0, true},
        {"last tile-part runs to the end", open_ended, kSeekable, -1, 1 << 16, 1, 0, true},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        const scan_result s = scan(r.stream, r.caps, r.max_bytes, r.max_tile_parts);
        ASSERT_EQ(s.error, "<no error>");
        EXPECT_EQ(s.at_create, r.at_create);
        EXPECT_EQ(s.after_scan, r.after_scan);
        EXPECT_EQ(s.complete, r.complete);
    }
}

// Every sample of the one component at full resolution.
bytes decode(const bytes& b, uint32_t caps, bool scan_first) {
    bytes out;
    const std::string error = vnu_error_text([&] {
        vnu_open_codestream stream(b, caps);
        vnu_codestream& cs = stream.cs;
        cs.set_resilient_mode();  // tile 4 holds a damaged packet
        if (scan_first)
            cs.scan_tile_part_levels();
        vnu_rect dims;
        cs.get_dims(0, dims, true);
        out.assign(size_t(dims.size.x) * size_t(dims.size.y), 0);
        uint8_t* plane = out.data();
        const int32_t height = dims.size.y;
        vnu_stripe_decompressor d;
        d.begin(cs);
        d.decode_stripes(&plane, &height);
        d.end();
    });
    EXPECT_EQ(error, "<no error>");
    return out;
}

TEST(LevelScan, TilesDecodeAsWithoutTheWalk) {
    const bytes stream = issue399();
    if (stream.empty())
        GTEST_SKIP() << "test data missing";
    for (uint32_t caps : {kSeekable, kInMemory}) {
        SCOPED_TRACE(caps);
        const bytes plain = decode(stream, caps, false);
        ASSERT_FALSE(plain.empty());
        EXPECT_EQ(decode(stream, caps, true), plain);
    }
}

}  // namespace
