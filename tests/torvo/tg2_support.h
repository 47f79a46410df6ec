// tg2_support.h - shared helpers of the generation-2 tests: encoding test
// images, opening readers over memory (plain or embedded in a container),
// decoding scenes, and the plain reference decoder (whole image, double
// precision) that the library's output is compared with.
#pragma once

#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "framework/QXIODynamicMemStream.h"
#include "framework/QXIPixel.h"
#include "framework/QXIScene.h"
#include "framework/QXISceneBuffer.h"
#include "support/ClassicalBlobBuilder.h"
#include "support/torvo/TG2Embed.h"
#include "support/torvo/TG2Encoder.h"
#include "torvo/TG2Dequantizer.h"
#include "torvo/TG2ImageReader.h"
#include "torvo/TG3Container.h"

namespace tg2test {

using qxtest::torvo::Image;
using qxtest::torvo::TG2EncodeOptions;
using qxtest::torvo::TG2EncodeReport;

// A smooth image: gentle waves around mid-range, different per band.
inline Image smoothImage(uint32_t w, uint32_t h, uint16_t bands, QXIDataType type, double scale = 1.0) {
    Image img(w, h, bands, type);
    for (uint16_t b = 0; b < bands; ++b)
        for (uint32_t y = 0; y < h; ++y)
            for (uint32_t x = 0; x < w; ++x)
                img.at(b, x, y) = scale * (120.0 + 50.0 * std::sin(x / 11.0 + b) * std::cos(y / 13.0) +
                                           20.0 * std::sin((x + 2.0 * y) / 29.0 + 0.5 * b));
    return img;
}

// Edges, a flat area and noise: large coefficients, long zero runs.
inline Image busyImage(uint32_t w, uint32_t h, uint16_t bands, QXIDataType type, double scale = 1.0) {
    Image img(w, h, bands, type);
    uint32_t seed = 12345;
    for (uint16_t b = 0; b < bands; ++b)
        for (uint32_t y = 0; y < h; ++y)
            for (uint32_t x = 0; x < w; ++x) {
                seed = seed * 1103515245u + 12345u;
                double v = 100.0;
                if (y < h / 2) v = ((x / 5 + y / 7 + b) % 2) ? 230.0 : 20.0;
                if (y >= h / 2 && x < w / 3) v += ((seed >> 16) % 41) - 20.0;
                img.at(b, x, y) = scale * v;
            }
    return img;
}

// A reader over a memory stream that outlives it.
struct OpenedImage {
    std::unique_ptr<QXIODynamicMemStream> stream;
    std::unique_ptr<TG3FileSimpleContainer> container;
    TG2ImageReader* reader = nullptr;
    QXStatusCode status = 0;

