// jpeg12_test.cpp - the 12-bit JPEG decoder against GDAL's own 12-bit decoding
// of the same bytes: files written by GDAL's JPEG driver, and files written by
// a small 12-bit encoder here for what GDAL cannot be asked to write (restart
// intervals, any sampling factors, several scans, Adobe markers, 16-bit
// quantisers). Then damaged data: truncations, mutations and absurd headers
// must end in a result and a message, never a crash.
#include <gdal.h>
#include <cpl_conv.h>
#include <cpl_vsi.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "filters/jpeg12/Jpeg12Decoder.h"

namespace {

using Bytes = std::vector<uint8_t>;

// ---------------------------------------------------------------- source
// Behaves like the image reader's stream source: fixed-size fills, an empty
// stream fails, data that ends early warns and yields an EOI marker.
struct MemorySource {
    Jpeg12Source pub;
    const Bytes* data = nullptr;
    size_t pos = 0;
    size_t chunk = 4096;
    bool started = false;
    bool suspendAfterFirstFill = false;
    int fills = 0;
    uint8_t eoi[2] = {0xFF, 0xD9};

    explicit MemorySource(const Bytes& d, size_t chunkSize = 4096) : data(&d), chunk(chunkSize) {
        pub.initSource = [](Jpeg12Decoder& dec) {
            auto* s = static_cast<MemorySource*>(dec.source()->clientData);
            s->pos = 0;
            s->started = true;
        };
        pub.fillInputBuffer = [](Jpeg12Decoder& dec) {
            auto* s = static_cast<MemorySource*>(dec.source()->clientData);
            if (s->suspendAfterFirstFill && s->fills > 0) return false;
            ++s->fills;
            if (s->pos >= s->data->size()) {
                if (s->started && s->pos == 0) {
                    dec.failFromSource(Jpeg12Decoder::kMsgInputEmpty);
                    return false;
                }
                dec.warnFromSource(Jpeg12Decoder::kMsgPrematureEnd);
                s->pub.nextInputByte = s->eoi;
                s->pub.bytesInBuffer = 2;
                s->pos = s->data->size() + 1;  // not empty any more
                return true;
            }
            const size_t n = std::min(s->chunk, s->data->size() - s->pos);
            s->pub.nextInputByte = s->data->data() + s->pos;
            s->pub.bytesInBuffer = n;
            s->pos += n;
            return true;
        };
        pub.skipInputData = [](Jpeg12Decoder& dec, long count) {
            auto* s = static_cast<MemorySource*>(dec.source()->clientData);
            if (static_cast<size_t>(count) > s->pub.bytesInBuffer) {
                s->pos += static_cast<size_t>(count) - s->pub.bytesInBuffer;
                s->pub.bytesInBuffer = 0;
                dec.source()->fillInputBuffer(dec);
            } else {
                s->pub.nextInputByte += count;
                s->pub.bytesInBuffer -= static_cast<size_t>(count);
            }
        };
        pub.resyncToRestart = jpeg12ResyncToRestart;
        pub.clientData = this;
    }
};

struct Decoded {
    Jpeg12Result result = Jpeg12Result::Failed;
    std::string message;
    uint32_t width = 0, height = 0;
    int comps = 0;
    uint32_t rows = 0;
    long warnings = 0;
    std::vector<uint16_t> samples;  // pixel-interleaved
};

// Decodes everything (at most maxRows rows), the way the reader drives it.
Decoded decode(const Bytes& data, uint32_t maxRows = 1u << 30, size_t chunk = 4096,
               Jpeg12ColorSpace forceJpegCS = Jpeg12ColorSpace::Unknown) {
    Decoded out;
    auto dec = Jpeg12Decoder::create();
    MemorySource src(data, chunk);
    dec->setSource(&src.pub);
    out.result = dec->readHeader(true);
    if (out.result == Jpeg12Result::Ok) {
        if (forceJpegCS != Jpeg12ColorSpace::Unknown) dec->setJpegColorSpace(forceJpegCS);
        out.result = dec->startDecompress();
    }
    if (out.result == Jpeg12Result::Ok) {
        out.width = dec->imageWidth();
        out.height = dec->imageHeight();
        out.comps = dec->outputComponents();
        const uint32_t rows = std::min(out.height, maxRows);
        out.samples.assign(size_t{out.width} * out.comps * rows, 0);
        std::vector<uint16_t*> ptrs(3);
        while (out.rows < rows && out.result == Jpeg12Result::Ok) {
            const uint32_t want = std::min<uint32_t>(3, rows - out.rows);
            for (uint32_t i = 0; i < want; ++i)
                ptrs[i] = out.samples.data() + size_t{out.rows + i} * out.width * out.comps;
            uint32_t got = 0;
            out.result = dec->readScanlines(ptrs.data(), want, got);
            if (out.result == Jpeg12Result::Ok && got == 0) break;
            out.rows += got;
        }
    }
    out.message = dec->errorMessage();
    out.warnings = dec->numWarnings();
    return out;
}

// ---------------------------------------------------------------- GDAL
struct GdalInit {
    GdalInit() { GDALAllRegister(); }
};

std::string vsimemName(const char* stem) {
    static int counter = 0;
    return "/vsimem/jpeg12_test_" + std::string(stem) + std::to_string(counter++) + ".jpg";
}

// GDAL's decode of the bytes, pixel-interleaved; empty when GDAL refuses.
std::vector<uint16_t> gdalDecode(const Bytes& data, int& bands) {
    static GdalInit init;
    const std::string name = vsimemName("in");
    VSILFILE* f = VSIFileFromMemBuffer(name.c_str(), const_cast<GByte*>(data.data()), data.size(), FALSE);
    VSIFCloseL(f);
    std::vector<uint16_t> out;
    CPLPushErrorHandler(CPLQuietErrorHandler);
    const char* drivers[] = {"JPEG", nullptr};
    GDALDatasetH ds = GDALOpenEx(name.c_str(), GDAL_OF_RASTER, drivers, nullptr, nullptr);
    if (ds) {
        const int w = GDALGetRasterXSize(ds), h = GDALGetRasterYSize(ds);
        bands = GDALGetRasterCount(ds);
        out.assign(size_t(w) * h * bands, 0);
        if (GDALDatasetRasterIO(ds, GF_Read, 0, 0, w, h, out.data(), w, h, GDT_UInt16, bands, nullptr,
                                2 * bands, 2 * bands * w, 2) != CE_None)
            out.clear();
        GDALClose(ds);
    }
    CPLPopErrorHandler();
    VSIUnlink(name.c_str());
    return out;
}

uint16_t pattern(int band, uint32_t x, uint32_t y) {
    // Smooth ramps plus texture, so both low and high frequencies occur.
    const double v = 2048 + 1500 * std::sin(0.11 * x + 0.7 * band) * std::cos(0.07 * y) + ((x * 7 + y * 13 + band * 5) % 31) * 40.0 - 600;
    return static_cast<uint16_t>(std::clamp(v, 0.0, 4095.0));
}

// GDAL's JPEG driver writing a 12-bit file (UInt16 bands).
Bytes gdalEncode(int bands, uint32_t w, uint32_t h, int quality) {
    static GdalInit init;
    GDALDriverH mem = GDALGetDriverByName("MEM");
    GDALDatasetH src = GDALCreate(mem, "", static_cast<int>(w), static_cast<int>(h), bands, GDT_UInt16, nullptr);
    std::vector<uint16_t> plane(size_t{w} * h);
    for (int b = 0; b < bands; ++b) {
        for (uint32_t y = 0; y < h; ++y)
            for (uint32_t x = 0; x < w; ++x) plane[size_t{y} * w + x] = pattern(b, x, y);
        EXPECT_EQ(CE_None, GDALRasterIO(GDALGetRasterBand(src, b + 1), GF_Write, 0, 0, static_cast<int>(w),
                                        static_cast<int>(h), plane.data(), static_cast<int>(w), static_cast<int>(h),
                                        GDT_UInt16, 0, 0));
    }
    const std::string name = vsimemName("out");
    const std::string q = "QUALITY=" + std::to_string(quality);
    char* opts[] = {const_cast<char*>(q.c_str()), const_cast<char*>("INTERNAL_MASK=NO"), nullptr};
    GDALDatasetH dst = GDALCreateCopy(GDALGetDriverByName("JPEG"), name.c_str(), src, FALSE, opts, nullptr, nullptr);
    Bytes bytes;
    if (dst) {
        GDALClose(dst);
        vsi_l_offset len = 0;
        GByte* buf = VSIGetMemFileBuffer(name.c_str(), &len, FALSE);
        bytes.assign(buf, buf + len);
    }
    GDALClose(src);
    VSIUnlink(name.c_str());
    return bytes;
}

// ---------------------------------------------------------------- encoder
// A plain 12-bit sequential encoder: float DCT, fixed Huffman tables with
// code lengths from 2 to 12 bits, optional restarts and separate scans.
struct EncComponent {
    int id, h, v, tq;
};

struct EncOptions {
    std::vector<EncComponent> comps;
    uint32_t width = 37, height = 23;
    unsigned restart = 0;
    bool jfif = false;
    int adobeTransform = -1;
    bool multiScan = false;
    bool quant16 = false;
    int quality = 4;  // quantiser scale
    int sofMarker = 0xC1;
};

class BitWriter {
public:
    explicit BitWriter(Bytes& out) : out_(out) {}
    void put(uint32_t code, int len) {
        for (int i = len - 1; i >= 0; --i) {
            acc_ = (acc_ << 1) | ((code >> i) & 1);
            if (++n_ == 8) emit();
        }
    }
    void flush() {
        while (n_ != 0) put(1, 1);
    }

private:
    void emit() {
        out_.push_back(static_cast<uint8_t>(acc_));
        if (acc_ == 0xFF) out_.push_back(0);
        acc_ = 0;
        n_ = 0;
    }
    Bytes& out_;
    uint32_t acc_ = 0;
    int n_ = 0;
};

struct HuffSpec {
    uint8_t bits[17] = {};
    std::vector<uint8_t> vals;
    uint32_t code[256] = {};
    int len[256] = {};
    void build() {
        uint32_t c = 0;
        size_t k = 0;
        for (int l = 1; l <= 16; ++l) {
            for (int i = 0; i < bits[l]; ++i, ++k) {
                code[vals[k]] = c++;
                len[vals[k]] = l;
            }
            c <<= 1;
        }
    }
};

HuffSpec dcSpec() {
    HuffSpec s;
    s.bits[3] = 4;
    s.bits[4] = 3;
    s.bits[5] = 4;
    s.bits[6] = 5;
    for (int i = 0; i < 16; ++i) s.vals.push_back(static_cast<uint8_t>(i));
    s.build();
    return s;
}

HuffSpec acSpec() {
    HuffSpec s;
    s.bits[2] = 1;
    s.bits[4] = 3;
    s.bits[6] = 8;
    s.bits[8] = 30;
    s.bits[10] = 64;
    s.bits[12] = 120;
    s.vals.push_back(0x00);
    s.vals.push_back(0xF0);
    for (int sz = 1; sz <= 14; ++sz)
        for (int r = 0; r < 16; ++r) s.vals.push_back(static_cast<uint8_t>((r << 4) | sz));
    s.build();
    return s;
}

constexpr int kZigzag[64] = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33, 40, 48, 41, 34,
                             27, 20, 13, 6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37,
                             44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

void put16(Bytes& b, unsigned v) {
    b.push_back(static_cast<uint8_t>(v >> 8));
    b.push_back(static_cast<uint8_t>(v));
}

int category(int v) {
    int a = std::abs(v), n = 0;
    while (a) {
        ++n;
        a >>= 1;
    }
    return n;
}

Bytes encode12(const EncOptions& o) {
    const HuffSpec dc = dcSpec(), ac = acSpec();
    int maxH = 1, maxV = 1;
    for (const auto& c : o.comps) {
        maxH = std::max(maxH, c.h);
        maxV = std::max(maxV, c.v);
    }
    int quant[2][64];
    for (int t = 0; t < 2; ++t)
        for (int k = 0; k < 64; ++k)
            quant[t][k] = std::clamp(o.quality * (1 + (k % 8) + (k / 8)) * (t + 1) + (o.quant16 ? 300 : 0), 1,
                                     o.quant16 ? 65535 : 255);

    Bytes b = {0xFF, 0xD8};
    if (o.jfif) {
        const uint8_t app0[] = {0xFF, 0xE0, 0, 16, 'J', 'F', 'I', 'F', 0, 1, 1, 0, 0, 1, 0, 1, 0, 0};
        b.insert(b.end(), app0, app0 + sizeof app0);
    }
    if (o.adobeTransform >= 0) {
        const uint8_t app14[] = {0xFF, 0xEE, 0, 14, 'A', 'd', 'o', 'b', 'e', 0, 100, 0, 0, 0, 0,
                                 static_cast<uint8_t>(o.adobeTransform)};
        b.insert(b.end(), app14, app14 + sizeof app14);
    }
    const uint8_t com[] = {0xFF, 0xFE, 0, 6, 't', 'e', 's', 't'};
    b.insert(b.end(), com, com + sizeof com);
    for (int t = 0; t < 2; ++t) {
        b.push_back(0xFF);
        b.push_back(0xDB);
        put16(b, 2 + 1 + 64 * (o.quant16 ? 2 : 1));
        b.push_back(static_cast<uint8_t>((o.quant16 ? 0x10 : 0) | t));
        for (int i = 0; i < 64; ++i) {
            if (o.quant16) put16(b, static_cast<unsigned>(quant[t][kZigzag[i]]));
            else b.push_back(static_cast<uint8_t>(quant[t][kZigzag[i]]));
        }
    }
    b.push_back(0xFF);
    b.push_back(static_cast<uint8_t>(o.sofMarker));
    put16(b, static_cast<unsigned>(8 + 3 * o.comps.size()));
    b.push_back(12);
    put16(b, o.height);
    put16(b, o.width);
    b.push_back(static_cast<uint8_t>(o.comps.size()));
    for (const auto& c : o.comps) {
        b.push_back(static_cast<uint8_t>(c.id));
        b.push_back(static_cast<uint8_t>((c.h << 4) | c.v));
        b.push_back(static_cast<uint8_t>(c.tq));
    }
    for (int cls = 0; cls < 2; ++cls) {
        const HuffSpec& s = cls ? ac : dc;
        b.push_back(0xFF);
        b.push_back(0xC4);
        put16(b, static_cast<unsigned>(2 + 17 + s.vals.size()));
        b.push_back(static_cast<uint8_t>(cls << 4));
        for (int l = 1; l <= 16; ++l) b.push_back(s.bits[l]);
        b.insert(b.end(), s.vals.begin(), s.vals.end());
    }
    if (o.restart) {
        const uint8_t dri[] = {0xFF, 0xDD, 0, 4, static_cast<uint8_t>(o.restart >> 8), static_cast<uint8_t>(o.restart)};
        b.insert(b.end(), dri, dri + sizeof dri);
    }

    // Component planes at their own resolution.
    struct Plane {
        uint32_t w, h, wib, hib;
        std::vector<int> px;
    };
    std::vector<Plane> planes;
    for (size_t ci = 0; ci < o.comps.size(); ++ci) {
        const auto& c = o.comps[ci];
        Plane p;
        p.w = static_cast<uint32_t>((uint64_t{o.width} * c.h + maxH - 1) / maxH);
        p.h = static_cast<uint32_t>((uint64_t{o.height} * c.v + maxV - 1) / maxV);
        p.wib = (p.w + 7) / 8;
        p.hib = (p.h + 7) / 8;
        p.px.resize(size_t{p.w} * p.h);
        for (uint32_t y = 0; y < p.h; ++y)
            for (uint32_t x = 0; x < p.w; ++x) p.px[size_t{y} * p.w + x] = pattern(static_cast<int>(ci), x * 3, y * 2);
        planes.push_back(std::move(p));
    }

    auto encodeBlock = [&](BitWriter& bw, size_t ci, uint32_t brow, uint32_t bcol, int& lastDc) {
        const Plane& p = planes[ci];
        const int* q = quant[o.comps[ci].tq];
        double f[64];
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x) {
                const uint32_t sx = std::min(bcol * 8 + x, p.w - 1), sy = std::min(brow * 8 + y, p.h - 1);
                f[y * 8 + x] = p.px[size_t{sy} * p.w + sx] - 2048.0;
            }
        int coef[64];
        for (int v = 0; v < 8; ++v)
            for (int u = 0; u < 8; ++u) {
                double s = 0;
                for (int y = 0; y < 8; ++y)
                    for (int x = 0; x < 8; ++x)
                        s += f[y * 8 + x] * std::cos((2 * x + 1) * u * M_PI / 16) * std::cos((2 * y + 1) * v * M_PI / 16);
                const double cu = u ? 1 : M_SQRT1_2, cv = v ? 1 : M_SQRT1_2;
                const double val = 0.25 * cu * cv * s / q[v * 8 + u];
                coef[v * 8 + u] = std::clamp(static_cast<int>(std::lround(val)), -16383, 16383);
            }
        const int diff = coef[0] - lastDc;
        lastDc = coef[0];
        const int dcat = category(diff);
        bw.put(dc.code[dcat], dc.len[dcat]);
        if (dcat) bw.put(static_cast<uint32_t>(diff < 0 ? diff + (1 << dcat) - 1 : diff), dcat);
        int run = 0;
        for (int k = 1; k < 64; ++k) {
            const int v = coef[kZigzag[k]];
            if (v == 0) {
                ++run;
                continue;
            }
            while (run > 15) {
                bw.put(ac.code[0xF0], ac.len[0xF0]);
                run -= 16;
            }
            const int cat = category(v);
            const int sym = (run << 4) | cat;
            bw.put(ac.code[sym], ac.len[sym]);
            bw.put(static_cast<uint32_t>(v < 0 ? v + (1 << cat) - 1 : v), cat);
            run = 0;
        }
        if (run) bw.put(ac.code[0], ac.len[0]);
    };

