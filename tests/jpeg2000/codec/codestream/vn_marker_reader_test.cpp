// Compressed-data input and marker reading: the marker edge cases as one
// table of byte strings, the marker watch of packet data, byte limits,
// seeking and skipping, and packed-header replay, each through sequential,
// seekable and memory-resident sources with short reads.
#include <gtest/gtest.h>

#include <numeric>
#include <string>
#include <vector>

#include "jpeg2000/codec/codestream/vn_buffer_server.h"
#include "jpeg2000/codec/codestream/vn_compressed_input.h"
#include "jpeg2000/codec/codestream/vn_marker_reader.h"
#include "support/jpeg2000/vnu_test_source.h"
#include "support/jpeg2000/vnu_test_text.h"

namespace {

// The three capability sets grow by inclusion: a memory-resident source also claims seekable and
// sequential access, so kMem takes part in the seeking blocks that test VNU_SOURCE_CAP_SEEKABLE
// below.
constexpr uint32_t kSeq = VNU_SOURCE_CAP_SEQUENTIAL;
constexpr uint32_t kSeek = VNU_SOURCE_CAP_SEQUENTIAL | VNU_SOURCE_CAP_SEEKABLE;
constexpr uint32_t kMem = kSeek | VNU_SOURCE_CAP_IN_MEMORY;

// One way of serving the same bytes: capability flags plus the max_read value handed to
// vnu_test_source; the nonzero entries supply the short reads, so a marker or length field can
// straddle two loads.
struct source_kind {
    uint32_t flags;
    int32_t max_read;
};
// Every table-driven test loops over all four kinds, so each expectation must hold for a plain
// sequential source, a sequential one with max_read 3, a seekable one with max_read 5 and a
// memory-resident one.
const source_kind kKinds[] = {{kSeq, 0}, {kSeq, 3}, {kSeek, 5}, {kMem, 0}};

// Collects warnings for the scope of a test.
struct warning_log {
    // sink is declared before scope, so it already exists when scope takes its address, and scope
    // is destroyed first, before the sink goes away.
    vnu_text_sink sink;
    vnu_handler_scope scope{&sink, nullptr};
    // Counts occurrences of what in everything written to the sink; restarting each search at p +
    // 1 also counts overlapping matches.
    int count(const std::string& what) const {
        int n = 0;
        for (size_t p = sink.text.find(what); p != std::string::npos; p = sink.text.find(what, p + 1))
            ++n;
        return n;
    }
};

// Reads byte by byte until get reports the end and returns whatever the input still held; the
// tests compare this with the expected remainder.
std::vector<uint8_t> drain(vn_input& in) {
    std::vector<uint8_t> out;
    uint8_t b;
    while (in.get(b))
        out.push_back(b);
    return out;
}

// Expected outcome of one read call: its result, then what get_code and get_length report
// afterwards, which after a failed read is expected to be 0 and 0.
struct read_step {
    bool ok;
    uint16_t code;
    int32_t length;
};

// resilient goes to the reader's constructor, only_high and skip to every read call; when warning
// is null the test demands no warning text at all.
struct marker_case {
    const char* name;
    std::vector<uint8_t> bytes;
    bool resilient, only_high, skip;
    std::vector<read_step> steps;
    const char* warning;  // expected exactly warning_count times
    int warning_count;
    std::vector<uint8_t> rest;  // what the input still holds afterwards
};

const std::vector<marker_case>& marker_cases() {
    // Lengths are reported without the two length bytes: FF52 with length 0x0003 reports 1, and
    // the SOT with length 0x000A reports 8. The 0xFF30 case holds four codes from that range yet
    // expects one warning, and a failing length of 0x0001 still consumes the four marker and
    // length bytes, leaving only 0x00.
    static const std::vector<marker_case> cases = {
        {"final EOC ends reading", {0xFF, 0x52, 0x00, 0x03, 0xAA, 0xFF, 0xD9}, false, false, false,
         {{true, 0xFF52, 1}, {false, 0, 0}}, nullptr, 0, {}},
        {"EOC before the end stops a plain read", {0xFF, 0xD9, 0x00, 0xFF, 0x52, 0x00, 0x02}, false,
         false, false, {{false, 0, 0}, {false, 0, 0}}, nullptr, 0, {}},
        {"resilient scan disregards a non-terminal EOC",
         {0xFF, 0xD9, 0x00, 0xFF, 0x52, 0x00, 0x02, 0xFF, 0xD9}, true, false, true,
         {{true, 0xFF52, 0}, {false, 0, 0}}, "Disregarding non-terminal EOC marker.", 1, {}},
        {"corrupt SOP skipped when scanning", {0xFF, 0x91, 0x00, 0x05, 0xFF, 0x52, 0x00, 0x02},
         false, false, true, {{true, 0xFF52, 0}}, "Skipping over corrupt SOP marker code!", 1, {}},
        {"corrupt SOP put back without scanning", {0xFF, 0x91, 0x00, 0x05}, false, false, false,
         {{false, 0, 0}}, "Skipping over corrupt SOP marker code!", 1, {0xFF, 0x91, 0x00, 0x05}},
        {"corrupt SOT skipped when scanning",
         {0xFF, 0x90, 0x00, 0x09, 0x01, 0xFF, 0x93}, false, false, true, {{true, 0xFF93, 0}},
         "Skipping over corrupt SOT marker code!", 1, {}},
        {"0xFF30 range warned once",
         {0xFF, 0x30, 0xFF, 0x31, 0xFF, 0x3F, 0xFF, 0x30, 0xFF, 0x52, 0x00, 0x02}, false, false,
         false, {{true, 0xFF52, 0}},
         "Encountered one or more marker codes in the range 0xFF30 to 0xFF3F.", 1, {}},
        {"length below 2 fails", {0xFF, 0x52, 0x00, 0x01, 0x00}, false, false, false,
         {{false, 0, 0}}, nullptr, 0, {0x00}},
        {"genuine SOT with its segment",
         {0xFF, 0x90, 0x00, 0x0A, 0, 1, 0, 0, 0, 14, 0, 1, 0xFF, 0x93}, false, false, false,
         {{true, 0xFF90, 8}, {true, 0xFF93, 0}}, nullptr, 0, {}},
        {"low codes are no markers when only high codes count", {0xFF, 0x52, 0x00, 0x02}, false,
         true, false, {{false, 0, 0}}, nullptr, 0, {0xFF, 0x52, 0x00, 0x02}},
        {"unknown code read as a segment", {0xFF, 0x5A, 0x00, 0x03, 0x07}, false, false, false,
         {{true, 0xFF5A, 1}}, "Unrecognized/unimplemented marker code, 0xff5a, found in", 1, {}},
        {"non-marker byte put back", {0x12, 0xFF, 0x4F}, false, false, false, {{false, 0, 0}},
         nullptr, 0, {0x12, 0xFF, 0x4F}},
        {"scan passes bytes and FF FF runs", {0x12, 0xFF, 0xFF, 0x4F}, false, false, true,
         {{true, 0xFF4F, 0}}, nullptr, 0, {}},
        {"truncated segment fails", {0xFF, 0x52, 0x00, 0x05, 0x01}, false, false, false,
         {{false, 0, 0}}, nullptr, 0, {}},
    };
    return cases;
}

// Each case runs against each source kind with a fresh log, source, input and reader; the trace
// names the pair so a failure shows which combination broke.
TEST(vn_marker_reader, edge_cases_through_every_source_kind) {
    for (const marker_case& c : marker_cases())
        for (const source_kind& k : kKinds) {
            SCOPED_TRACE(std::string(c.name) + " flags " + std::to_string(k.flags) + " max read " +
                         std::to_string(k.max_read));
            // The log is built before the source and reader so it captures every warning issued
            // while they are constructed and read.
            warning_log log;
            vnu_test_source src(c.bytes, k.flags, k.max_read);
            vn_compressed_input in(&src);
            vn_marker_reader mr(&in, c.resilient);
            for (const read_step& s : c.steps) {
                EXPECT_EQ(mr.read(c.only_high, c.skip), s.ok);
                EXPECT_EQ(mr.get_code(), s.code);
                EXPECT_EQ(mr.get_length(), s.length);
            }
            if (c.warning)
                EXPECT_EQ(log.count(c.warning), c.warning_count) << log.sink.text;
            else
                EXPECT_EQ(log.sink.text, "");
            // The drain shows how many bytes the reader consumed or put back: "non-marker byte put
            // back" expects all three bytes still present.
            EXPECT_EQ(drain(in), c.rest);
        }
}

// 0xFF52 prints as its name in angle brackets and the unrecognised 0xFF5A as lowercase hex, and
// the sink must be left out of hex mode after the hex print.
TEST(vn_marker_reader, marker_names_for_messages) {
    vnu_text_sink out;
    vn_print_marker_code(0xFF52, out);
    vn_print_marker_code(0xFF5A, out);
    EXPECT_EQ(out.text, "<COD>0xff5a");
    EXPECT_FALSE(out.hex_mode);
}

// Packet data: a genuine SOP or SOT is thrown with its four bytes put back;
// anything else passes as data.
struct watch_case {
    const char* name;
    std::vector<uint8_t> bytes;
    int thrown_code;  // -1: none
    size_t data_before;
};

// Only 0xFF90 followed by length 0x000A and 0xFF91 followed by 0x0004 are thrown; the same codes
// with another or a cut-off length, and any other codes, arrive as plain data.
TEST(vn_input, marker_watch_in_packet_data) {
    const watch_case cases[] = {
        {"SOT thrown", {0x01, 0xFF, 0x90, 0x00, 0x0A, 0x05}, 0xFF90, 1},
        {"SOT with another length is data", {0x01, 0xFF, 0x90, 0x00, 0x0B, 0x05}, -1, 6},
        {"SOP thrown", {0xFF, 0x91, 0x00, 0x04, 0x00, 0x00}, 0xFF91, 0},
        {"cut-off SOP length is data", {0x07, 0xFF, 0x91, 0x00}, -1, 4},
        {"codes below 0x90 are data", {0xFF, 0x52, 0xFF, 0x8F}, -1, 4},
        {"other high codes are data", {0xFF, 0x92, 0xFF, 0xD9}, -1, 4},
    };
    for (const watch_case& c : cases)
        for (const source_kind& k : kKinds) {
            SCOPED_TRACE(std::string(c.name) + " flags " + std::to_string(k.flags));
            vnu_test_source src(c.bytes, k.flags, k.max_read);
            vn_compressed_input in(&src);
            // Once the watch is on, get throws vn_marker_code, so the reading loop sits inside
            // try.
            in.enable_marker_detection();
            std::vector<uint8_t> got;
            int thrown = -1;
            try {
                uint8_t b;
                while (in.get(b))
                    got.push_back(b);
            } catch (const vn_marker_code& m) {
                thrown = m.code;
            }
            EXPECT_EQ(thrown, c.thrown_code);
            // For "SOT thrown" with data_before 1, got holds 0x01 and the 0xFF byte before the
            // throw; with the watch off, the drain starts again at that 0xFF and yields FF 90 00
            // 0A 05.
            if (thrown >= 0) {
                // The bytes read before the marker, then the marker again.
                EXPECT_EQ(got.size(), c.data_before + 1);
                EXPECT_TRUE(in.disable_marker_detection());
                const std::vector<uint8_t> rest = drain(in);
                // The long cast keeps the iterator offset signed.
                EXPECT_EQ(rest, std::vector<uint8_t>(c.bytes.begin() + long(c.data_before), c.bytes.end()));
            } else {
                EXPECT_EQ(got, c.bytes);
            }
        }
}

// Byte i holds i mod 256, so a value read tells where the input is: position 1000 holds
// uint8_t(1000), which is 232.
std::vector<uint8_t> ramp(size_t n) {
    std::vector<uint8_t> v(n);
    std::iota(v.begin(), v.end(), uint8_t(0));
    return v;
}

// The first block runs for every kind; the two seeking blocks run only for kinds with
// VNU_SOURCE_CAP_SEEKABLE.
TEST(vn_compressed_input, byte_limit_and_seeking) {
    for (const source_kind& k : kKinds) {
        SCOPED_TRACE(k.flags);
        {
            vnu_test_source src(ramp(1500), k.flags, k.max_read);
            vn_compressed_input in(&src);
            in.set_byte_limit(100);
            in.set_byte_limit(5000);  // only lowering counts
            EXPECT_EQ(drain(in).size(), 100u);
            EXPECT_TRUE(in.is_exhausted());
        }
        if (!(k.flags & VNU_SOURCE_CAP_SEEKABLE))
            continue;
        {
            vnu_test_source src(ramp(1500), k.flags, k.max_read);
            vn_compressed_input in(&src);
            // With the limit at 100, seeking to 100 lands on the limit and yields nothing, while
            // seeking back to 99 yields exactly one byte before the limit ends the input again.
            in.set_byte_limit(100);
            in.seek(100);
            uint8_t b;
            EXPECT_FALSE(in.get(b));
            in.seek(99);
            ASSERT_TRUE(in.get(b));
            EXPECT_EQ(b, 99);
            EXPECT_FALSE(in.get(b));
        }
        {
            vnu_test_source src(ramp(1500), k.flags, k.max_read);
            vn_compressed_input in(&src);
            in.seek(1000);
            EXPECT_EQ(in.get_position(), 1000);
            uint8_t b;
            ASSERT_TRUE(in.get(b));
            EXPECT_EQ(b, uint8_t(1000));
            in.seek(3);  // backwards, outside the current load for buffered sources
            ASSERT_TRUE(in.get(b));
            EXPECT_EQ(b, 3);
            // Reading byte 1000 took the input to at least address 1001, and seeking back to 3
            // must not lower that record.
            EXPECT_GE(in.get_furthest_address(), 1001);
        }
    }
}

TEST(vn_compressed_input, skip_never_moves_backwards) {
    for (const source_kind& k : kKinds) {
        SCOPED_TRACE(k.flags);
        vnu_test_source src(ramp(2000), k.flags, k.max_read);
        vn_compressed_input in(&src);
        uint8_t b;
        for (int i = 0; i < 40; ++i)
            ASSERT_TRUE(in.get(b));
        // Negative counts, including INT64_MIN, whose negation would overflow, return 0 and leave
        // the position at 40.
        EXPECT_EQ(in.skip(-30), 0);
        EXPECT_EQ(in.skip(INT64_MIN), 0);
        EXPECT_EQ(in.get_position(), 40);
        // From position 40 a skip of 700 lands at 740, whose byte is uint8_t(740), which is 228.
        EXPECT_EQ(in.skip(700), 700);
        ASSERT_TRUE(in.get(b));
        EXPECT_EQ(b, uint8_t(740));
        // After 741 bytes read, 1259 remain; a skip of INT64_MAX must report at least those and
        // leave the input at its end, where a further skip returns 0.
        EXPECT_GE(in.skip(INT64_MAX), 2000 - 741);
        EXPECT_FALSE(in.get(b));
        EXPECT_EQ(in.skip(5), 0);
    }
}

TEST(vn_compressed_input, suspended_limit_excludes_bytes) {
    // A sequential source with max_read 7, so the limit and the suspension boundaries fall inside
    // loads.
    vnu_test_source src(ramp(300), kSeq, 7);
    vn_compressed_input in(&src);
    in.set_byte_limit(20);
    uint8_t b;
    for (int i = 0; i < 10; ++i)
        ASSERT_TRUE(in.get(b));
    // The 30 bytes read during suspension are not charged, so only the first 10 count against the
    // limit of 20.
    in.suspend_limit(true);
    for (int i = 0; i < 30; ++i)
        ASSERT_TRUE(in.get(b));  // beyond the limit while suspended
    in.suspend_limit(false);
    // 10 bytes of the limit remain.
    EXPECT_EQ(drain(in).size(), 10u);
}

// The bytes go in as pieces of 50 and n - 50 but come back in reads capped at 506: for n 120 one
// read returns 120, for n 600 the reads return 506 and then 94, after which get reports the end.
TEST(vn_pph_input, replays_in_loads_of_506) {
    // The server is created with new, shared by both iterations, and ended with detach rather than
    // delete.
    vn_buffer_server* server = new vn_buffer_server();
    for (size_t n : {size_t(120), size_t(600)}) {
        SCOPED_TRACE(n);
        vn_pph_input in(server);
        const std::vector<uint8_t> bytes = ramp(n);
        in.add_bytes(bytes.data(), 50);
        in.add_bytes(bytes.data() + 50, int64_t(n - 50));
        std::vector<uint8_t> out(1000);
        EXPECT_EQ(in.read(out.data(), 506), int64_t(std::min<size_t>(n, 506)));
        if (n > 506)
            EXPECT_EQ(in.read(out.data() + 506, 506), int64_t(n - 506));
        out.resize(n);
        EXPECT_EQ(out, bytes);
        uint8_t b;
        EXPECT_FALSE(in.get(b));
    }
    // Each vn_pph_input is destroyed at the end of its iteration, and after both none of the
    // server's groups is full.
    EXPECT_EQ(server->get_full_groups(), 0);
    server->detach();
}

TEST(vn_buffer_server, five_buffers_fill_one_group) {
    vn_buffer_server* server = new vn_buffer_server();
    std::vector<vn_code_buffer*> got;
    for (int i = 0; i < 5; ++i)
        got.push_back(server->get());
    // The next check demands that no two of the five buffers overlap within their
    // VN_CODE_BUFFER_BYTES of data.
    EXPECT_EQ(server->get_full_groups(), 1);
    EXPECT_EQ(server->get_memory_in_use(), 232);
    for (vn_code_buffer* b : got)
        for (vn_code_buffer* o : got)
            EXPECT_TRUE(b == o || b->data + VN_CODE_BUFFER_BYTES <= o->data ||
                        o->data + VN_CODE_BUFFER_BYTES <= b->data);
    // Releasing one buffer leaves its group not full, and the next get hands back that same
    // buffer; the peak count keeps the earlier full group after all are released.
    server->release(got[2]);
    EXPECT_EQ(server->get_full_groups(), 0);
    EXPECT_EQ(server->get(), got[2]);
    for (vn_code_buffer* b : got)
        server->release(b);
    EXPECT_EQ(server->get_full_groups(), 0);
    EXPECT_EQ(server->get_peak_full_groups(), 1);
    server->detach();
}

TEST(vn_buffer_server, structure_ceiling_and_undelivered_warning) {
    vn_buffer_server* server = new vn_buffer_server();
    server->set_structure_ceiling(1000);
    // With the ceiling at 1000 and 600 already counted, adding 401 would reach 1001; it fails with
    // a message mentioning the limit and leaves the count at 600.
    server->augment_structure_bytes(600);
    EXPECT_NE(vnu_error_text([&] { server->augment_structure_bytes(401); }).find("limit"),
              std::string::npos);
    EXPECT_EQ(server->get_structure_bytes(), 600);
    // Buffer blocks count against the same ceiling.
    EXPECT_NE(vnu_error_text([&] { server->get(); }).find("limit"), std::string::npos);
    // Returning the 600 bytes and restoring the default ceiling lets the four gets below succeed.
    server->augment_structure_bytes(-600);
    server->set_structure_ceiling(VN_STRUCTURE_MEMORY_CEILING);
    for (int i = 0; i < 4; ++i)
        server->get();
    // The log starts only now, so it counts just what detach reports about the four buffers never
    // released.
    warning_log log;
    server->detach();
    EXPECT_EQ(log.count("destroyed before all allocated buffers have been returned"), 1);
}

}  // namespace
