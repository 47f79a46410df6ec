// capi_peers_test.cpp - every code-stream and JP2 file of the conformance set,
// and the field files beside it, opened and decoded through the C interface at
// every magnification the image announces, whole and in three odd windows,
// against the peers' decodes of the same code-stream (made once per build
// tree by make_peer_decodes.sh): reversible data exactly, irreversible data
// within 1 where the peers agree and within the class-1 bounds. The caller's
// planes start out holding, sample by sample, a value far from the right one,
// so a sample that the decode leaves unwritten shows. Refused files answer
// their status and a sentence that names the problem. The class-1 streams also
// decode within their bounds of the reference decodes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "qxi/qxic.h"
#include "support/jpeg2000/vnu_class1_bounds.h"
#include "support/jpeg2000/vnu_input_fixtures.h"
#include "support/jpeg2000/vnu_test_pgx.h"

namespace fs = std::filesystem;

namespace {

const std::string kConformance = std::string(QXI_TEST_SHARED_DIR) + "/testdata/j2k-conformance/";
const std::string kField = std::string(QXI_TEST_SHARED_DIR) + "/testdata/j2k-regressions/";

enum class Expect {
    Exact,    // equal to the peers
    Lossy,    // within 1 where the peers agree, and within the class-1 bounds
    Decodes,  // every sample written (the peers differ from each other)
    Refused,  // the open answers a status in [status, statusLast]
};

struct FileCase {
    const char* file;
    Expect expect;
    int32_t status = 0;
    int32_t statusLast = 0;     // 0: status alone
    const char* sentence = "";  // words the last status string holds (any case)
    int64_t widerPeak = 0;      // > 0: lossy data this far from the peers, as the row says why
};

// Components of different sizes are refused by design (50926).
const FileCase kIrregular = {"", Expect::Refused, 50926, 0, "band sizes/shapes are irregular"};
FileCase irregular(const char* file) {
    FileCase c = kIrregular;
    c.file = file;
    return c;
}

const FileCase kConformanceFiles[] = {
    {"a1_mono.j2c", Expect::Exact}, {"a2_colr.j2c", Expect::Exact},
    {"a3_mono.j2c", Expect::Exact}, {"a4_colr.j2c", Expect::Exact},
    {"a5_mono.j2c", Expect::Exact}, irregular("a6_mono_colr.j2c"),
    {"b1_mono.j2c", Expect::Exact}, {"b2_mono.j2c", Expect::Exact},
    {"b3_mono.j2c", Expect::Exact}, {"c1_mono.j2c", Expect::Exact},
    {"c2_mono.j2c", Expect::Exact}, {"d1_colr.j2c", Expect::Exact},
    {"d2_colr.j2c", Expect::Exact}, {"e1_colr.j2c", Expect::Exact},
    {"e2_colr.j2c", Expect::Exact}, {"f1_mono.j2c", Expect::Exact},
    {"f2_mono.j2c", Expect::Exact}, {"g1_colr.j2c", Expect::Exact},
    {"g2_colr.j2c", Expect::Exact}, {"g3_colr.j2c", Expect::Exact},
    {"g4_colr.j2c", Expect::Exact}, {"file1.jp2", Expect::Exact},
    {"file2.jp2", Expect::Exact},   irregular("file3.jp2"),
    {"file4.jp2", Expect::Exact},   {"file5.jp2", Expect::Exact},
    {"file6.jp2", Expect::Exact},   {"file7.jp2", Expect::Exact},
    {"file8.jp2", Expect::Exact},   {"file9.jp2", Expect::Exact},
    {"p0_01.j2k", Expect::Exact},   {"p0_02.j2k", Expect::Exact},
    {"p0_03.j2k", Expect::Exact},   {"p0_04.j2k", Expect::Lossy},
    irregular("p0_05.j2k"),         irregular("p0_06.j2k"),
    {"p0_08.j2k", Expect::Exact},   {"p0_09.j2k", Expect::Lossy},
    {"p0_10.j2k", Expect::Exact},   {"p0_11.j2k", Expect::Exact},
    {"p0_12.j2k", Expect::Exact},   {"p0_13.j2k", Expect::Exact},
    {"p0_14.j2k", Expect::Exact},   {"p0_15.j2k", Expect::Exact},
    {"p0_16.j2k", Expect::Exact},   {"p1_01.j2k", Expect::Exact},
    {"p1_02.j2k", Expect::Lossy},   irregular("p1_03.j2k"),
    {"p1_04.j2k", Expect::Lossy},   {"p1_05.j2k", Expect::Lossy},
    {"p1_06.j2k", Expect::Lossy},   irregular("p1_07.j2k"),
    irregular("subsampling_1.jp2"), {"subsampling_2.jp2", Expect::Lossy},
    {"zoo2.jp2", Expect::Lossy},
};

const FileCase kFieldFiles[] = {
    // Signed 8-bit samples under the reversible colour transform.
    {"j2k32.j2k", Expect::Exact},
    // Tile-part headers carry COC and QCC for components 1 to 3.
    {"orb-blue10-lin-j2k.j2k", Expect::Exact},
    {"orb-blue10-win-j2k.j2k", Expect::Exact},
    // 16-bit 9/7 with quantisation steps of one sample. Both peers scale the
    // high-pass bands by 1.625732422 where 2/K is 1.6257861, 3.3e-5 short;
    // at 16 bits that moves samples by up to 5 near hard edges. Ours keeps
    // the exact factor: the stripe tests' full-rate 16-bit stream decodes
    // within 1 of its source, where the peers are up to 4 off.
    {"issue228.j2k", Expect::Lossy, 0, 0, "", 5},
    // Each tile has one tile-part more than its headers declare (the second
    // file is 9/7; only opj_decompress reads them).
    {"text_GBR.jp2", Expect::Exact},
    {"issue206_image-000.jp2", Expect::Lossy},
    // A tile with fewer levels: the peers stop at reduction 1. Its own
    // coding style makes the peers differ there by up to 128.
    {"issue399.j2k", Expect::Decodes},
    // An all-zero box after the code-stream box.
    {"issue653-zero-unknownbox.jp2", Expect::Exact},
    // The JP2 header box runs past the end of the file.
    {"edf_c2_1674177.jp2", Expect::Refused, 50900, 50999, "box"},
};

// ---- the peers' decodes -------------------------------------------------

struct PeerDecode {
    int reduction = 0;
    std::string source;
    uint32_t width = 0, height = 0, bands = 0, bytes = 1;
    bool isSigned = false;
    int64_t peerDiff = -1;  // largest difference between the peers; -1 unknown
    std::string path;

