// jpx_source_test.cpp - JP2 and JPX files opened as a jpx_source: the walk's
// edge cases over files made by make_jpx.py from a peer-made JP2 file,
// code-streams split by fragment tables read back byte for byte (whole and
// around every fragment boundary), fragment URLs that must be refused, and
// the conformance and peer-made files agreeing with opj_dump; the code-streams
// so opened decode through the code-stream and the stripe decompressor to the
// contiguous code-stream's samples.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <map>
#include <memory>
#include <sstream>

#include "jpeg2000/codec/codestream/vnu_codestream.h"
#include "jpeg2000/codec/engine/vnu_stripe_decompressor.h"
#include "jpeg2000/jp2/jpx_source.h"
#include "support/jpeg2000/jp2_test_support.h"
#include "support/jpeg2000/vnu_test_source.h"

using namespace jp2test;
namespace fs = std::filesystem;

namespace {

// A file opened as a JPX source; `dir` is the containing directory the
// reader's file road would set ("" as for a stream).
struct opened_file {
    // Declared in this order so the source outlives family and jpx. The constructor opens family
    // over the source, gives it the directory that fragment URLs are resolved against, then opens
    // jpx. result keeps open's answer: 1 when opened, -1 for data that is not JP2-family.
    vnu_test_source src;
    jp2_family_src family;
    jpx_source jpx;
    int result = 0;
    opened_file(const bytes& data, const std::string& dir, bool quiet = true)
        : src(data, VNU_SOURCE_CAP_SEEKABLE) {
        family.open(&src);
        family.set_directory(dir);
        result = jpx.open(&family, quiet);
    }
};

// The JPX files of make_jpx.py, made once per process from the opj fixture.
const std::string& jpx_dir() {
    // Built once by the static lambda. It needs the opj fixture and python3, and runs make_jpx.py
    // on the fixture into scratch_dir()/jpx/files. It yields "" if anything is missing or the
    // script fails, which makes NEED_JPX_FILES skip.
    static const std::string dir = [] {
        const std::string jp2 = peer_fixture("opj");
        if (jp2.empty() || !have_tool("/usr/bin/python3"))
            return std::string();
        const std::string out = scratch_dir() + "/jpx/files";
        const std::string script = std::string(QXI_TEST_SOURCE_DIR) + "/jpeg2000/jp2/make_jpx.py";
        if (!run("/usr/bin/python3 '" + script + "' '" + jp2 + "' '" + out + "'"))
            return std::string();
        return out;
    }();
    return dir;
}

// Reads in 997-byte chunks until read answers 0 or less or max (16 MiB by default) is reached.
// Because max is checked before each read, the result can exceed it by up to 996 bytes.
bytes read_all(vnu_compressed_source* box, size_t max = size_t(1) << 24) {
    bytes out;
    uint8_t buf[997];
    while (out.size() < max) {
        const int32_t n = box->read(buf, sizeof buf);
        if (n <= 0)
            break;
        out.insert(out.end(), buf, buf + n);
    }
    return out;
}

// A code-stream decoded whole into 16-bit planes at each output component's
// precision and sign; `error` holds the codec error, if one was raised.
struct decoded {
    // One row-major plane per output component, sized width x height from get_dims.
    std::vector<std::vector<int16_t>> planes;
    std::vector<int32_t> widths;
    // What the decompressor's end() answered; it stays false if an error was raised first.
    bool complete = false;
    std::string error;
};

// Passes one pointer, the full height, the bit depth and the sign per component to decode_stripes,
// so the whole image is decoded in one call. An error raised anywhere skips the remaining steps
// and is returned in error. The code-stream is destroyed whenever it exists, also after an error.
decoded decode(vnu_compressed_source* src) {
    decoded out;
    vnu_codestream cs;
    out.error = error_of([&] {
        cs.create(src);
        const int32_t n = cs.get_num_components(true);
        std::vector<int16_t*> ptr(static_cast<size_t>(n));
        std::vector<int32_t> heights(static_cast<size_t>(n)), prec(static_cast<size_t>(n));
        // A bool array, since std::vector<bool> cannot hand out a bool pointer.
        std::unique_ptr<bool[]> sgn(new bool[static_cast<size_t>(n)]);
        out.planes.resize(size_t(n));
        for (int32_t c = 0; c < n; ++c) {
            vnu_rect d;
            cs.get_dims(c, d, true);
            out.planes[size_t(c)].assign(size_t(d.size.x) * size_t(d.size.y), 0);
            out.widths.push_back(d.size.x);
            ptr[size_t(c)] = out.planes[size_t(c)].data();
            heights[size_t(c)] = d.size.y;
            prec[size_t(c)] = cs.get_bit_depth(c, true);
            sgn[size_t(c)] = cs.get_signed(c, true);
        }
        vnu_stripe_decompressor d;
        d.begin(cs);
        d.decode_stripes(ptr.data(), heights.data(), nullptr, nullptr, prec.data(), sgn.get());
        out.complete = d.end();
    });
    if (cs.exists())
        cs.destroy();
    return out;
}

decoded decode_bytes(const bytes& data) {
    // The in-memory bytes are offered as both sequential and seekable.
    vnu_test_source src(data, VNU_SOURCE_CAP_SEQUENTIAL | VNU_SOURCE_CAP_SEEKABLE);
    return decode(&src);
}

// The RGB samples of a binary PPM, one plane per colour.
std::vector<std::vector<int16_t>> ppm_planes(const std::string& path) {
    // Only the first 64 bytes are parsed for the header, and the pixels are taken as the last
    // 3·w·h bytes: for a 2 x 2 image, the final 12 bytes, interleaved R, G, B. Anything other than
    // P6 with maxval 255, or data too short, gives no planes, so any comparison with them fails.
    const bytes data = read_file(path);
    std::istringstream head(std::string(data.begin(), data.begin() + std::min<size_t>(data.size(), 64)));
    std::string magic;
    int w = 0, h = 0, maxval = 0;
    head >> magic >> w >> h >> maxval;
    const size_t n = size_t(w) * size_t(h);
    std::vector<std::vector<int16_t>> planes(3, std::vector<int16_t>(n));
    if (magic != "P6" || maxval != 255 || data.size() < 3 * n)
        return {};
    const size_t start = data.size() - 3 * n;
    for (size_t i = 0; i < n; ++i)
        for (size_t c = 0; c < 3; ++c)
            planes[c][i] = data[start + 3 * i + c];
    return planes;
}

// Skips the test when jpx_dir() is empty; GTEST_SKIP returns from the test body.
#define NEED_JPX_FILES()                                        \
    if (jpx_dir().empty())                                      \
    GTEST_SKIP() << "opj_compress or python3 missing"

// ---------------------------------------------------------------------------
// The walk's edge cases

struct walk_case {
    const char* file;
    // Code-streams the file must report; each must read back as codestream.j2c.
    uint32_t streams;
    int layers;  // layers that open (from 0)
    const char* error;  // part of the error of get_codestream(0) or layer 0
    // Part of a warning that must be recorded during the test, or empty when none is required.
    const char* warning;
};
// Lets gtest print a case by its file name.
void PrintTo(const walk_case& c, std::ostream* os) { *os << c.file; }

class JpxWalk : public ::testing::TestWithParam<walk_case> {};

// Every code-stream must read back byte for byte as codestream.j2c with 3 components, and the
// index one past the last must not exist. Each of the first `layers` layers must be sRGB with 3
// colours, colour 2 taken from component 2 of code-stream l. A failed ASSERT leaves only the
// error_of lambda, so later checks in it are not reached.
TEST_P(JpxWalk, FilesCodestreamsAndLayers) {
    NEED_JPX_FILES();
    const walk_case& k = GetParam();
    const bytes cs = read_file(jpx_dir() + "/codestream.j2c");
    warning_recorder warnings;
    opened_file f(read_file(jpx_dir() + "/" + k.file), jpx_dir() + "/");
    ASSERT_EQ(f.result, 1);
    std::string err = error_of([&] {
        uint32_t n = 0;
        EXPECT_TRUE(f.jpx.get_num_codestreams(n));
        EXPECT_EQ(n, k.streams);
        for (uint32_t i = 0; i < n; ++i) {
            jpx_codestream_source s = f.jpx.get_codestream(int32_t(i));
            ASSERT_TRUE(s.exists());
            jpx_input_box* box = s.open_stream();
            ASSERT_NE(box, nullptr);
            EXPECT_EQ(read_all(box), cs);
            EXPECT_EQ(s.access_dimensions()->get_num_components(), 3);
        }
        EXPECT_FALSE(f.jpx.get_codestream(int32_t(n)).exists());
        for (int l = 0; l < k.layers; ++l) {
            jpx_compositing_layer layer = f.jpx.get_compositing_layer(l);
            ASSERT_TRUE(layer.exists()) << "layer " << l;
            ASSERT_NE(layer.get_colour(0), nullptr);
            EXPECT_EQ(layer.get_colour(0)->get_space(), JP2_sRGB_SPACE);
            EXPECT_EQ(layer.get_channels()->get_num_colours(), 3);
            int comp, lut, stream;
            EXPECT_TRUE(layer.get_channels()->get_colour_mapping(2, comp, lut, stream));
            EXPECT_EQ(comp, 2);
            EXPECT_EQ(stream, l);
        }
        EXPECT_FALSE(f.jpx.get_compositing_layer(k.layers).exists());
    });
    // The expected error is matched as a substring; an empty one demands no error at all.
    if (*k.error)
        EXPECT_NE(err.find(k.error), std::string::npos) << err;
    else
        EXPECT_EQ(err, "");
    // Starts true when no warning is expected; otherwise any recorded warning containing the text
    // sets it.
    bool warned = !*k.warning;
    for (const auto& w : warnings.warnings)
        warned = warned || w.find(k.warning) != std::string::npos;
    EXPECT_TRUE(warned) << k.warning;
}

// pclr_no_cmap opens no layer and must raise the palette error, colr_outside_cgrp must warn, and
// three_jp2c is the only file with more than one code-stream and layer.
const walk_case kWalkCases[] = {
    {"jpch_before.jpx", 1, 1, "", ""},
    {"jpch_after.jpx", 1, 1, "", ""},
    {"jpch_no_ihdr.jpx", 1, 1, "", ""},
    {"pclr_no_cmap.jpx", 1, 0, "palette (pclr) box, but no component mapping", ""},
    {"three_jp2c.jpx", 3, 3, "", ""},
    {"jplh_in_jp2.jp2", 1, 1, "", ""},
    {"creg.jpx", 1, 1, "", ""},
    {"colr_outside_cgrp.jpx", 1, 1, "", "not wrapped by a colour group"},
    {"opct.jpx", 1, 1, "", ""},
    {"comp.jpx", 1, 1, "", ""},
    {"asoc.jpx", 1, 1, "", ""},
    {"jpxb_only.jpx", 1, 1, "", ""},
    {"no_rreq.jpx", 1, 1, "", ""},
    {"jp2_brand_list.jpx", 1, 1, "", ""},
};

// Turns each non-alphanumeric character into '_', so "jpch_before.jpx" runs as jpch_before_jpx.
INSTANTIATE_TEST_SUITE_P(Files, JpxWalk, ::testing::ValuesIn(kWalkCases), [](const auto& info) {
    std::string n = info.param.file;
    for (char& c : n)
        if (!isalnum(static_cast<unsigned char>(c)))
            c = '_';
    return n;
});

// Only jpch_before.jpx declares reader requirements: two standard features, of which only the
// first is supported.
TEST(JpxWalk, DeclarationsOfTheFirstBoxes) {
    NEED_JPX_FILES();
    struct row {
        const char* file;
        bool jp2_only, jpxb, rreq;
    } rows[] = {{"jpch_before.jpx", false, false, true},
                {"jpxb_only.jpx", false, true, false},
                {"jp2_brand_list.jpx", true, false, false},
                {"jplh_in_jp2.jp2", true, false, false}};
    for (const row& r : rows) {
        opened_file f(read_file(jpx_dir() + "/" + r.file), "");
        ASSERT_EQ(f.result, 1) << r.file;
        const jpx_compatibility* c = f.jpx.access_compatibility();
        EXPECT_EQ(c->is_jp2_only(), r.jp2_only) << r.file;
        EXPECT_EQ(c->is_jpx_baseline_compatible(), r.jpxb) << r.file;
        EXPECT_EQ(c->has_reader_requirements(), r.rreq) << r.file;
        if (r.rreq) {
            ASSERT_EQ(c->standard_features().size(), 2u);
            EXPECT_TRUE(c->standard_features()[0].supported);
            EXPECT_FALSE(c->standard_features()[1].supported);  // feature 16
            EXPECT_EQ(c->fully_understand_mask()[0], 0xC0000000u);
        }
    }
    opened_file comp(read_file(jpx_dir() + "/comp.jpx"), "");
    const jpx_composition* k = comp.jpx.access_composition();
    ASSERT_TRUE(k && k->is_finished());
    EXPECT_EQ(k->get_loop_count(), 0);
    EXPECT_EQ(k->get_width(), 64u);
    // REPT 3 over one whole frame: the frame and a copy shown 2 more times.
    ASSERT_EQ(k->get_frames().size(), 2u);
    EXPECT_EQ(k->get_frames()[1].repeat, 2);

    // asoc.jpx's single root label has two children: the first names code-stream 0 and layer 0,
    // and the second nests an ROI whose elliptical region is read back in its bounding form.
    opened_file asoc(read_file(jpx_dir() + "/asoc.jpx"), "");
    uint32_t n;
    asoc.jpx.get_num_codestreams(n);
    jpx_metanode* root = asoc.jpx.access_metadata()->get_root();
    ASSERT_EQ(root->get_num_children(), 1);
    jpx_metanode* label = root->get_child(0);
    EXPECT_EQ(label->get_kind(), jpx_metanode::LABEL);
    EXPECT_EQ(label->get_label(), "label");
    ASSERT_EQ(label->get_num_children(), 2);
    EXPECT_EQ(label->get_child(0)->get_codestreams(), std::vector<int32_t>{0});
    EXPECT_EQ(label->get_child(0)->get_layers(), std::vector<int32_t>{0});
    jpx_metanode* inner = label->get_child(1);
    ASSERT_EQ(inner->get_num_children(), 1);
    const jpx_metanode* roi = inner->get_child(0);
    ASSERT_EQ(roi->get_kind(), jpx_metanode::ROI);
    EXPECT_EQ(roi->get_regions()[0].x, 45u);  // elliptical: centre 50, width 10 -> 11
    EXPECT_EQ(roi->get_regions()[0].width, 11u);
}

// Junk gives -1 with quiet set, and without it an error naming the signature box. A source already
// open refuses a second open until closed; close succeeds once and then answers false.
TEST(JpxWalk, NotJp2FamilyAndReopening) {
    const bytes junk = text("not a JP2 file at all");
    opened_file f(junk, "");
    EXPECT_EQ(f.result, -1);
    EXPECT_FALSE(f.jpx.exists());
    vnu_test_source src(junk, VNU_SOURCE_CAP_SEEKABLE);
    jp2_family_src fam;
    fam.open(&src);
    jpx_source jpx;
    EXPECT_NE(strip_banner(error_of([&] { jpx.open(&fam); })).find("signature box"), std::string::npos);
    // The junk checks above need no generated files; only what follows is skipped without them.
    NEED_JPX_FILES();
    opened_file g(read_file(jpx_dir() + "/three_jp2c.jpx"), "");
    ASSERT_EQ(g.result, 1);
    EXPECT_NE(error_of([&] { g.jpx.open(&g.family); }).find("completely opened, but not yet closed"),
              std::string::npos);
    EXPECT_TRUE(g.jpx.close());
    EXPECT_FALSE(g.jpx.close());
}

// ---------------------------------------------------------------------------
// Fragment tables

struct fragment_case {
    const char* file;
    bool by_stream;      // no containing directory
    bool complete;       // every byte reachable
    int fragments;       // expected count, 0: any
};
// Adds " by stream", so the two cases sharing a file print apart.
void PrintTo(const fragment_case& c, std::ostream* os) { *os << c.file << (c.by_stream ? " by stream" : ""); }

class JpxFragments : public ::testing::TestWithParam<fragment_case> {};

// An incomplete case must give a strict prefix and stop there. A complete one must equal
// codestream.j2c, then hold up under seeks around each boundary and past the end. A second box
// given by the caller must read the same bytes.
TEST_P(JpxFragments, ReadAsTheContiguousCodestream) {
    NEED_JPX_FILES();
    const fragment_case& k = GetParam();
    const bytes cs = read_file(jpx_dir() + "/codestream.j2c");
    opened_file f(read_file(jpx_dir() + "/" + k.file), k.by_stream ? "" : jpx_dir());
    ASSERT_EQ(f.result, 1);
    jpx_codestream_source s = f.jpx.get_codestream(0);
    ASSERT_TRUE(s.exists());
    jpx_input_box* box = s.open_stream();
    ASSERT_NE(box, nullptr);
    const jpx_fragment_list* list = s.access_fragment_list();
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->get_total_length(), int64_t(cs.size()));
    if (k.fragments)
        EXPECT_EQ(list->get_num_fragments(), k.fragments);
    const bytes whole = read_all(box);
    if (!k.complete) {
        EXPECT_LT(whole.size(), cs.size());
        EXPECT_TRUE(std::equal(whole.begin(), whole.end(), cs.begin()));
        return;
    }
    ASSERT_EQ(whole, cs);
    // Around every boundary, forwards and after seeking back.
    for (int i = 0; i <= list->get_num_fragments(); ++i) {
        // Boundaries are each fragment's start plus the code-stream's end. Positions b - 1, b and
        // b + 1 are tried, skipping those outside 0..size, so at p = size the read must answer 0
        // bytes and at size - 1 exactly 1.
        const int64_t b = i < list->get_num_fragments() ? list->get_fragment(i).start : int64_t(cs.size());
        for (int64_t p : {b - 1, b, b + 1}) {
            if (p < 0 || p > int64_t(cs.size()))
                continue;
            ASSERT_TRUE(box->seek(p));
            EXPECT_EQ(box->get_pos(), p);
            uint8_t buf[5];
            const int32_t n = box->read(buf, 5);
            const int64_t want = std::min<int64_t>(5, int64_t(cs.size()) - p);
            ASSERT_EQ(n, want) << "at " << p;
            EXPECT_TRUE(std::equal(buf, buf + n, cs.begin() + p)) << "at " << p;
        }
    }
    // Past the end the position stays at the total length.
    EXPECT_TRUE(box->seek(int64_t(cs.size()) + 100));
    EXPECT_EQ(box->get_pos(), int64_t(cs.size()));
    uint8_t one;
    EXPECT_EQ(box->read(&one, 1), 0);
    // A second box of the caller's reads the same.
    jpx_input_box mine;
    // Given a box, open_stream answers that same box.
    ASSERT_EQ(s.open_stream(&mine), &mine);
    EXPECT_EQ(read_all(&mine), cs);
}