    auto writeScan = [&](const std::vector<size_t>& scanComps) {
        b.push_back(0xFF);
        b.push_back(0xDA);
        put16(b, static_cast<unsigned>(6 + 2 * scanComps.size()));
        b.push_back(static_cast<uint8_t>(scanComps.size()));
        for (size_t ci : scanComps) {
            b.push_back(static_cast<uint8_t>(o.comps[ci].id));
            b.push_back(0x00);
        }
        b.push_back(0);
        b.push_back(63);
        b.push_back(0);
        BitWriter bw(b);
        std::vector<int> lastDc(scanComps.size(), 0);
        uint32_t mcus = 0, mcuRows = 0;
        if (scanComps.size() == 1) {
            mcus = planes[scanComps[0]].wib;
            mcuRows = planes[scanComps[0]].hib;
        } else {
            mcus = (o.width + 8 * maxH - 1) / (8 * maxH);
            mcuRows = (o.height + 8 * maxV - 1) / (8 * maxV);
        }
        unsigned count = 0, rst = 0;
        for (uint32_t my = 0; my < mcuRows; ++my)
            for (uint32_t mx = 0; mx < mcus; ++mx) {
                if (o.restart && count == o.restart) {
                    bw.flush();
                    b.push_back(0xFF);
                    b.push_back(static_cast<uint8_t>(0xD0 + (rst++ & 7)));
                    std::fill(lastDc.begin(), lastDc.end(), 0);
                    count = 0;
                }
                ++count;
                for (size_t i = 0; i < scanComps.size(); ++i) {
                    const auto& c = o.comps[scanComps[i]];
                    const int h = scanComps.size() == 1 ? 1 : c.h, v = scanComps.size() == 1 ? 1 : c.v;
                    for (int by = 0; by < v; ++by)
                        for (int bx = 0; bx < h; ++bx)
                            encodeBlock(bw, scanComps[i], my * v + by, mx * h + bx, lastDc[i]);
                }
            }
        bw.flush();
    };
    if (o.multiScan) {
        for (size_t ci = 0; ci < o.comps.size(); ++ci) writeScan({ci});
    } else {
        std::vector<size_t> all(o.comps.size());
        for (size_t i = 0; i < all.size(); ++i) all[i] = i;
        writeScan(all);
    }
    b.push_back(0xFF);
    b.push_back(0xD9);
    return b;
}