    OpenedImage() = default;
    OpenedImage(const OpenedImage&) = delete;
    OpenedImage& operator=(const OpenedImage&) = delete;
    ~OpenedImage() {
        if (reader) reader->release();
    }
};

inline std::unique_ptr<OpenedImage> openImage(const std::vector<uint8_t>& bytes, int32_t memoryUsage = 1,
                                              int32_t streamUsage = 3) {
    auto opened = std::make_unique<OpenedImage>();
    opened->stream = qxtest::memoryStreamOf(bytes);
    opened->reader = TG2ImageReader::create();
    opened->status = opened->reader->initialize(nullptr, opened->stream.get(), false, nullptr, memoryUsage,
                                                streamUsage);
    return opened;
}

// Through a generation-3/4 container and the window it opens on the image.
inline std::unique_ptr<OpenedImage> openEmbedded(const std::vector<uint8_t>& container, uint32_t id) {
    auto opened = std::make_unique<OpenedImage>();
    opened->stream = qxtest::memoryStreamOf(container);
    opened->container = std::make_unique<TG3FileSimpleContainer>(opened->stream.get(), false);
    opened->status = opened->container->open();
    if (opened->status != 0) return opened;
    QXIOStreamInf* window = nullptr;
    opened->status = opened->container->openTG2SubStream(id, window);
    if (opened->status != 0) return opened;
    opened->reader = TG2ImageReader::create();
    opened->status = opened->reader->initialize(nullptr, window, true, nullptr, 1, 3);
    return opened;
}

// Decoded samples as doubles, band-major.
struct Decoded {
    QXStatusCode status = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<std::vector<double>> planes;
    double at(uint16_t b, uint32_t x, uint32_t y) const { return planes[b][size_t{y} * width + x]; }
};

inline Decoded decodeScene(TG2ImageReader& reader, int32_t x, int32_t y, uint32_t w, uint32_t h, double mag,
                           int32_t stripHeight = 16) {
    Decoded d;
    d.width = w;
    d.height = h;
    reader.setStripHeight(stripHeight);
    const QXIPixel& props = *reader.getPixelProps();
    QXISceneBuffer buffer(props, w, h);
    d.status = reader.read(QXIScene(x, y, w, h, mag), buffer);
    if (d.status != 0) return d;
    d.planes.assign(props.getNumBands(), std::vector<double>(size_t{w} * h));
    for (uint16_t b = 0; b < props.getNumBands(); ++b)
        for (uint32_t r = 0; r < h; ++r) {
            const void* row = buffer.getBandDataAt(0, r, b);
            for (uint32_t c = 0; c < w; ++c) {
                double v = 0;
                switch (props.getSample(b).getDataType()) {
                    case QXI_DATATYPE_UINT8: v = static_cast<const uint8_t*>(row)[c]; break;
                    case QXI_DATATYPE_UINT16: v = static_cast<const uint16_t*>(row)[c]; break;
                    default: v = static_cast<const float*>(row)[c]; break;
                }
                d.planes[b][size_t{r} * w + c] = v;
            }
        }
    return d;
}

inline Decoded decodeAll(TG2ImageReader& reader, double mag, int32_t stripHeight = 16) {
    uint32_t w = 0, h = 0;
    if (reader.getDimsAtMag(mag, w, h) != 0) return Decoded{50015};
    return decodeScene(reader, 0, 0, w, h, mag, stripHeight);
}

// ----- the reference decoder

struct RefPlane {
    int64_t w = 0, h = 0;
    std::vector<double> v;
    RefPlane() = default;
    RefPlane(int64_t width, int64_t height) : w(width), h(height), v(size_t(width * height), 0.0) {}
    double& at(int64_t x, int64_t y) { return v[size_t(y * w + x)]; }
    double at(int64_t x, int64_t y) const { return v[size_t(y * w + x)]; }
};

inline double refReconstruct(int32_t q, double s) {
    const double bias = 0.4399999976158142;
    if (q == 0) return 0.0;
    return q > 0 ? s * (q - bias) + s / 2 : s * (q + bias) - s / 2;
}

// Gains of the tree whose root is at level n, in double precision.
inline double refGain(int32_t n, int32_t level, int h, int v) {
    const double kl = 1.1496044397354126, kh = 0.8698644206960049, base = 1.3215904235839844;
    double g = std::pow(base, n);
    for (int32_t l = n + 1; l < level; ++l) g *= kl * kl;
    if (level > n) g *= (h ? kh : kl) * (v ? kh : kl);
    return g;
}

inline RefPlane refSynthesize(const RefPlane c[2][2], int64_t w, int64_t h) {
    RefPlane lo(c[0][0].w, h), hi(c[1][0].w, h), out(w, h);
    std::vector<double> line;
    for (int half = 0; half < 2; ++half) {
        RefPlane& dst = half ? hi : lo;
        for (int64_t x = 0; x < dst.w; ++x) {
            line.assign(size_t(h), 0.0);
            for (int64_t y = 0; y < h; ++y) {
                const RefPlane& src = c[half][y % 2];
                line[size_t(y)] = src.v[size_t((y / 2) * src.w + x)];
            }
            qxtest::torvo::tg2Inverse97(line);
            for (int64_t y = 0; y < h; ++y) dst.at(x, y) = line[size_t(y)];
        }
    }
    for (int64_t y = 0; y < h; ++y) {
        line.assign(size_t(w), 0.0);
        for (int64_t x = 0; x < w; ++x) line[size_t(x)] = (x % 2 ? hi : lo).at(x / 2, y);
        qxtest::torvo::tg2Inverse97(line);
        for (int64_t x = 0; x < w; ++x) out.at(x, y) = line[size_t(x)];
    }
    return out;
}

// The whole image at file level a, one plane per coded band, before the
// colour conversion. dither adds the library's noise to band 0.
inline std::vector<RefPlane> refDecodeLevel(const TG2EncodeReport& rep, const TG2EncodeOptions& o,
                                            uint32_t width, uint32_t height, uint16_t bands, int32_t a,
                                            bool dither) {
    const int32_t L = static_cast<int32_t>(o.levels);
    const double g = std::pow(1.5133281569763917, a);
    std::vector<RefPlane> result;
    auto dims = [&](int32_t level, int64_t& w, int64_t& h) {
        w = width;
        h = height;
        if (level >= 0) {
            for (int32_t i = 0; i < level; ++i) { w = (w + 1) / 2; h = (h + 1) / 2; }
        } else {
            w <<= -level;
            h <<= -level;
        }
    };
    for (uint16_t b = 0; b < bands; ++b) {
        auto subband = [&](size_t k, int32_t level, int hh, int vv) {
            RefPlane p(rep.subbandWidth[k], rep.subbandHeight[k]);
            const double s = double{o.step} / (g * refGain(a, level, hh, vv));
            for (int64_t y = 0; y < p.h; ++y)
                for (int64_t x = 0; x < p.w; ++x) {
                    double v = refReconstruct(rep.q[k][b][size_t(y * p.w + x)], s);
                    if (dither && b == 0)
                        v -= s * tg2NoiseValue(static_cast<uint32_t>(o.noiseRow + y), static_cast<uint32_t>(o.noiseColumn + x));
                    p.at(x, y) = v;
                }
            return p;
        };
        RefPlane current = subband(0, L, 0, 0);
        if (a >= L) {
            // The root is the coarsest low pass itself.
            const double s = double{o.step} / (g * std::pow(1.3215904235839844, a));
            for (int64_t i = 0; i < int64_t(current.v.size()); ++i) {
                current.v[size_t(i)] = refReconstruct(rep.q[0][b][size_t(i)], s);
                if (dither && b == 0)
                    current.v[size_t(i)] -= s * tg2NoiseValue(static_cast<uint32_t>(o.noiseRow + i / current.w),
                                                               static_cast<uint32_t>(o.noiseColumn + i % current.w));
            }
        }
        for (int32_t level = L; level > a; --level) {
            int64_t pw, ph;
            dims(level - 1, pw, ph);
            RefPlane c[2][2];
            c[0][0] = std::move(current);
            if (level >= 1) {
                const size_t base = 1 + 3 * size_t(L - level);
                c[1][0] = subband(base, level, 1, 0);
                c[0][1] = subband(base + 1, level, 0, 1);
                c[1][1] = subband(base + 2, level, 1, 1);
            } else {
                c[1][0] = RefPlane(pw / 2, (ph + 1) / 2);
                c[0][1] = RefPlane((pw + 1) / 2, ph / 2);
                c[1][1] = RefPlane(pw / 2, ph / 2);
            }
            current = refSynthesize(c, pw, ph);
        }
        result.push_back(std::move(current));
    }
    return result;
}

// Output conversion of the reference: integers rounded and clamped, floats
// as they are; three bands from YIQ.
inline std::vector<RefPlane> refConvert(std::vector<RefPlane> planes, QXIDataType type) {
    if (planes.size() == 3) {
        for (size_t i = 0; i < planes[0].v.size(); ++i) {
            const double y = planes[0].v[i], ii = planes[1].v[i], q = planes[2].v[i];
            planes[0].v[i] = y + 0.94521606 * ii + 0.63271606 * q;
            planes[1].v[i] = y - 0.28935185 * ii - 0.6018519 * q;
            planes[2].v[i] = y - 1.099537 * ii + 1.712963 * q;
        }
    }
    if (type == QXI_DATATYPE_FLOAT32) return planes;
    const double maximum = type == QXI_DATATYPE_UINT8 ? 255.0 : 65535.0;
    for (auto& p : planes)
        for (double& v : p.v) v = std::floor(std::clamp(v + 0.5, 0.0, maximum));
    return planes;
}

}  // namespace tg2test