// Through the code-stream and the stripe decompressor: what is reachable
// decodes to exactly the contiguous code-stream's samples (themselves the
// lossless peer's input); what is not never yields them.
TEST_P(JpxFragments, DecodesAsTheContiguousCodestream) {
    NEED_JPX_FILES();
    const fragment_case& k = GetParam();
    // The reference is decoded from the contiguous code-stream and must itself match the sample
    // PPM before the fragmented read is compared with it.
    const decoded want = decode_bytes(read_file(jpx_dir() + "/codestream.j2c"));
    ASSERT_EQ(want.error, "");
    ASSERT_TRUE(want.complete);
    ASSERT_EQ(want.planes, ppm_planes(sample_ppm()));
    opened_file f(read_file(jpx_dir() + "/" + k.file), k.by_stream ? "" : jpx_dir());
    ASSERT_EQ(f.result, 1);
    jpx_codestream_source s = f.jpx.get_codestream(0);
    ASSERT_TRUE(s.exists());
    jpx_input_box* box = s.open_stream();
    ASSERT_NE(box, nullptr);
    const decoded got = decode(box);
    if (k.complete) {
        EXPECT_EQ(got.error, "");
        EXPECT_TRUE(got.complete);
        EXPECT_EQ(got.planes, want.planes);
    } else {
        // When bytes are out of reach, either decoding fails or its samples differ.
        EXPECT_TRUE(!got.error.empty() || got.planes != want.planes) << got.error;
    }
}