void expectSameAsGdal(const Bytes& data, const std::string& what) {
    const Decoded ours = decode(data);
    ASSERT_EQ(Jpeg12Result::Ok, ours.result) << what << ": " << ours.message;
    ASSERT_EQ(ours.height, ours.rows) << what;
    int bands = 0;
    const std::vector<uint16_t> ref = gdalDecode(data, bands);
    ASSERT_FALSE(ref.empty()) << what << ": GDAL could not decode";
    ASSERT_EQ(bands, ours.comps) << what;
    ASSERT_EQ(ref.size(), ours.samples.size()) << what;
    size_t mismatches = 0, first = 0;
    for (size_t i = 0; i < ref.size(); ++i)
        if (ref[i] != ours.samples[i] && mismatches++ == 0) first = i;
    EXPECT_EQ(0u, mismatches) << what << ": first difference at sample " << first << " ours "
                              << ours.samples[first] << " GDAL " << ref[first];
    EXPECT_LE(*std::max_element(ours.samples.begin(), ours.samples.end()), 4095) << what;
}

// ---------------------------------------------------------------- tests

struct GdalCase {
    int bands;
    uint32_t w, h;
    int quality;
};

TEST(Jpeg12Decoder, MatchesGdalOnGdalWrittenFiles) {
    const GdalCase cases[] = {{1, 37, 23, 75},  {3, 37, 23, 75}, {1, 1, 1, 90},    {3, 1, 1, 90},
                              {3, 2, 3, 50},    {3, 3, 5, 95},   {1, 200, 150, 10}, {3, 129, 67, 100},
                              {3, 200, 150, 30}, {1, 17, 300, 60}};
    for (const GdalCase& c : cases) {
        const std::string what = std::to_string(c.bands) + " band(s) " + std::to_string(c.w) + "x" +
                                 std::to_string(c.h) + " q" + std::to_string(c.quality);
        const Bytes data = gdalEncode(c.bands, c.w, c.h, c.quality);
        ASSERT_FALSE(data.empty()) << what;
        expectSameAsGdal(data, what);
    }
}