    // The samples, planar; empty when the file is short.
    std::vector<int32_t> load() const {
        std::vector<int32_t> samples;
        std::ifstream f(path, std::ios::binary);
        std::vector<uint8_t> raw(size_t(width) * height * bands * bytes);
        f.read(reinterpret_cast<char*>(raw.data()), std::streamsize(raw.size()));
        if (size_t(f.gcount()) != raw.size()) return samples;
        samples.resize(raw.size() / bytes);
        for (size_t i = 0; i < samples.size(); ++i) {
            if (bytes == 1)
                samples[i] = isSigned ? int8_t(raw[i]) : raw[i];
            else {
                const uint16_t v = uint16_t(raw[2 * i] | (raw[2 * i + 1] << 8));
                samples[i] = isSigned ? int16_t(v) : v;
            }
        }
        return samples;
    }
};

struct PeerFile {
    std::string state;  // "decoded", "irregular" or "none"
    std::map<int, PeerDecode> decodes;
};

std::map<std::string, PeerFile> loadPeers(const std::string& dir) {
    std::map<std::string, PeerFile> out;
    std::ifstream f(dir + "/peers.txt");
    std::string line;
    while (std::getline(f, line)) {
        std::istringstream in(line);
        std::string file, r;
        in >> file >> r;
        PeerFile& p = out[file];
        if (r == "-") {
            in >> p.state;
            continue;
        }
        p.state = "decoded";
        PeerDecode d;
        d.reduction = std::stoi(r);
        int isSigned = 0;
        in >> d.source >> d.width >> d.height >> d.bands >> d.bytes >> isSigned >> d.peerDiff;
        d.isSigned = isSigned != 0;
        d.path = dir + "/" + file + ".r" + r + ".raw";
        p.decodes[d.reduction] = d;
    }
    return out;
}

std::map<std::string, PeerFile>* peers() {
    static std::map<std::string, PeerFile> table;
    static bool loaded = false;
    if (!loaded) {
        loaded = true;
        const std::string dir =
            vnu_script_fixture_dir("j2k_peer_decodes", "../reader/make_peer_decodes.sh");
        if (!dir.empty()) table = loadPeers(dir);
    }
    return table.empty() ? nullptr : &table;
}

// ---- decoding through the C interface -----------------------------------

struct Window {
    uint32_t x, y, w, h;
};

// The whole image and three odd windows, the last touching the right and
// bottom edges. A window is compared with that part of the peer's whole
// decode: a region's samples are the whole image's (opj_decompress -d gives
// the same samples where it works, but fails on some of these streams).
std::vector<Window> windowsOf(uint32_t width, uint32_t height) {
    auto clip = [&](uint32_t x, uint32_t y, uint32_t w, uint32_t h) {
        x = std::min(x, width - 1);
        y = std::min(y, height - 1);
        return Window{x, y, std::max(1u, std::min(w, width - x)),
                      std::max(1u, std::min(h, height - y))};
    };
    return {{0, 0, width, height},
            clip(7, 13, width / 3 + 1, height / 2 + 1),
            clip(width / 4 + 1, height * 2 / 3, width / 2 + 3, 2),
            clip(width > 9 ? width - 9 : 0, height > 11 ? height - 11 : 0, 9, 11)};
}

// The window of the expected planes (the peer's or a reference's), band by
// band.
struct Expected {
    uint32_t width, height, bands, bytes;
    bool isSigned;
    const int32_t* samples;  // planar, width x height per band
    int32_t at(uint32_t band, uint32_t x, uint32_t y) const {
        return samples[(size_t(band) * height + y) * width + x];
    }
};

struct BandFigures {
    size_t differing = 0, unwritten = 0;
    int64_t peak = 0;
    double mse = 0;
};

// Planes of a window, each followed by guard bytes, that start out holding
// the expected samples with some high bits flipped: values far from what a
// right decode writes.
class Planes {
public:
    Planes(const Expected& e, const Window& win, uint32_t flip) : m_e(e), m_win(win) {
        m_bytes = size_t(win.w) * win.h * e.bytes;
        m_storage.resize(e.bands);
        for (uint32_t b = 0; b < e.bands; ++b) {
            m_storage[b].assign(m_bytes + kGuard, kGuardByte);
            for (uint32_t y = 0; y < win.h; ++y)
                for (uint32_t x = 0; x < win.w; ++x)
                    set(b, x, y, uint32_t(expected(b, x, y)) ^ flip);
            m_pointers.push_back(m_storage[b].data());
        }
    }
    void** pointers() { return m_pointers.data(); }
    int32_t expected(uint32_t b, uint32_t x, uint32_t y) const {
        return m_e.at(b, m_win.x + x, m_win.y + y);
    }
    // The sample's bits as stored, and its value.
    uint32_t raw(uint32_t b, uint32_t x, uint32_t y) const {
        const size_t i = size_t(y) * m_win.w + x;
        if (m_e.bytes == 1) return m_storage[b][i];
        uint16_t v;
        std::memcpy(&v, &m_storage[b][2 * i], 2);
        return v;
    }
    int32_t value(uint32_t b, uint32_t x, uint32_t y) const {
        const uint32_t v = raw(b, x, y);
        if (!m_e.isSigned) return int32_t(v);
        return m_e.bytes == 1 ? int32_t(int8_t(v)) : int32_t(int16_t(v));
    }
    bool holdsFill(uint32_t b, uint32_t x, uint32_t y, uint32_t flip) const {
        const uint32_t mask = m_e.bytes == 1 ? 0xFFu : 0xFFFFu;
        return raw(b, x, y) == ((uint32_t(expected(b, x, y)) ^ flip) & mask);
    }
    bool guardsIntact(uint32_t b) const {
        for (size_t i = m_bytes; i < m_storage[b].size(); ++i)
            if (m_storage[b][i] != kGuardByte) return false;
        return true;
    }

private:
    static constexpr size_t kGuard = 16;
    static constexpr uint8_t kGuardByte = 0x5A;
    void set(uint32_t b, uint32_t x, uint32_t y, uint32_t v) {
        const size_t i = size_t(y) * m_win.w + x;
        if (m_e.bytes == 1) {
            m_storage[b][i] = uint8_t(v);
        } else {
            const uint16_t s = uint16_t(v);
            std::memcpy(&m_storage[b][2 * i], &s, 2);
        }
    }
    const Expected& m_e;
    Window m_win;
    size_t m_bytes;
    std::vector<std::vector<uint8_t>> m_storage;
    std::vector<void*> m_pointers;
};

// Decodes the window and compares it with the expected samples. A sample
// still holding its first fill is decoded again over a second fill: holding
// that too, it was never written (a wrong value that happens to equal the
// first fill is only a difference).
std::vector<BandFigures> decodeAndCompare(QXIImageHandle image, double mag, const Window& win,
                                          const Expected& e, QXStatusCode& status) {
    const uint32_t first = e.bytes == 1 ? 0x80u : 0x8000u, second = e.bytes == 1 ? 0xC0u : 0xC000u;
    Planes planes(e, win, first);
    std::vector<BandFigures> figures(e.bands);
    status = qxic_decode(image, win.x, win.y, win.w, win.h, mag, planes.pointers());
    if (status != 0) return figures;
    bool suspects = false;
    for (uint32_t b = 0; b < e.bands; ++b) {
        BandFigures& f = figures[b];
        for (uint32_t y = 0; y < win.h; ++y)
            for (uint32_t x = 0; x < win.w; ++x) {
                suspects = suspects || planes.holdsFill(b, x, y, first);
                const int64_t d =
                    std::abs(int64_t(planes.value(b, x, y)) - planes.expected(b, x, y));
                if (d) ++f.differing;
                f.peak = std::max(f.peak, d);
                f.mse += double(d * d);
            }
        f.mse /= double(std::max<size_t>(size_t(win.w) * win.h, 1));
        if (!planes.guardsIntact(b))
            ADD_FAILURE() << "band " << b << ": written past the plane's end";
    }
    if (!suspects) return figures;
    Planes again(e, win, second);
    if (qxic_decode(image, win.x, win.y, win.w, win.h, mag, again.pointers()) != 0) return figures;
    for (uint32_t b = 0; b < e.bands; ++b)
        for (uint32_t y = 0; y < win.h; ++y)
            for (uint32_t x = 0; x < win.w; ++x)
                if (planes.holdsFill(b, x, y, first) && again.holdsFill(b, x, y, second))
                    ++figures[b].unwritten;
    return figures;
}

int32_t dataTypeOf(uint32_t bytes, bool isSigned) {
    return bytes == 1 ? (isSigned ? 2 : 1) : (isSigned ? 4 : 3);
}

std::string lower(std::string s) {
    for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

std::string windowText(double mag, const Window& w) {
    char text[96];
    std::snprintf(text, sizeof text, "magnification %g, window (%u, %u) %u x %u", mag, w.x, w.y,
                  w.w, w.h);
    return text;
}

// The errors allowed in a band of a decode: none for reversible data. For
// irreversible data 1 where the peers agree (and the class-1 bounds at their
// reduction); where they differ or only one decodes, the class-1 bounds, or 1
// for a stream without them.
struct Bounds {
    int64_t peak;
    double mse;  // < 0: none
};
Bounds boundsOf(const FileCase& c, const PeerDecode& peer, uint32_t band) {
    if (c.expect == Expect::Exact) return {0, -1};
    if (c.expect == Expect::Decodes) return {std::numeric_limits<int64_t>::max(), -1};
    if (c.widerPeak > 0) return {c.widerPeak, -1};
    const vnu_class1_bounds* class1 = vnu_class1_find(fs::path(c.file).stem().string());
    if (class1 && band >= class1->peak.size()) class1 = nullptr;
    if (peer.peerDiff == 0) {
        if (!class1 || peer.reduction != class1->reduce) return {1, -1};
        return {std::min<int64_t>(1, class1->peak[band]), class1->mse[band]};
    }
    if (!class1) return {1, -1};
    return {class1->peak[band], class1->mse[band]};
}

// Closes the image at the end of a scope.
struct OpenImage {
    QXIImageHandle handle = nullptr;
    QXStatusCode status = 0;
    explicit OpenImage(const std::string& path) {
        status = qxic_openJP2ImageFile(&handle, path.c_str());
    }
    ~OpenImage() {
        if (handle) qxic_closeImage(handle);
    }
};

void checkRefusal(const FileCase& c, const OpenImage& image) {
    const std::string sentence = image.status ? getLastStatusString(image.status) : "";
    const int32_t last = c.statusLast ? c.statusLast : c.status;
    EXPECT_TRUE(image.status >= c.status && image.status <= last)
        << "open answered " << image.status << " (" << sentence << "), not " << c.status
        << (c.statusLast ? " to " + std::to_string(last) : "");
    EXPECT_NE(lower(sentence).find(lower(c.sentence)), std::string::npos)
        << "the sentence \"" << sentence << "\" does not say \"" << c.sentence << "\"";
    EXPECT_EQ(lower(sentence).find("deliberately"), std::string::npos) << sentence;
    EXPECT_EQ(image.handle, nullptr);
}

// The bands that a decode got wrong, one line each; "" when all are right.
std::string wrongBands(const FileCase& c, const PeerDecode& p, const Window& win,
                       const std::vector<BandFigures>& figures) {
    std::string wrong;
    for (uint32_t b = 0; b < figures.size(); ++b) {
        const BandFigures& f = figures[b];
        const Bounds bound = boundsOf(c, p, b);
        if (f.unwritten == 0 && f.peak <= bound.peak &&
            (bound.mse < 0 || f.mse <= bound.mse + 1e-9))
            continue;
        char line[200];
        std::snprintf(
            line, sizeof line,
            "\n  band %u: %zu unwritten; %zu of %zu differ from %s, peak %lld (allowed %lld), "
            "mse %.4f",
            b, f.unwritten, f.differing, size_t(win.w) * win.h, p.source.c_str(), (long long)f.peak,
            (long long)bound.peak, f.mse);
        wrong += line;
        if (bound.mse >= 0) wrong += " (allowed " + std::to_string(bound.mse) + ")";
    }
    return wrong;
}

// The image at one magnification: its size, then the whole image and the
// windows against the peer's decode at that reduction.
void checkMagnification(const FileCase& c, QXIImageHandle image, double mag, const PeerDecode& p) {
    uint32_t w = 0, h = 0;
    const QXStatusCode dims = qxic_getDimsAtMag(image, mag, &w, &h);
    if (dims != 0 || w != p.width || h != p.height) {
        ADD_FAILURE() << "magnification " << mag << ": size " << w << " x " << h << " (status "
                      << dims << "), the " << p.source << " decode is " << p.width << " x "
                      << p.height;
        return;
    }
    const std::vector<int32_t> samples = p.load();
    ASSERT_FALSE(samples.empty()) << p.path;
    const Expected e{p.width, p.height, p.bands, p.bytes, p.isSigned, samples.data()};
    for (const Window& win : windowsOf(w, h)) {
        QXStatusCode status = 0;
        const std::vector<BandFigures> figures = decodeAndCompare(image, mag, win, e, status);
        if (status != 0)
            ADD_FAILURE() << windowText(mag, win) << ": decode answered " << status << " ("
                          << getLastStatusString(status) << ")";
        else if (const std::string wrong = wrongBands(c, p, win, figures); !wrong.empty())
            ADD_FAILURE() << windowText(mag, win) << ":" << wrong;
    }
}

void checkFile(const FileCase& c, const std::string& path, PeerFile* peer) {
    SCOPED_TRACE(c.file);
    const OpenImage image(path);
    if (c.expect == Expect::Refused) return checkRefusal(c, image);
    ASSERT_EQ(image.status, 0) << getLastStatusString(image.status);
    ASSERT_NE(peer, nullptr) << "no peer decode";
    ASSERT_EQ(peer->state, "decoded") << "the peers decode nothing";
    const PeerDecode& full = peer->decodes.begin()->second;
    ASSERT_EQ(qxic_getNumBands(image.handle), full.bands);
    ASSERT_EQ(qxic_getDataType(image.handle), dataTypeOf(full.bytes, full.isSigned));
    EXPECT_EQ(qxic_getWidth(image.handle), full.width);
    EXPECT_EQ(qxic_getHeight(image.handle), full.height);
    const double maxMag = qxic_getMaxMagnification(image.handle);
    const double minMag = qxic_getMinMagnification(image.handle);
    EXPECT_EQ(maxMag, 1.0);
    ASSERT_GT(minMag, 0.0);
    for (double mag = maxMag; mag >= minMag * (1 - 1e-9); mag /= 2) {
        const int r = int(std::lround(-std::log2(mag)));
        auto it = peer->decodes.find(r);
        if (it == peer->decodes.end())
            ADD_FAILURE() << "magnification " << mag << " is announced (range " << minMag << " to "
                          << maxMag << "), but neither peer decodes reduction " << r;
        else
            checkMagnification(c, image.handle, mag, it->second);
    }
}

// A class-1 stream at the reduction of its references: the bands they cover
// within the bounds, every sample written.
void checkClassOne(const vnu_class1_bounds& c) {
    const std::string file = std::string(c.stream) + ".j2k";
    SCOPED_TRACE(file);
    const OpenImage image(kConformance + "input/" + file);
    ASSERT_EQ(image.status, 0) << getLastStatusString(image.status);
    const double mag = std::ldexp(1.0, -c.reduce);
    uint32_t w = 0, h = 0;
    ASSERT_EQ(qxic_getDimsAtMag(image.handle, mag, &w, &h), 0);
    const uint32_t bands = qxic_getNumBands(image.handle);
    const uint32_t kept = c.components ? uint32_t(c.components) : bands;
    ASSERT_EQ(kept, c.peak.size());
    const int32_t type = qxic_getDataType(image.handle);
    ASSERT_TRUE(type >= 1 && type <= 4) << type;
    // Every band is decoded; the references cover the first `kept`.
    std::vector<int32_t> samples(size_t(w) * h * bands, 0);
    for (uint32_t b = 0; b < kept; ++b) {
        vnu_pgx_plane ref;
        const std::string p =
            kConformance + "reference/c1" + c.stream + "_" + std::to_string(b) + ".pgx";
        ASSERT_TRUE(vnu_read_pgx(p, ref)) << p;
        ASSERT_EQ(uint32_t(ref.width), w) << p;
        ASSERT_EQ(uint32_t(ref.height), h) << p;
        ASSERT_EQ(ref.is_signed, type == 2 || type == 4) << p;
        std::copy(ref.samples.begin(), ref.samples.end(), samples.begin() + ptrdiff_t(b) * w * h);
    }
    const Expected e{w, h, bands, type <= 2 ? 1u : 2u, type == 2 || type == 4, samples.data()};
    QXStatusCode status = 0;
    const std::vector<BandFigures> figures =
        decodeAndCompare(image.handle, mag, {0, 0, w, h}, e, status);
    ASSERT_EQ(status, 0) << getLastStatusString(status);
    for (uint32_t b = 0; b < kept; ++b) {
        EXPECT_EQ(figures[b].unwritten, 0u) << "band " << b;
        EXPECT_LE(figures[b].peak, c.peak[b]) << "band " << b;
        EXPECT_LE(figures[b].mse, c.mse[b] + 1e-9) << "band " << b;
    }
}

class CapiPeers : public ::testing::Test {
protected:
    void SetUp() override {
        initializeStatusStrings();
        if (!fs::exists(kConformance + "input/p0_01.j2k"))
            GTEST_SKIP() << "conformance data missing";
        table = peers();
        if (!table) GTEST_SKIP() << "peer decoders unavailable";
    }
    void TearDown() override { terminateStatusStrings(); }

    PeerFile* peerOf(const std::string& file) {
        auto it = table->find(file);
        return it == table->end() ? nullptr : &it->second;
    }

    // Every code-stream and JP2 file of the directory has a row.
    static void expectRowsForEveryFile(const std::string& dir, const std::set<std::string>& rows) {
        for (const auto& entry : fs::directory_iterator(dir)) {
            const std::string name = entry.path().filename().string(),
                              ext = entry.path().extension();
            if ((ext == ".j2k" || ext == ".j2c" || ext == ".jp2") && !rows.count(name))
                ADD_FAILURE() << "no row for " << dir << name;
        }
    }

    std::map<std::string, PeerFile>* table = nullptr;
};

TEST_F(CapiPeers, ConformanceFilesEqualThePeersAtEveryMagnification) {
    std::set<std::string> rows;
    for (const FileCase& c : kConformanceFiles) {
        rows.insert(c.file);
        checkFile(c, kConformance + "input/" + c.file, peerOf(c.file));
    }
    expectRowsForEveryFile(kConformance + "input/", rows);
}

TEST_F(CapiPeers, FieldFilesEqualThePeersOrAreRefused) {
    std::set<std::string> rows;
    for (const FileCase& c : kFieldFiles) {
        rows.insert(c.file);
        checkFile(c, kField + c.file, peerOf(c.file));
    }
    expectRowsForEveryFile(kField, rows);
}

// The class-1 reference decodes hold the output components, after the
// inverse colour transform.
TEST_F(CapiPeers, ClassOneStreamsMeetTheirBounds) {
    for (const vnu_class1_bounds& c : vnu_class1_table()) {
        const FileCase* row = nullptr;
        for (const FileCase& r : kConformanceFiles)
            if (std::string(c.stream) + ".j2k" == r.file) row = &r;
        ASSERT_NE(row, nullptr) << c.stream;
        // Refusals are the conformance rows' to check.
        if (row->expect != Expect::Refused) checkClassOne(c);
    }
}

}  // namespace