// frag_two is complete only when a directory is given; by stream, some of its bytes stay out of
// reach. The refused_ files must never give their whole code-stream.
const fragment_case kFragmentCases[] = {
    {"frag_same.jpx", false, true, 5},  {"frag_same.jpx", true, true, 5},
    {"frag_two.jpx", false, true, 2},   {"frag_two.jpx", true, false, 2},
    {"frag_merge.jpx", false, true, 1}, {"frag_ends.jpx", false, true, 4},
    {"refused_abs.jpx", false, false, 1}, {"refused_dotdot.jpx", false, false, 1},
};

INSTANTIATE_TEST_SUITE_P(Files, JpxFragments, ::testing::ValuesIn(kFragmentCases),
                         [](const auto& info) {
                             std::string n = info.param.file;
                             for (char& c : n)
                                 if (!isalnum(static_cast<unsigned char>(c)))
                                     c = '_';
                             // The "_by_stream" suffix keeps the names of the two cases sharing a
                             // file distinct.
                             return n + (info.param.by_stream ? "_by_stream" : "");
                         });

// Places a copy of the real code-stream as decoy_frag.bin in a scratch directory and makes that
// the current directory, while the file's directory is jpx_dir(). Opening refused_decoy.jpx must
// then read nothing at all.
TEST(JpxFragments, DecoyInTheWorkingDirectoryIsNeverRead) {
    NEED_JPX_FILES();
    const bytes cs = read_file(jpx_dir() + "/codestream.j2c");
    const fs::path work = fs::path(scratch_dir()) / "jpx" / "work";
    fs::create_directories(work);
    write_file((work / "decoy_frag.bin").string(), cs);
    const fs::path old = fs::current_path();
    fs::current_path(work);
    bytes got;
    {
        // Scoped so that the source is destroyed before the working directory is restored.
        opened_file f(read_file(jpx_dir() + "/refused_decoy.jpx"), jpx_dir());
        jpx_codestream_source s = f.jpx.get_codestream(0);
        if (s.exists())
            if (jpx_input_box* box = s.open_stream())
                got = read_all(box);
    }
    fs::current_path(old);
    EXPECT_TRUE(got.empty());
}

