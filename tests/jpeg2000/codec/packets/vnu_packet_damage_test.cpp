// Damaged packet data: a wrong SOP number or zeroed header bytes in one
// packet, truncation anywhere in the tile data, a body ending in 0xFF and
// seeded byte flips. The default mode reports the codec's error; resilient
// reading drops the damaged precinct's later packets and keeps every other
// precinct intact; truncation only ever leaves whole passes; nothing
// crashes or hangs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "support/jpeg2000/vnu_input_fixtures.h"
#include "support/jpeg2000/vnu_test_header.h"
#include "support/jpeg2000/vnu_test_images.h"
#include "support/jpeg2000/vnu_tile_walk.h"
#include "support/jpeg2000/vnu_test_walk.h"

namespace {

namespace fs = std::filesystem;

std::vector<uint8_t> encode(const std::string& name, int components, const std::string& options) {
    const fs::path dir = vnu_test::work_dir("damage");
    const fs::path in = dir / (components == 1 ? "in.pgm" : "in.ppm");
    if (!fs::exists(in)) vnu_test::write_pnm(vnu_test::make_picture(53, 41, components, 255, 5), in);
    const fs::path out = dir / (name + ".j2k");
    if (!vnu_test::run_quietly("opj_compress -i " + in.string() + " -o " + out.string() + " " + options)) return {};
    return vnu_test::read_file(out);
}

// Offsets of the SOP marker segments.
std::vector<size_t> sop_offsets(const std::vector<uint8_t>& b) {
    std::vector<size_t> at;
    for (size_t i = 0; i + 6 <= b.size(); ++i)
        if (b[i] == 0xFF && b[i + 1] == 0x91 && b[i + 2] == 0 && b[i + 3] == 4) at.push_back(i);
    return at;
}

vnu_walk_result walk(const std::vector<uint8_t>& bytes, bool resilient, int32_t max_layers = 0) {
    vnu_walk_options o;
    o.resilient = resilient;
    o.max_layers = max_layers;
    return vnu_walk_blocks(bytes, o);
}

TEST(PacketDamage, OnePacketDamagedInAnSopEphStream) {
    struct row {
        const char* name;
        int components;
        const char* options;
        size_t packet;
        bool zero_header;  // else: a wrong Nsop
        const char* default_error;
    };
    const row rows[] = {
        {"lrcp nsop", 3, "-SOP -EPH -r 10,5,1", 2, false, "Out-of-sequence SOP marker"},
        {"lrcp header", 3, "-SOP -EPH -r 10,5,1", 2, true, "Expected to find EPH marker"},
        {"rlcp nsop", 1, "-SOP -EPH -r 10,5,1 -p RLCP", 2, false, "Out-of-sequence SOP marker"},
        {"rlcp header", 1, "-SOP -EPH -r 10,5,1 -p RLCP", 2, true, "Expected to find EPH marker"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        const auto intact = encode(std::string(r.name).substr(0, 4), r.components, r.options);
        ASSERT_FALSE(intact.empty());
        const vnu_walk_result good = walk(intact, false);
        ASSERT_EQ(good.error, "<no error>");
        ASSERT_GT(good.packets.size(), r.packet + 1);
        const vn_packet_info& hit = good.packets[r.packet];

        auto damaged = intact;
        const size_t sop = sop_offsets(intact).at(r.packet);
        if (r.zero_header) {
            for (size_t i = sop + 6; i < damaged.size() && !(damaged[i] == 0xFF && damaged[i + 1] == 0x92); ++i) damaged[i] = 0;
        } else {
            damaged[sop + 4] ^= 0x55;
        }
        const vnu_walk_result bad = walk(damaged, false);
        EXPECT_NE(bad.error.find(r.default_error), std::string::npos) << bad.error;

        const vnu_walk_result res = walk(damaged, true);
        EXPECT_EQ(res.error, "<no error>");
        // The damaged precinct keeps the layers before the damaged packet;
        // every other block is as in the intact stream.
        const vnu_walk_result earlier = hit.layer > 0 ? walk(intact, false, hit.layer) : vnu_walk_result();
        ASSERT_EQ(res.blocks.size(), good.blocks.size());
        int in_precinct = 0;
        for (const auto& [key, blk] : res.blocks) {
            const bool same_precinct = std::get<1>(key) == hit.component && std::get<2>(key) == hit.resolution;
            if (!same_precinct) {
                EXPECT_TRUE(blk == good.blocks.at(key));
                continue;
            }
            ++in_precinct;
            if (hit.layer > 0)
                EXPECT_TRUE(blk == earlier.blocks.at(key));
            else
                EXPECT_EQ(blk.passes, 0);
        }
        EXPECT_GT(in_precinct, 0);
    }
}

// Every block of the cut stream holds a prefix of the intact block's passes.
void expect_whole_passes(const vnu_walk_result& cut, const vnu_walk_result& good, size_t at) {
    ASSERT_EQ(cut.error, "<no error>") << "cut at " << at;
    for (const auto& [key, blk] : cut.blocks) {
        const vnu_walk_block& g = good.blocks.at(key);
        ASSERT_LE(blk.passes, g.passes) << at;
        ASSERT_TRUE(std::equal(blk.lengths.begin(), blk.lengths.end(), g.lengths.begin())) << at;
        ASSERT_TRUE(std::equal(blk.bytes.begin(), blk.bytes.end(), g.bytes.begin())) << at;
    }
}

TEST(PacketDamage, TruncationLeavesWholePasses) {
    for (const char* options : {"-SOP -EPH -r 10,5,1", "-r 20,10,1 -b 16,16 -M 5", "-p RPCL -c [16,16] -r 10,1 -t 32,32 -n 3"}) {
        SCOPED_TRACE(options);
        const auto intact = encode(std::string("cut") + std::to_string(std::strlen(options)), 3, options);
        ASSERT_FALSE(intact.empty());
        const vnu_walk_result good = walk(intact, false);
        ASSERT_EQ(good.error, "<no error>");
        std::vector<size_t> cuts;
        for (const vn_packet_info& p : good.packets)
            if (p.header_start > 0) cuts.push_back(size_t(p.header_start));
        std::mt19937 rng(17);
        const size_t first = size_t(good.tparts.at(0).body_start);
        for (int i = 0; i < 500; ++i) cuts.push_back(first + rng() % (intact.size() - first));
        for (size_t at : cuts) {
            const std::vector<uint8_t> cut(intact.begin(), intact.begin() + long(at));
            expect_whole_passes(walk(cut, false), good, at);
            if (at % 5 == 0) expect_whole_passes(walk(cut, true), good, at);
        }
    }
}

// A packet body whose last byte is 0xFF, as some encoders end every
// codeword segment. When the next marker or packet header follows the body
// whole, resilient reading takes the body as written, as the default mode
// does; only a body whose last byte is the first byte of a marker (it ran
// one byte into it) makes it resynchronise.
TEST(PacketDamage, BodyEndingInFF) {
    struct row {
        const char* what;
        const char* options;
        bool into_marker;  // the body's last byte is cut out: the next SOP's 0xFF ends it
    };
    const row rows[] = {
        {"before the next SOP", "-SOP -EPH -r 10,5,1 -p RLCP", false},
        {"before the next packet header", "-r 10,5,1 -p RLCP", false},
        {"into the next SOP", "-SOP -EPH -r 10,5,1 -p RLCP", true},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        const auto intact = encode(std::string("ff") + (r.options[1] == 'S' ? "_sop" : ""), 1, r.options);
        ASSERT_FALSE(intact.empty());
        const vnu_walk_result good = walk(intact, false);
        auto body_end = [&](size_t k) {
            const vn_packet_info& p = good.packets[k];
            return size_t(p.header_start + p.header_bytes + (p.eph ? 2 : 0) + p.body_bytes);
        };
        // A packet with a body and a packet after it; without SOP markers,
        // one whose next header byte reads as a marker code after 0xFF.
        size_t k = good.packets.size();
        for (size_t i = 0; i + 1 < good.packets.size(); ++i) {
            if (good.packets[i].body_bytes == 0 || good.packets[i].header_start < 0)
                continue;
            if (k == good.packets.size())
                k = i;
            if (intact[body_end(i)] >= 0x90) {
                k = i;
                break;
            }
        }
        ASSERT_LT(k, good.packets.size());
        auto patched = intact;
        const size_t last = body_end(k) - 1;
        if (r.into_marker) {
            patched.erase(patched.begin() + long(last));
            const size_t sot = size_t(vnu_first_sot(intact));
            uint32_t psot = (uint32_t(patched[sot + 6]) << 24) | (uint32_t(patched[sot + 7]) << 16) |
                            (uint32_t(patched[sot + 8]) << 8) | patched[sot + 9];
            if (psot != 0)
                --psot;
            for (int i = 0; i < 4; ++i)
                patched[sot + 6 + size_t(i)] = uint8_t(psot >> (24 - 8 * i));
        } else {
            patched[last] = 0xFF;
        }
        const vnu_walk_result res = walk(patched, true);
        EXPECT_EQ(res.error, "<no error>");
        EXPECT_EQ(res.packets.size(), good.packets.size());
        bool resynchronised = false;
        for (const auto& p : res.packets) resynchronised |= p.resynchronized;
        EXPECT_EQ(resynchronised, r.into_marker);
        if (r.into_marker)
            continue;  // the precinct keeps what it had read, later packets of others are intact
        const vnu_walk_result plain = walk(patched, false);
        EXPECT_EQ(plain.error, "<no error>");
        EXPECT_EQ(plain.packets.size(), good.packets.size());
        EXPECT_TRUE(res.blocks == plain.blocks);
    }
}

TEST(PacketDamage, SeededByteFlipsNeverCrash) {
    std::vector<std::vector<uint8_t>> streams = {
        encode("f1", 3, "-SOP -EPH -r 10,5,1"), encode("f2", 3, "-p RPCL -c [16,16],[8,8] -n 4 -r 20,10,1"),
        encode("f3", 1, "-M 63 -r 10,5,1 -t 32,32 -TP R"), encode("f4", 3, "-PLT -t 32,32 -p RPCL -c [16,16] -n 4"),
        vnu_read_file_bytes(vnu_conformance_stream("p0_04.j2k"))};
    std::mt19937 rng(2024);
    int errors = 0, results = 0;
    for (int i = 0; i < 2000; ++i) {
        const auto& s = streams[size_t(i) % streams.size()];
        if (s.size() < 200) continue;
        auto b = s;
        const int flips = 1 + int(rng() % 4);
        for (int k = 0; k < flips; ++k) b[150 + rng() % (b.size() - 150)] ^= uint8_t(1u << (rng() % 8));
        vnu_walk_options o;
        o.resilient = (i & 1) != 0;
        o.keep_blocks = false;
        const vnu_walk_result r = vnu_walk_blocks(b, o);
        (r.error == "<no error>" ? results : errors)++;
    }
    EXPECT_GT(results, 0);
}

}  // namespace