struct EncCase {
    const char* name;
    EncOptions opts;
};

std::vector<EncCase> encoderCases() {
    std::vector<EncCase> v;
    auto add = [&](const char* name, std::vector<EncComponent> comps, uint32_t w, uint32_t h) -> EncOptions& {
        EncOptions o;
        o.comps = std::move(comps);
        o.width = w;
        o.height = h;
        v.push_back({name, o});
        return v.back().opts;
    };
    const std::vector<EncComponent> ycc420 = {{1, 2, 2, 0}, {2, 1, 1, 1}, {3, 1, 1, 1}};
    const std::vector<EncComponent> ycc444 = {{1, 1, 1, 0}, {2, 1, 1, 1}, {3, 1, 1, 1}};
    const std::vector<EncComponent> ycc422 = {{1, 2, 1, 0}, {2, 1, 1, 1}, {3, 1, 1, 1}};
    const std::vector<EncComponent> ycc440 = {{1, 1, 2, 0}, {2, 1, 1, 1}, {3, 1, 1, 1}};
    add("grey", {{1, 1, 1, 0}}, 37, 23);
    add("grey restart 1", {{1, 1, 1, 0}}, 37, 23).restart = 1;
    add("4:2:0 jfif", ycc420, 37, 23).jfif = true;
    add("4:2:0 restart 3", ycc420, 37, 23).restart = 3;
    add("4:4:4", ycc444, 37, 23);
    add("4:2:2 restart 7", ycc422, 61, 40).restart = 7;
    add("4:4:0 box", ycc440, 33, 35);
    add("4:2:0 tiny 2x2 (box)", ycc420, 2, 2);
    add("4:2:0 5x3", ycc420, 5, 3);
    add("4:1:1", {{1, 4, 1, 0}, {2, 1, 1, 1}, {3, 1, 1, 1}}, 70, 19);
    add("h4 mixed", {{1, 4, 1, 0}, {2, 2, 2, 1}, {3, 1, 1, 1}}, 77, 45).restart = 2;
    add("v4 mixed", {{1, 1, 4, 0}, {2, 1, 2, 1}, {3, 1, 1, 1}}, 41, 70);
    add("grey 2x2 sampled", {{1, 2, 2, 0}}, 30, 31);
    add("adobe rgb", {{82, 1, 1, 0}, {71, 1, 1, 0}, {66, 1, 1, 0}}, 37, 23).adobeTransform = 0;
    add("adobe ycc", ycc420, 37, 23).adobeTransform = 1;
    add("multi-scan 4:2:0", ycc420, 45, 29).multiScan = true;
    EncOptions& ms = add("multi-scan restart", ycc422, 45, 29);
    ms.multiScan = true;
    ms.restart = 4;
    add("16-bit quantisers", ycc420, 37, 23).quant16 = true;
    add("sof0 12-bit", {{1, 1, 1, 0}}, 37, 23).sofMarker = 0xC0;
    add("fine quantiser", ycc444, 24, 16).quality = 1;
    return v;
}