TEST(JpxFragments, UrlsThatMayBeOpened) {
    struct row {
        const char* url;
        bool ok;
    } rows[] = {{"a.bin", true},      {"sub/a.bin", true},     {"sub\\a.bin", true},
                {"..a/b", true},      {"/etc/passwd", false},  {"\\share\\x", false},
                {"C:/x", false},      {"c:\\x", false},        {"../a", false},
                {"sub/../a", false},  {"sub\\..\\a", false},   {"a/..", false},
                {"", false}};
    // Relative paths with either separator are accepted, with ".." allowed only inside a longer
    // name such as "..a". Absolute paths, a leading backslash, drive letters, any ".." component
    // (including a trailing one) and the empty string are refused.
    for (const row& r : rows)
        EXPECT_EQ(jpx_input_box::is_safe_relative_url(r.url), r.ok) << r.url;
}

TEST(JpxFragmentList, MergesLocatesAndRefusesHugeOffsets) {
    jpx_fragment_list l;
    l.add_fragment(0, 100, 10);
    l.add_fragment(0, 110, 5);   // adjacent: merges
    l.add_fragment(1, 115, 5);   // another file
    l.add_fragment(1, 0x7FFFFFFFFFFFFFF0ull, 0x20);  // reaches past 2^63
    l.add_fragment(1, 0xFFFFFFFFFFFFFFF0ull, 4);     // near 2^64
    l.add_fragment(0, 200, 0);
    l.add_fragment(0, 200, 3);   // continues the empty one
    // Traced: 100+10 and 110+5 in file 0 merge into one fragment of 15, and 115+5 in file 1 stays
    // separate. The two offsets reaching past 2^63 are kept with offset -1, but their 32 and 4
    // bytes still count. The empty fragment at 200 is continued by the one of 3, giving 5
    // fragments and 15 + 5 + 32 + 4 + 3 = 59 bytes.
    ASSERT_EQ(l.get_num_fragments(), 5);
    EXPECT_EQ(l.get_total_length(), 15 + 5 + 0x20 + 4 + 3);
    EXPECT_EQ(l.get_fragment(0).length, 15);
    EXPECT_EQ(l.get_fragment(2).offset, -1);
    EXPECT_EQ(l.get_fragment(3).offset, -1);
    int64_t off = -1;
    // Fragments start at 0, 15, 20, 52 and 56. So position 14 is offset 14 of fragment 0, 15 is
    // offset 0 of fragment 1, 58 is offset 2 of fragment 4, and 59 and -1 lie in none.
    EXPECT_EQ(l.locate(14, off), 0);
    EXPECT_EQ(off, 14);
    EXPECT_EQ(l.locate(15, off), 1);
    EXPECT_EQ(off, 0);
    EXPECT_EQ(l.locate(l.get_total_length() - 1, off), 4);
    EXPECT_EQ(off, 2);
    EXPECT_EQ(l.locate(l.get_total_length(), off), -1);
    EXPECT_EQ(l.locate(-1, off), -1);
}

