// resampler_test.cpp - the three kernels against a direct double-precision
// evaluation of their formulas over tables of scales and phases, for every
// sample type (rounding, wrapping and clamping of results), source edges,
// the two-buffer form, the source scene a kernel needs, and bad arguments.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <vector>

#include "filters/QXIResampler.h"
#include "framework/QXIPixel.h"
#include "framework/QXISceneBuffer.h"
#include "support/TestImageReader.h"
#include "support/BufferSamples.h"

namespace {


void setSample(QXISceneBuffer& b, uint16_t band, uint32_t c, uint32_t r, double v) {
    void* p = b.getBandDataAt(c, r, band);
    switch (b.getPixelProps().getSample(band).getDataType()) {
        case QXI_DATATYPE_UINT8: *static_cast<uint8_t*>(p) = static_cast<uint8_t>(v); break;
        case QXI_DATATYPE_SINT8: *static_cast<int8_t*>(p) = static_cast<int8_t>(v); break;
        case QXI_DATATYPE_UINT16: *static_cast<uint16_t*>(p) = static_cast<uint16_t>(v); break;
        case QXI_DATATYPE_SINT16: *static_cast<int16_t*>(p) = static_cast<int16_t>(v); break;
        case QXI_DATATYPE_UINT32: *static_cast<uint32_t*>(p) = static_cast<uint32_t>(v); break;
        case QXI_DATATYPE_SINT32: *static_cast<int32_t*>(p) = static_cast<int32_t>(v); break;
        case QXI_DATATYPE_FLOAT32: *static_cast<float*>(p) = static_cast<float>(v); break;
        case QXI_DATATYPE_FLOAT64: *static_cast<double*>(p) = v; break;
        default: break;
    }
}

double typeLowest(QXIDataType t) {
    switch (t) {
        case QXI_DATATYPE_FLOAT32: return -std::numeric_limits<float>::max();
        case QXI_DATATYPE_FLOAT64: return -std::numeric_limits<double>::max();
        default: return dataTypeMinimum(t);
    }
}

double typeHighest(QXIDataType t) {
    switch (t) {
        case QXI_DATATYPE_FLOAT32: return std::numeric_limits<float>::max();
        case QXI_DATATYPE_FLOAT64: return std::numeric_limits<double>::max();
        default: return dataTypeMaximum(t);
    }
}

// How the kernels store a result: integers truncated toward zero keeping the
// low bits, float32 rounded to single precision, float64 as computed.
double storeAs(QXIDataType t, double v) {
    const auto wrap = [&](int bits, bool isSigned) {
        const int64_t i = static_cast<int64_t>(std::trunc(v));
        const uint64_t mask = bits == 64 ? ~0ull : ((1ull << bits) - 1);
        uint64_t u = static_cast<uint64_t>(i) & mask;
        if (isSigned && (u >> (bits - 1)) != 0) return static_cast<double>(static_cast<int64_t>(u | ~mask));
        return static_cast<double>(u);
    };
    switch (t) {
        case QXI_DATATYPE_UINT8: return wrap(8, false);
        case QXI_DATATYPE_SINT8: return wrap(8, true);
        case QXI_DATATYPE_UINT16: return wrap(16, false);
        case QXI_DATATYPE_SINT16: return wrap(16, true);
        case QXI_DATATYPE_UINT32: return wrap(32, false);
        case QXI_DATATYPE_SINT32: return wrap(32, true);
        case QXI_DATATYPE_FLOAT32: return static_cast<float>(v);
        default: return v;
    }
}

// ---------------------------------------------------------------------------
// The reference: the kernels exactly as defined, position by position, with
// positions floored and rows and columns clamped to the source.

struct Grid {
    int w;
    int h;
    std::vector<double> v;
    double at(int c, int r) const {
        c = std::min(std::max(c, 0), w - 1);
        r = std::min(std::max(r, 0), h - 1);
        return v[static_cast<size_t>(r) * w + c];
    }
};

double cubic(double p, double q, double r, double s, double t) {
    return q + t * ((r - p) + t * (t * (s + (q - p - r)) + (r + (p - q) * 2 - s)));
}

double reference(QXIResamplerKind kind, QXIDataType type, const Grid& g, double x, double y) {
    const double dx = std::floor(x);
    const double fx = x - dx;
    const double ly = std::floor(y);
    const double fy = y - ly;
    const int d = static_cast<int>(dx);
    const int l = static_cast<int>(ly);
    switch (kind) {
        case QXI_RESAMPLER_NEAREST_NEIGHBOR: return g.at(d, l);
        case QXI_RESAMPLER_BILINEAR: {
            const double a = g.at(d, l), b = g.at(d + 1, l), c = g.at(d, l + 1), e = g.at(d + 1, l + 1);
            const double top = a + fx * (b - a);
            const double bottom = c + fx * (e - c);
            return storeAs(type, top + fy * (bottom - top));
        }
        default: {
            double h[4];
            for (int k = 0; k < 4; ++k)
                h[k] = cubic(g.at(d - 1, l - 1 + k), g.at(d, l - 1 + k), g.at(d + 1, l - 1 + k),
                             g.at(d + 2, l - 1 + k), fx);
            const double P = h[0], Q = h[1], R = h[2], S = h[3];
            double v = Q + fy * (fy * (fy * (S + (Q - P - R)) + (R + (P - Q) * 2 - S)) + (R - P));
            v = std::min(v, typeHighest(type));
            v = std::max(v, typeLowest(type));
            return storeAs(type, v);
        }
    }
}

// Random samples over the type's range, extremes included now and then.
Grid randomGrid(QXIDataType type, int w, int h, uint32_t seed) {
    std::mt19937 rng(seed);
    Grid g{w, h, {}};
    double lo = dataTypeMinimum(type);
    double hi = dataTypeMaximum(type);
    if (type == QXI_DATATYPE_FLOAT32 || type == QXI_DATATYPE_FLOAT64) {
        lo = -1000.0;
        hi = 1000.0;
    }
    std::uniform_real_distribution<double> u(lo, hi);
    for (int i = 0; i < w * h; ++i) {
        const uint32_t pick = rng() % 10;
        double v = pick == 0 ? lo : pick == 1 ? hi : u(rng);
        if (type != QXI_DATATYPE_FLOAT32 && type != QXI_DATATYPE_FLOAT64) v = std::floor(v);
        if (type == QXI_DATATYPE_FLOAT32) v = static_cast<float>(v);
        g.v.push_back(v);
    }
    return g;
}

std::unique_ptr<QXISceneBuffer> bufferOf(QXIDataType type, uint16_t bands, uint32_t w, uint32_t h) {
    return std::make_unique<QXISceneBuffer>(QXIPixel(QXI_COLORSPACE_MULTISPECTRAL, bands, type), w, h);
}

QXIPixelRect rect(int32_t c0, int32_t r0, int32_t c1, int32_t r1) { return QXIPixelRect{c0, r0, c1, r1}; }

const QXIDataType kAllTypes[] = {QXI_DATATYPE_UINT8,  QXI_DATATYPE_SINT8,   QXI_DATATYPE_UINT16,
                                 QXI_DATATYPE_SINT16, QXI_DATATYPE_UINT32,  QXI_DATATYPE_SINT32,
                                 QXI_DATATYPE_FLOAT32, QXI_DATATYPE_FLOAT64};
const QXIResamplerKind kAllKinds[] = {QXI_RESAMPLER_NEAREST_NEIGHBOR, QXI_RESAMPLER_BILINEAR,
                                      QXI_RESAMPLER_BICUBIC};

struct Geometry {
    const char* name;
    double xStart, yStart, xStep, yStep;
};

// Scales up and down, powers of two and not, phases, and positions that
// run off every edge of the source.
const Geometry kGeometries[] = {
    {"identity", 0.0, 0.0, 1.0, 1.0},
    {"up 2", 0.0, 0.0, 0.5, 0.5},
    {"up 3 phased", 0.25, 0.1, 1.0 / 3.0, 1.0 / 3.0},
    {"up 1.43", 0.3, 0.7, 0.7, 0.7},
    {"down 2", 0.0, 0.0, 2.0, 2.0},
    {"down 2.5 phased", 0.5, 0.3, 2.5, 3.25},
    {"down 1.7 x 1.1", 1.3, 0.2, 1.7, 1.1},
    {"anisotropic", 0.0, 0.5, 0.45, 2.2},
    {"left and top edges", -1.5, -2.25, 0.9, 1.3},
    {"far outside", -40.0, -40.0, 3.0, 3.0},
    {"right and bottom edges", 14.5, 10.0, 0.8, 0.9},
};

class ResamplerReferenceTest : public ::testing::TestWithParam<QXIDataType> {};

TEST_P(ResamplerReferenceTest, EveryKernelMatchesTheDirectEvaluation) {
    const QXIDataType type = GetParam();
    const int w = 17;
    const int h = 13;
    const uint16_t bands = 2;
    Grid grids[bands] = {randomGrid(type, w, h, 100u + type), randomGrid(type, w, h, 200u + type)};
    auto source = bufferOf(type, bands, w, h);
    for (uint16_t b = 0; b < bands; ++b)
        for (int r = 0; r < h; ++r)
            for (int c = 0; c < w; ++c) setSample(*source, b, c, r, grids[b].at(c, r));

    const uint32_t outW = 23;
    const uint32_t outH = 19;
    for (QXIResamplerKind kind : kAllKinds) {
        std::unique_ptr<QXIResampler> resampler = QXIResampler::create(type, kind);
        ASSERT_NE(resampler, nullptr);
        for (const Geometry& g : kGeometries) {
            SCOPED_TRACE(testing::Message() << "kind " << kind << ", " << g.name);
            auto out = bufferOf(type, bands, outW, outH);
            // The destination box leaves a frame that must stay untouched.
            for (uint16_t b = 0; b < bands; ++b)
                for (uint32_t r = 0; r < outH; ++r)
                    for (uint32_t c = 0; c < outW; ++c) setSample(*out, b, c, r, 7.0);
            const QXIPixelRect dest = rect(1, 2, outW - 2, outH - 1);
            ASSERT_EQ(resampler->resampleRows(*out, dest, *source, rect(0, 0, w - 1, h - 1), g.xStart,
                                              g.yStart, g.xStep, g.yStep),
                      0);
            for (uint16_t b = 0; b < bands; ++b) {
                for (uint32_t r = 0; r < outH; ++r) {
                    for (uint32_t c = 0; c < outW; ++c) {
                        const bool inside = static_cast<int32_t>(c) >= dest.firstColumn &&
                                            static_cast<int32_t>(c) <= dest.lastColumn &&
                                            static_cast<int32_t>(r) >= dest.firstRow;
                        double expected = 7.0;
                        if (inside) {
                            const double x = g.xStart + (static_cast<double>(c) - dest.firstColumn) * g.xStep;
                            const double y = g.yStart + (static_cast<double>(r) - dest.firstRow) * g.yStep;
                            expected = reference(kind, type, grids[b], x, y);
                        }
                        ASSERT_EQ(qxtest::sampleAt(*out, b, c, r), expected)
                            << "band " << b << " column " << c << " row " << r;
                    }
                }
            }
        }
    }
}

// Rows split across two buffers give what one buffer gives, whatever the split.
TEST_P(ResamplerReferenceTest, TwoBuffersEqualOne) {
    const QXIDataType type = GetParam();
    const int w = 11;
    const int h = 12;
    const Grid grid = randomGrid(type, w, h, 300u + type);
    auto whole = bufferOf(type, 1, w, h);
    for (int r = 0; r < h; ++r)
        for (int c = 0; c < w; ++c) setSample(*whole, 0, c, r, grid.at(c, r));
    for (QXIResamplerKind kind : kAllKinds) {
        std::unique_ptr<QXIResampler> resampler = QXIResampler::create(type, kind);
        auto expected = bufferOf(type, 1, 9, 14);
        ASSERT_EQ(resampler->resampleRows(*expected, rect(0, 0, 8, 13), *whole, rect(0, 0, w - 1, h - 1),
                                          0.4, -0.3, 1.2, 0.85),
                  0);
        for (int split : {1, 5, 11}) {
            SCOPED_TRACE(testing::Message() << "kind " << kind << " split " << split);
            auto top = bufferOf(type, 1, w, split);
            auto bottom = bufferOf(type, 1, w, h - split);
            for (int r = 0; r < h; ++r)
                for (int c = 0; c < w; ++c)
                    setSample(r < split ? *top : *bottom, 0, c, r < split ? r : r - split, grid.at(c, r));
            auto out = bufferOf(type, 1, 9, 14);
            ASSERT_EQ(resampler->resampleRowsFromTwo(*out, rect(0, 0, 8, 13), *top, *bottom,
                                                     rect(0, 0, w - 1, h - 1), 0.4, -0.3, 1.2, 0.85),
                      0);
            for (uint32_t r = 0; r < 14; ++r)
                for (uint32_t c = 0; c < 9; ++c)
                    ASSERT_EQ(qxtest::sampleAt(*out, 0, c, r), qxtest::sampleAt(*expected, 0, c, r));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(AllTypes, ResamplerReferenceTest, ::testing::ValuesIn(kAllTypes));

// ---------------------------------------------------------------------------
// Worked values

struct Worked {
    const char* name;
    QXIDataType type;
    QXIResamplerKind kind;
    std::vector<double> row;  // a one-row source (repeated on a second row)
    double x;                 // source position of the single output sample
    double expected;
};

TEST(ResamplerValueTest, WorkedValuesPerTypeAndKernel) {
    const Worked cases[] = {
        {"bilinear truncates 10.5", QXI_DATATYPE_UINT8, QXI_RESAMPLER_BILINEAR, {10, 11}, 0.5, 10},
        {"bilinear sint8 truncates toward zero", QXI_DATATYPE_SINT8, QXI_RESAMPLER_BILINEAR, {-7, -8}, 0.5, -7},
        {"bilinear uint32 above 2^31 stays positive", QXI_DATATYPE_UINT32, QXI_RESAMPLER_BILINEAR,
         {4000000000.0, 4000000010.0}, 0.5, 4000000005.0},
        {"bilinear sint32 extremes", QXI_DATATYPE_SINT32, QXI_RESAMPLER_BILINEAR,
         {-2147483648.0, 2147483647.0}, 0.5, 0},
        {"bilinear float32 rounds to single", QXI_DATATYPE_FLOAT32, QXI_RESAMPLER_BILINEAR, {0.0, 1.0}, 0.1,
         static_cast<float>(0.1)},
        {"bicubic uint8 overshoot clamps to 255", QXI_DATATYPE_UINT8, QXI_RESAMPLER_BICUBIC,
         {0, 255, 255, 255}, 1.5, 255},
        {"bicubic uint8 undershoot clamps to 0", QXI_DATATYPE_UINT8, QXI_RESAMPLER_BICUBIC,
         {255, 0, 0, 0}, 1.5, 0},
        {"bicubic sint16 overshoot", QXI_DATATYPE_SINT16, QXI_RESAMPLER_BICUBIC,
         {-32768, 32767, 32767, 32767}, 1.5, 32767},
        {"bicubic uint32 clamps at 2^32 - 1", QXI_DATATYPE_UINT32, QXI_RESAMPLER_BICUBIC,
         {0, 4294967295.0, 4294967295.0, 4294967295.0}, 1.5, 4294967295.0},
        {"bicubic float keeps negatives", QXI_DATATYPE_FLOAT32, QXI_RESAMPLER_BICUBIC, {-5, -5, -5, -5}, 1.5, -5},
        {"bicubic float32 overshoot stops at the largest float", QXI_DATATYPE_FLOAT32, QXI_RESAMPLER_BICUBIC,
         {0, 3.0e38, 3.4e38, 3.4e38}, 1.5, std::numeric_limits<float>::max()},
        {"bicubic exact at a sample", QXI_DATATYPE_UINT16, QXI_RESAMPLER_BICUBIC, {1, 500, 9, 4000}, 2.0, 9},
        {"nearest copies float64 bits", QXI_DATATYPE_FLOAT64, QXI_RESAMPLER_NEAREST_NEIGHBOR,
         {0.1, 1e300}, 1.9, 1e300},
        {"left of column 0 takes the edge (bilinear)", QXI_DATATYPE_UINT8, QXI_RESAMPLER_BILINEAR,
         {0, 255}, -0.5, 0},
        {"right of the last column takes the edge (bilinear)", QXI_DATATYPE_UINT8,
         QXI_RESAMPLER_BILINEAR, {0, 255}, 1.5, 255},
        {"left of column 0 takes the edge (nearest)", QXI_DATATYPE_UINT16,
         QXI_RESAMPLER_NEAREST_NEIGHBOR, {17, 255}, -3.5, 17},
        {"far left takes the edge (bicubic)", QXI_DATATYPE_SINT8, QXI_RESAMPLER_BICUBIC,
         {-100, 100, 100}, -5.25, -100},
    };
    for (const Worked& tc : cases) {
        SCOPED_TRACE(tc.name);
        const uint32_t w = static_cast<uint32_t>(tc.row.size());
        auto source = bufferOf(tc.type, 1, w, 2);
        for (uint32_t r = 0; r < 2; ++r)
            for (uint32_t c = 0; c < w; ++c) setSample(*source, 0, c, r, tc.row[c]);
        auto out = bufferOf(tc.type, 1, 1, 1);
        std::unique_ptr<QXIResampler> resampler = QXIResampler::create(tc.type, tc.kind);
        ASSERT_EQ(resampler->resampleRows(*out, rect(0, 0, 0, 0), *source, rect(0, 0, w - 1, 1), tc.x, 0.5,
                                          1.0, 1.0),
                  0);
        EXPECT_EQ(qxtest::sampleAt(*out, 0, 0, 0), tc.expected);
    }
}

TEST(ResamplerValueTest, NearestAtHalfStepRepeatsEveryColumnTwice) {
    auto source = bufferOf(QXI_DATATYPE_UINT8, 1, 6, 1);
    for (uint32_t c = 0; c < 6; ++c) setSample(*source, 0, c, 0, 10 + c);
    auto out = bufferOf(QXI_DATATYPE_UINT8, 1, 8, 1);
    auto resampler = QXIResampler::create(QXI_DATATYPE_UINT8, QXI_RESAMPLER_NEAREST_NEIGHBOR);
    ASSERT_EQ(resampler->resampleRows(*out, rect(0, 0, 7, 0), *source, rect(0, 0, 5, 0), 1.75, 0.0, 0.5, 1.0), 0);
    const double expected[8] = {11, 12, 12, 13, 13, 14, 14, 15};
    for (uint32_t c = 0; c < 8; ++c) EXPECT_EQ(qxtest::sampleAt(*out, 0, c, 0), expected[c]) << c;
}

// A source box inside a larger buffer: columns count from its first column,
// rows are the buffer's.
TEST(ResamplerValueTest, SourceBoxInsideALargerBuffer) {
    auto source = bufferOf(QXI_DATATYPE_UINT16, 1, 10, 10);
    for (uint32_t r = 0; r < 10; ++r)
        for (uint32_t c = 0; c < 10; ++c) setSample(*source, 0, c, r, 100 * r + c);
    auto out = bufferOf(QXI_DATATYPE_UINT16, 1, 4, 4);
    auto resampler = QXIResampler::create(QXI_DATATYPE_UINT16, QXI_RESAMPLER_NEAREST_NEIGHBOR);
    ASSERT_EQ(resampler->resampleRows(*out, rect(0, 0, 3, 3), *source, rect(3, 2, 6, 5), 0.0, 2.0, 1.0, 1.0), 0);
    for (uint32_t r = 0; r < 4; ++r)
        for (uint32_t c = 0; c < 4; ++c) EXPECT_EQ(qxtest::sampleAt(*out, 0, c, r), 100 * (r + 2) + (c + 3));
}

// ---------------------------------------------------------------------------
// Creation, margins, source scenes and refused arguments

TEST(ResamplerTest, CreateKnowsEightTypesAndThreeKinds) {
    for (QXIDataType type : kAllTypes)
        for (QXIResamplerKind kind : kAllKinds) {
            auto r = QXIResampler::create(type, kind);
            ASSERT_NE(r, nullptr);
            EXPECT_EQ(r->getDataType(), type);
        }
    EXPECT_EQ(QXIResampler::create(QXI_DATATYPE_NONE, QXI_RESAMPLER_BILINEAR), nullptr);
    EXPECT_EQ(QXIResampler::create(static_cast<QXIDataType>(9), QXI_RESAMPLER_BILINEAR), nullptr);
    EXPECT_EQ(QXIResampler::create(QXI_DATATYPE_UINT8, static_cast<QXIResamplerKind>(0)), nullptr);
    EXPECT_EQ(QXIResampler::create(QXI_DATATYPE_UINT8, static_cast<QXIResamplerKind>(4)), nullptr);

    const int32_t margins[3][2] = {{0, 0}, {0, 1}, {-1, 2}};
    for (int k = 0; k < 3; ++k) {
        auto r = QXIResampler::create(QXI_DATATYPE_UINT8, kAllKinds[k]);
        EXPECT_EQ(r->getLeadingMargin(), margins[k][0]);
        EXPECT_EQ(r->getTrailingMargin(), margins[k][1]);
    }
}

TEST(ResamplerTest, SourceSceneAddsTheMarginsAndStaysInTheImage) {
    qxtest::TestImageReader::Options o;
    o.width = 64;
    o.height = 48;
    o.minMagnification = 0.25;
    qxtest::TestImageReader* image = qxtest::TestImageReader::create(o);
    ASSERT_NE(image, nullptr);
    struct Case {
        QXIResamplerKind kind;
        QXIScene scene;
        double x, y, w, h;
    };
    const Case cases[] = {
        {QXI_RESAMPLER_BICUBIC, QXIScene(10.5, 3.2, 5, 4, 1.0), 9, 2, 9, 8},
        {QXI_RESAMPLER_BILINEAR, QXIScene(10.5, 3.2, 5, 4, 1.0), 10, 3, 7, 6},
        {QXI_RESAMPLER_NEAREST_NEIGHBOR, QXIScene(10.5, 3.2, 5, 4, 1.0), 10, 3, 6, 5},
        {QXI_RESAMPLER_BICUBIC, QXIScene(0.2, 0.2, 63.5, 47.5, 1.0), 0, 0, 64, 48},
        {QXI_RESAMPLER_BICUBIC, QXIScene(12, 9, 4, 3, 0.25), 11, 8, 5, 4},
        {QXI_RESAMPLER_BILINEAR, QXIScene(70, 50, 4, 3, 1.0), 70, 50, 0, 0},
    };
    for (const Case& tc : cases) {
        auto resampler = QXIResampler::create(QXI_DATATYPE_UINT8, tc.kind);
        QXIScene out;
        ASSERT_EQ(resampler->getSourceScene(out, *image, tc.scene), 0);
        EXPECT_EQ(out.getX(), tc.x);
        EXPECT_EQ(out.getY(), tc.y);
        EXPECT_EQ(out.getWidth(), tc.w);
        EXPECT_EQ(out.getHeight(), tc.h);
        EXPECT_EQ(out.getMagnification(), tc.scene.getMagnification());
    }
    auto resampler = QXIResampler::create(QXI_DATATYPE_UINT8, QXI_RESAMPLER_BILINEAR);
    QXIScene out;
    EXPECT_EQ(resampler->getSourceScene(out, *image, QXIScene(0, 0, 4, 4, 2.0)), qxs::kMagOutOfRange);
    image->release();
}

TEST(ResamplerTest, BadArgumentsAreRefusedWithoutWriting) {
    auto source = bufferOf(QXI_DATATYPE_UINT8, 2, 8, 8);
    auto out = bufferOf(QXI_DATATYPE_UINT8, 2, 4, 4);
    auto resampler = QXIResampler::create(QXI_DATATYPE_UINT8, QXI_RESAMPLER_BICUBIC);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const QXIPixelRect all = rect(0, 0, 7, 7);
    const QXIPixelRect dest = rect(0, 0, 3, 3);
    EXPECT_EQ(resampler->resampleRows(*out, rect(0, 0, 4, 3), *source, all, 0, 0, 1, 1), qxs::kInvalidArgument);
    EXPECT_EQ(resampler->resampleRows(*out, rect(2, 0, 1, 3), *source, all, 0, 0, 1, 1), qxs::kInvalidArgument);
    EXPECT_EQ(resampler->resampleRows(*out, dest, *source, rect(0, 0, 8, 7), 0, 0, 1, 1), qxs::kInvalidArgument);
    EXPECT_EQ(resampler->resampleRows(*out, dest, *source, rect(-1, 0, 7, 7), 0, 0, 1, 1), qxs::kInvalidArgument);
    EXPECT_EQ(resampler->resampleRows(*out, dest, *source, all, nan, 0, 1, 1), qxs::kInvalidArgument);
    EXPECT_EQ(resampler->resampleRows(*out, dest, *source, all, 0, 0, 1,
                                      std::numeric_limits<double>::infinity()),
              qxs::kInvalidArgument);
    auto small = bufferOf(QXI_DATATYPE_UINT8, 1, 8, 8);
    EXPECT_EQ(resampler->resampleRows(*out, dest, *small, all, 0, 0, 1, 1), qxs::kBandCountMismatch);
    auto wide = bufferOf(QXI_DATATYPE_UINT16, 2, 8, 8);
    EXPECT_EQ(resampler->resampleRows(*out, dest, *wide, all, 0, 0, 1, 1), qxs::kDataTypeMismatchImpedance);
    auto shortSecond = bufferOf(QXI_DATATYPE_UINT8, 2, 8, 2);
    EXPECT_EQ(resampler->resampleRowsFromTwo(*out, dest, *source, *shortSecond, rect(0, 0, 7, 10), 0, 0, 1, 1),
              qxs::kInvalidArgument);
    for (uint16_t b = 0; b < 2; ++b)
        for (uint32_t r = 0; r < 4; ++r)
            for (uint32_t c = 0; c < 4; ++c) EXPECT_EQ(qxtest::sampleAt(*out, b, c, r), 0.0);
}

}  // namespace