TEST(Jpeg12Decoder, MatchesGdalOnEncodedVariants) {
    for (const EncCase& c : encoderCases()) expectSameAsGdal(encode12(c.opts), c.name);
}

TEST(Jpeg12Decoder, ReportsHeaderFieldsAndColorSpaces) {
    struct Row {
        std::vector<EncComponent> comps;
        int adobe;
        Jpeg12ColorSpace stored, out;
        int outComps;
    };
    const Row rows[] = {
        {{{1, 1, 1, 0}}, -1, Jpeg12ColorSpace::Grayscale, Jpeg12ColorSpace::Grayscale, 1},
        {{{1, 2, 2, 0}, {2, 1, 1, 1}, {3, 1, 1, 1}}, -1, Jpeg12ColorSpace::YCbCr, Jpeg12ColorSpace::RGB, 3},
        {{{82, 1, 1, 0}, {71, 1, 1, 0}, {66, 1, 1, 0}}, -1, Jpeg12ColorSpace::RGB, Jpeg12ColorSpace::RGB, 3},
        {{{1, 1, 1, 0}, {2, 1, 1, 0}, {3, 1, 1, 0}, {4, 1, 1, 0}}, -1, Jpeg12ColorSpace::CMYK, Jpeg12ColorSpace::CMYK, 4},
        {{{1, 1, 1, 0}, {2, 1, 1, 0}, {3, 1, 1, 0}, {4, 1, 1, 0}}, 2, Jpeg12ColorSpace::YCCK, Jpeg12ColorSpace::CMYK, 4},
        {{{1, 1, 1, 0}, {2, 1, 1, 0}}, -1, Jpeg12ColorSpace::Unknown, Jpeg12ColorSpace::Unknown, 2},
    };
    for (const Row& r : rows) {
        EncOptions o;
        o.comps = r.comps;
        o.adobeTransform = r.adobe;
        const Bytes data = encode12(o);
        auto dec = Jpeg12Decoder::create();
        MemorySource src(data);
        dec->setSource(&src.pub);
        ASSERT_EQ(Jpeg12Result::Ok, dec->readHeader(true)) << dec->errorMessage();
        EXPECT_EQ(37u, dec->imageWidth());
        EXPECT_EQ(23u, dec->imageHeight());
        EXPECT_EQ(12, dec->dataPrecision());
        EXPECT_EQ(static_cast<int>(r.comps.size()), dec->numComponents());
        EXPECT_EQ(r.comps.back().id, dec->componentInfo(dec->numComponents() - 1).componentId);
        EXPECT_EQ(r.adobe >= 0, dec->sawAdobeMarker());
        EXPECT_EQ(r.stored, dec->jpegColorSpace());
        EXPECT_EQ(r.out, dec->outColorSpace());
        ASSERT_EQ(Jpeg12Result::Ok, dec->startDecompress()) << dec->errorMessage();
        EXPECT_EQ(r.outComps, dec->outputComponents());
        EXPECT_EQ(1, dec->recOutbufHeight());
    }
}