// ---------------------------------------------------------------------------
// Outside files

struct outside_file {
    std::string name;
    std::string path;
};
void PrintTo(const outside_file& f, std::ostream* os) { *os << f.name; }

// Nine conformance files, each peer fixture and two files made by gdal_translate. Paths stay empty
// here and are resolved by outside_path when each test runs, so nothing is generated while tests
// are only listed.
std::vector<outside_file> outside_files() {
    std::vector<outside_file> v;
    for (int i = 1; i <= 9; ++i) {
        const std::string n = "file" + std::to_string(i);
        v.push_back({n, ""});
    }
    for (const std::string& n : peer_fixture_names())
        v.push_back({n, ""});
    v.push_back({"gdal_gmljp2v2", ""});
    v.push_back({"gdal_geoboxes_after", ""});
    return v;
}

std::string outside_path(const std::string& name) {
    // Names starting with "file" come from the conformance set.
    if (name.rfind("file", 0) == 0)
        return conformance_file(name + ".jp2");
    if (name == "gdal_gmljp2v2" || name == "gdal_geoboxes_after") {
        if (!have_tool("gdal_translate"))
            return "";
        const std::string out = scratch_dir() + "/" + name + ".jp2";
        const std::string opt = name == "gdal_gmljp2v2" ? "-co GMLJP2V2_DEF=YES"
                                                        : "-co GEOBOXES_AFTER_JP2C=YES -co GeoJP2=YES";
        // Made once and reused while the output exists. Answers "" when gdal_translate is missing
        // or fails, which makes the test skip.
        if (!fs::exists(out) &&
            !run("gdal_translate -q --config GDAL_PAM_ENABLED NO -of JP2OpenJPEG -a_srs EPSG:4326 "
                 "-a_ullr 10 50 11 49 " + opt + " '" + sample_ppm() + "' '" + out + "'"))
            return "";
        return out;
    }
    return peer_fixture(name);
}

// 27 is the length of "Main header start position=", so the number right after it is parsed.
// Answers -1 when opj_dump fails or prints no such line.
int64_t opj_main_header_start(const std::string& path) {
    const auto out = run("opj_dump -i '" + path + "'");
    if (!out)
        return -1;
    const auto p = out->find("Main header start position=");
    return p == std::string::npos ? -1 : std::stoll(out->substr(p + 27));
}

class JpxOutsideFiles : public ::testing::TestWithParam<outside_file> {};

// The file is first parsed as plain JP2 for reference. The JPX view must show one code-stream that
// starts where opj_dump places the main header (when it says so) and begins with the SOC marker
// 0xFF 0x4F. Its layer 0 must match the JP2 header's colour, channels and width.
TEST_P(JpxOutsideFiles, OneCodestreamWhereThePeerSaysAndLayerZeroAsTheJp2Header) {
    const std::string path = outside_path(GetParam().name);
    if (path.empty() || !fs::exists(path))
        GTEST_SKIP() << "not available: " << GetParam().name;
    const bytes data = read_file(path);
    jp2_file_info info;
    ASSERT_EQ(error_of([&] { read_jp2_file(data, info); }), "");
    opened_file f(data, fs::path(path).parent_path().string());
    ASSERT_EQ(f.result, 1);
    uint32_t n = 0;
    EXPECT_TRUE(f.jpx.get_num_codestreams(n));
    EXPECT_EQ(n, 1u);
    jpx_codestream_source s = f.jpx.get_codestream(0);
    ASSERT_TRUE(s.exists());
    jpx_input_box* box = s.open_stream();
    ASSERT_NE(box, nullptr);
    const int64_t start = opj_main_header_start(path);
    if (start >= 0)
        EXPECT_EQ(box->get_contents_start(), start);
    uint8_t soc[2] = {};
    EXPECT_EQ(box->read(soc, 2), 2);
    EXPECT_EQ(soc[0], 0xFF);
    EXPECT_EQ(soc[1], 0x4F);
    jpx_compositing_layer layer = f.jpx.get_compositing_layer(0);
    ASSERT_TRUE(layer.exists());
    const jp2_header& h = info.header;
    const jp2_colour* c = layer.get_colour(0);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->get_space(), h.colour.get_space());
    EXPECT_EQ(c->get_num_colours(), h.colour.get_num_colours());
    const jp2_channels* ch = layer.get_channels();
    ASSERT_EQ(ch->get_num_colours(), h.channels.get_num_colours());
    // Compares both the colour and the opacity channel of every colour.
    for (int i = 0; i < ch->get_num_colours(); ++i)
        for (int kind : {jp2_channels::kColour, jp2_channels::kOpacity})
            EXPECT_EQ(ch->get_channel(i, kind), h.channels.get_channel(i, kind)) << i << " " << kind;
    EXPECT_EQ(s.access_dimensions()->get_width(), h.dims.get_width());
}