// GDAL otherwise turns four components into RGB (and with it off, hands
// YCbCr and YCCK over unconverted).
struct GdalNoRgb {
    GdalNoRgb() { CPLSetConfigOption("GDAL_JPEG_TO_RGB", "NO"); }
    ~GdalNoRgb() { CPLSetConfigOption("GDAL_JPEG_TO_RGB", nullptr); }
};

TEST(Jpeg12Decoder, FourComponentsMatchGdalWithoutRgbConversion) {
    auto noRgb = std::make_unique<GdalNoRgb>();
    EncOptions cmyk;
    cmyk.comps = {{1, 1, 1, 0}, {2, 1, 1, 1}, {3, 1, 1, 1}, {4, 1, 1, 0}};
    expectSameAsGdal(encode12(cmyk), "CMYK");
    cmyk.adobeTransform = 0;
    expectSameAsGdal(encode12(cmyk), "Adobe CMYK");
    EncOptions ycck = cmyk;
    ycck.comps = {{1, 2, 2, 0}, {2, 1, 1, 1}, {3, 1, 1, 1}, {4, 2, 2, 0}};
    ycck.adobeTransform = 2;
    const Bytes ycckData = encode12(ycck);
    // GDAL hands YCCK over unconverted; so does the decoder when asked to.
    {
        auto dec = Jpeg12Decoder::create();
        MemorySource src(ycckData);
        dec->setSource(&src.pub);
        ASSERT_EQ(Jpeg12Result::Ok, dec->readHeader(true));
        dec->setOutColorSpace(Jpeg12ColorSpace::YCCK);
        ASSERT_EQ(Jpeg12Result::Ok, dec->startDecompress());
        std::vector<uint16_t> raw(size_t{37} * 23 * 4);
        for (uint32_t y = 0; y < 23; ++y) {
            uint16_t* p = raw.data() + size_t{y} * 37 * 4;
            uint32_t got = 0;
            ASSERT_EQ(Jpeg12Result::Ok, dec->readScanlines(&p, 1, got));
        }
        int bands = 0;
        EXPECT_EQ(gdalDecode(ycckData, bands), raw);
    }
    // By default YCCK becomes CMYK: C, M, Y are the complements of the RGB
    // that GDAL decodes from the same three components coded alone.
    noRgb.reset();
    EncOptions ycc = ycck;
    ycc.comps.pop_back();
    ycc.adobeTransform = 1;
    int bands = 0;
    const std::vector<uint16_t> rgb = gdalDecode(encode12(ycc), bands);
    const Decoded cmykOut = decode(ycckData);
    ASSERT_EQ(Jpeg12Result::Ok, cmykOut.result);
    ASSERT_EQ(rgb.size() / 3 * 4, cmykOut.samples.size());
    for (size_t i = 0; i < rgb.size() / 3; ++i)
        for (int c = 0; c < 3; ++c) ASSERT_EQ(4095 - rgb[i * 3 + c], cmykOut.samples[i * 4 + c]) << i;
}

// The reader's RGB hint: YCbCr data delivered as stored equals the same data
// marked as untransformed RGB.
TEST(Jpeg12Decoder, StoredColorSpaceOverrideSkipsConversion) {
    EncOptions o;
    o.comps = {{0, 1, 1, 0}, {1, 1, 1, 1}, {2, 1, 1, 1}};
    const Decoded converted = decode(encode12(o));
    const Decoded raw = decode(encode12(o), 1u << 30, 4096, Jpeg12ColorSpace::RGB);
    o.adobeTransform = 0;
    const Decoded asRgb = decode(encode12(o));
    ASSERT_EQ(Jpeg12Result::Ok, raw.result);
    EXPECT_EQ(asRgb.samples, raw.samples);
    EXPECT_NE(converted.samples, raw.samples);
}

TEST(Jpeg12Decoder, RestartMarkersOutOfOrderResyncLikeGdal) {
    EncOptions o;
    o.comps = {{1, 2, 2, 0}, {2, 1, 1, 1}, {3, 1, 1, 1}};
    o.width = 64;
    o.height = 48;
    o.restart = 1;
    const Bytes good = encode12(o);
    std::vector<size_t> rst;
    for (size_t i = 0; i + 1 < good.size(); ++i)
        if (good[i] == 0xFF && good[i + 1] >= 0xD0 && good[i + 1] <= 0xD7) rst.push_back(i + 1);
    ASSERT_GE(rst.size(), 6u);
    const struct {
        size_t index;
        uint8_t marker;
    } damage[] = {{1, 0xD5}, {2, 0xD0}, {3, 0xD7}, {4, 0xD1}, {5, 0xD6}};
    for (const auto& d : damage) {
        Bytes bad = good;
        bad[rst[d.index]] = d.marker;
        const Decoded ours = decode(bad);
        EXPECT_EQ(Jpeg12Result::Ok, ours.result) << ours.message;
        EXPECT_GT(ours.warnings, 0);
        expectSameAsGdal(bad, "RST" + std::to_string(d.index) + " replaced");
    }
}