// The code-stream decodes through the box as it does from the file's bytes
// where the box says it lies.
TEST_P(JpxOutsideFiles, DecodesAsTheCodestreamInPlace) {
    const std::string path = outside_path(GetParam().name);
    if (path.empty() || !fs::exists(path))
        GTEST_SKIP() << "not available: " << GetParam().name;
    const bytes data = read_file(path);
    opened_file f(data, fs::path(path).parent_path().string());
    ASSERT_EQ(f.result, 1);
    jpx_codestream_source s = f.jpx.get_codestream(0);
    ASSERT_TRUE(s.exists());
    jpx_input_box* box = s.open_stream();
    ASSERT_NE(box, nullptr);
    // Taken before read_all moves the box; the bytes read must equal the file's bytes from this
    // position on.
    const int64_t start = box->get_contents_start();
    const bytes whole = read_all(box);
    ASSERT_GE(start, 0);
    ASSERT_LE(uint64_t(start) + whole.size(), data.size());
    const bytes in_place(data.begin() + start, data.begin() + start + int64_t(whole.size()));
    ASSERT_EQ(whole, in_place);
    const decoded want = decode_bytes(in_place);
    ASSERT_EQ(want.error, "");
    ASSERT_TRUE(want.complete);
    // read_all left the box at its end, so it is rewound before decoding.
    ASSERT_TRUE(box->seek(0));
    const decoded got = decode(box);
    EXPECT_EQ(got.error, "");
    EXPECT_TRUE(got.complete);
    EXPECT_EQ(got.widths, want.widths);
    EXPECT_EQ(got.planes, want.planes);
}

INSTANTIATE_TEST_SUITE_P(Files, JpxOutsideFiles, ::testing::ValuesIn(outside_files()),
                         [](const auto& info) { return info.param.name; });

}  // namespace