TEST(Jpeg12Decoder, TruncatedDataWarnsAndMatchesGdal) {
    const Bytes full = gdalEncode(3, 129, 67, 80);
    const Bytes restartCoded = [] {
        EncOptions o;
        o.comps = {{1, 2, 2, 0}, {2, 1, 1, 1}, {3, 1, 1, 1}};
        o.width = 100;
        o.height = 60;
        o.restart = 2;
        return encode12(o);
    }();
    for (const Bytes* src : {&full, &restartCoded}) {
        for (size_t cut : {src->size() - 2, src->size() * 9 / 10, src->size() * 2 / 3, src->size() / 2}) {
            const Bytes part(src->begin(), src->begin() + static_cast<std::ptrdiff_t>(cut));
            const Decoded ours = decode(part);
            ASSERT_EQ(Jpeg12Result::Ok, ours.result) << ours.message;
            EXPECT_EQ(ours.height, ours.rows);
            if (cut < src->size() - 2) EXPECT_GT(ours.warnings, 0);
            expectSameAsGdal(part, "cut at " + std::to_string(cut));
        }
    }
}

TEST(Jpeg12Decoder, SmallFillsAndChunkedReadsGiveTheSameSamples) {
    const Bytes data = gdalEncode(3, 45, 33, 85);
    const Decoded whole = decode(data);
    for (size_t chunk : {1, 2, 7, 64}) EXPECT_EQ(whole.samples, decode(data, 1u << 30, chunk).samples) << chunk;
}

TEST(Jpeg12Decoder, AbortAndRestartRereadsFromTheStart) {
    const Bytes data = gdalEncode(1, 40, 40, 75);
    const Decoded whole = decode(data);
    auto dec = Jpeg12Decoder::create();
    MemorySource src(data);
    dec->setSource(&src.pub);
    ASSERT_EQ(Jpeg12Result::Ok, dec->readHeader(true));
    ASSERT_EQ(Jpeg12Result::Ok, dec->startDecompress());
    std::vector<uint16_t> row(40);
    uint16_t* p = row.data();
    uint32_t got = 0;
    for (int i = 0; i < 20; ++i) ASSERT_EQ(Jpeg12Result::Ok, dec->readScanlines(&p, 1, got));
    EXPECT_EQ(20u, dec->outputScanline());
    dec->abortDecompress();
    src.pub.bytesInBuffer = 0;
    src.pub.nextInputByte = nullptr;
    ASSERT_EQ(Jpeg12Result::Ok, dec->readHeader(true));
    ASSERT_EQ(Jpeg12Result::Ok, dec->startDecompress());
    EXPECT_EQ(0u, dec->outputScanline());
    for (uint32_t y = 0; y < 40; ++y) {
        ASSERT_EQ(Jpeg12Result::Ok, dec->readScanlines(&p, 1, got));
        ASSERT_EQ(1u, got);
        ASSERT_TRUE(std::equal(row.begin(), row.end(), whole.samples.begin() + y * 40)) << y;
    }
    const long before = dec->numWarnings();
    EXPECT_EQ(Jpeg12Result::Ok, dec->readScanlines(&p, 1, got));
    EXPECT_EQ(0u, got);
    EXPECT_EQ(before + 1, dec->numWarnings());
}

TEST(Jpeg12Decoder, SuspendingSourceNeverLoops) {
    const Bytes data = gdalEncode(1, 64, 64, 75);
    {  // during the header: start then fails with a message
        auto dec = Jpeg12Decoder::create();
        MemorySource src(data, 16);
        src.suspendAfterFirstFill = true;
        dec->setSource(&src.pub);
        EXPECT_EQ(Jpeg12Result::Suspended, dec->readHeader(true));
        EXPECT_EQ(Jpeg12Result::Failed, dec->startDecompress());
        EXPECT_NE(std::string::npos, dec->errorMessage().find("Improper call"));
    }
    {  // during rows: no rows, then a failure instead of another try
        auto dec = Jpeg12Decoder::create();
        const size_t headerEnd = [&] {
            for (size_t i = 0; i + 1 < data.size(); ++i)
                if (data[i] == 0xFF && data[i + 1] == 0xDA) return i + 2 + ((data[i + 2] << 8) | data[i + 3]);
            return data.size();
        }();
        MemorySource src(data, headerEnd + 10);
        src.suspendAfterFirstFill = true;
        dec->setSource(&src.pub);
        ASSERT_EQ(Jpeg12Result::Ok, dec->readHeader(true));
        ASSERT_EQ(Jpeg12Result::Ok, dec->startDecompress());
        std::vector<uint16_t> row(64);
        uint16_t* p = row.data();
        uint32_t got = 99;
        EXPECT_EQ(Jpeg12Result::Suspended, dec->readScanlines(&p, 1, got));
        EXPECT_EQ(0u, got);
        EXPECT_EQ(Jpeg12Result::Failed, dec->readScanlines(&p, 1, got));
        EXPECT_EQ(0u, got);
    }
}

// Patches one byte of the first SOF segment (offset from the marker).
Bytes patchSof(Bytes b, size_t offset, uint8_t value) {
    for (size_t i = 0; i + 1 < b.size(); ++i)
        if (b[i] == 0xFF && b[i + 1] == 0xC1) {
            b[i + offset] = value;
            break;
        }
    return b;
}

Bytes withoutSegment(const Bytes& b, uint8_t marker) {
    Bytes out;
    for (size_t i = 0; i < b.size();) {
        if (i + 3 < b.size() && b[i] == 0xFF && b[i + 1] == marker) {
            i += 2 + ((b[i + 2] << 8) | b[i + 3]);
            continue;
        }
        out.push_back(b[i++]);
    }
    return out;
}

TEST(Jpeg12Decoder, BadHeadersFailWithAMessage) {
    EncOptions o;
    o.comps = {{1, 2, 2, 0}, {2, 1, 1, 1}, {3, 1, 1, 1}};
    const Bytes good = encode12(o);
    EncOptions eight = o;
    const struct {
        const char* name;
        Bytes data;
        const char* message;
    } cases[] = {
        {"empty", {}, "Empty input file"},
        {"not jpeg", {'G', 'I', 'F', '8', '9', 'a'}, "Not a JPEG file"},
        {"only SOI", {0xFF, 0xD8}, "no image"},
        {"8-bit precision", patchSof(good, 4, 8), "precision 8"},
        {"zero height", patchSof(patchSof(good, 5, 0), 6, 0), "Empty JPEG image"},
        {"height 65535", patchSof(patchSof(good, 5, 0xFF), 6, 0xFF), "Maximum supported image dimension"},
        {"width 65535", patchSof(patchSof(good, 7, 0xFF), 8, 0xFF), "Maximum supported image dimension"},
        {"sampling 0", patchSof(good, 11, 0x02), "sampling factors"},
        {"sampling 5", patchSof(good, 11, 0x52), "sampling factors"},
        {"fractional sampling", patchSof(good, 14, 0x31), "Fractional sampling"},
        {"too many blocks", patchSof(patchSof(good, 11, 0x44), 14, 0x11), "too large for interleaved"},
        {"progressive", patchSof(good, 1, 0xC2), "Progressive"},
        {"lossless", patchSof(good, 1, 0xC3), "SOF type 0xc3"},
        {"arithmetic", patchSof(good, 1, 0xC9), "Arithmetic"},
        {"no Huffman tables", withoutSegment(good, 0xC4), "Huffman table 0x00 was not defined"},
        {"no quantisers", withoutSegment(good, 0xDB), "Quantization table 0x00 was not defined"},
        {"bad quantiser number", patchSof(good, 12, 7), "Quantization table 0x07"},
    };
    for (const auto& c : cases) {
        const Decoded d = decode(c.data);
        EXPECT_EQ(Jpeg12Result::Failed, d.result) << c.name;
        EXPECT_NE(std::string::npos, d.message.find(c.message)) << c.name << ": " << d.message;
    }
}

TEST(Jpeg12Decoder, HugeImagesAreRefusedByTheMemoryCeiling) {
    EncOptions o;
    o.comps = {{1, 1, 1, 0}, {2, 1, 1, 1}, {3, 1, 1, 1}};
    o.multiScan = true;  // needs the whole image's coefficients
    Bytes big = patchSof(patchSof(patchSof(patchSof(encode12(o), 5, 0xFF), 6, 0xDC), 7, 0xFF), 8, 0xDC);
    const Decoded d = decode(big, 2);
    EXPECT_EQ(Jpeg12Result::Failed, d.result);
    EXPECT_NE(std::string::npos, d.message.find("Image too large")) << d.message;

    // A single-scan image of the largest size streams with bounded buffers;
    // its missing data decodes as grey.
    o.multiScan = false;
    big = patchSof(patchSof(patchSof(patchSof(encode12(o), 5, 0xFF), 6, 0xDC), 7, 0xFF), 8, 0xDC);
    const Decoded s = decode(big, 20);
    ASSERT_EQ(Jpeg12Result::Ok, s.result) << s.message;
    EXPECT_EQ(20u, s.rows);
    EXPECT_EQ(65500u, s.width);
}

TEST(Jpeg12Decoder, TruncationsAndMutationsNeverCrash) {
    EncOptions o;
    o.comps = {{1, 2, 2, 0}, {2, 1, 1, 1}, {3, 1, 1, 1}};
    o.restart = 2;
    o.width = 50;
    o.height = 34;
    EncOptions ms = o;
    ms.multiScan = true;
    const Bytes seeds[] = {gdalEncode(3, 50, 34, 75), encode12(o), encode12(ms)};
    std::mt19937 rng(20261212);
    int failures = 0, successes = 0;
    for (const Bytes& seed : seeds) {
        for (size_t cut = 0; cut < seed.size(); cut += 1 + seed.size() / 97) {
            const Decoded d = decode(Bytes(seed.begin(), seed.begin() + static_cast<std::ptrdiff_t>(cut)), 64);
            (d.result == Jpeg12Result::Ok ? successes : failures)++;
            if (d.result == Jpeg12Result::Failed) EXPECT_FALSE(d.message.empty());
        }
        for (int m = 0; m < 150; ++m) {
            Bytes bad = seed;
            const int flips = 1 + static_cast<int>(rng() % 4);
            for (int f = 0; f < flips; ++f) {
                const size_t at = rng() % bad.size();
                bad[at] = static_cast<uint8_t>(rng() % 3 == 0 ? 0xFF : bad[at] ^ (1u << (rng() % 8)));
            }
            const Decoded d = decode(bad, 4096, 1 + rng() % 300);
            EXPECT_NE(Jpeg12Result::Suspended, d.result);
            if (d.result == Jpeg12Result::Failed) EXPECT_FALSE(d.message.empty());
            (d.result == Jpeg12Result::Ok ? successes : failures)++;
        }
    }
    EXPECT_GT(failures, 0);
    EXPECT_GT(successes, 0);
}

TEST(Jpeg12Decoder, CallsOutOfOrderFail) {
    const Bytes data = gdalEncode(1, 8, 8, 75);
    auto dec = Jpeg12Decoder::create();
    MemorySource src(data);
    dec->setSource(&src.pub);
    std::vector<uint16_t> row(8);
    uint16_t* p = row.data();
    uint32_t got = 0;
    EXPECT_EQ(Jpeg12Result::Failed, dec->readScanlines(&p, 1, got));
    EXPECT_NE(std::string::npos, dec->errorMessage().find("state 200"));
    dec->abortDecompress();
    EXPECT_EQ(Jpeg12Result::Failed, dec->startDecompress());
    dec->abortDecompress();
    auto noSource = Jpeg12Decoder::create();
    EXPECT_EQ(Jpeg12Result::Failed, noSource->readHeader(true));
}

}  // namespace
