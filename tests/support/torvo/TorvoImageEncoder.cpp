// TorvoImageEncoder.cpp - PGM/PPM input and output, the subband coding of a
// whole image and the container around it.
#include "support/torvo/TorvoImageEncoder.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cmath>
#include <fstream>
#include <mutex>
#include <random>
#include <stdexcept>
#include <thread>

#include "support/torvo/TorvoBitPlaneEncoder.h"
#include "support/torvo/TorvoColourForward.h"
#include "support/torvo/TorvoPlaneSetEncoder.h"
#include "torvo/TG3Subblock.h"

namespace qxtest::torvo {

namespace {

// Reads the next header number of a PNM file, skipping blanks and comments.
bool pnmNumber(std::istream& in, uint32_t& value) {
    int c = in.get();
    while (c != EOF && (std::isspace(c) || c == '#')) {
        if (c == '#')
            while (c != EOF && c != '\n') c = in.get();
        c = in.get();
    }
    if (c == EOF || !std::isdigit(c)) return false;
    uint64_t v = 0;
    while (c != EOF && std::isdigit(c)) {
        v = v * 10 + static_cast<uint64_t>(c - '0');
        if (v > 0xFFFFFFFFu) return false;
        c = in.get();
    }
    if (c == EOF || !std::isspace(c)) return false;
    value = static_cast<uint32_t>(v);
    return true;
}

void toStored(std::vector<WPlane>& bands, bool colour) {
    if (!colour) return;
    torvoColourForwardBands(bands[0].v.data(), bands[1].v.data(), bands[2].v.data(),
                            bands[0].v.size());
}

void fromStored(std::vector<WPlane>& bands, bool colour) {
    if (!colour) return;
    for (size_t i = 0; i < bands[0].v.size(); ++i) {
        const TorvoTriple t = torvoColourInverse({bands[0].v[i], bands[1].v[i], bands[2].v[i]});
        bands[0].v[i] = static_cast<int32_t>(t.v0);
        bands[1].v[i] = static_cast<int32_t>(t.v1);
        bands[2].v[i] = static_cast<int32_t>(t.v2);
    }
}

// Runs job(i) for i in [0, count) on all cores.
template <class Job>
void parallelFor(size_t count, Job&& job) {
    const size_t threads = std::max<size_t>(1, std::min<size_t>(std::thread::hardware_concurrency(), 16));
    std::atomic<size_t> next{0};
    std::exception_ptr failure;
    std::mutex lock;
    auto worker = [&] {
        for (size_t i = next++; i < count; i = next++) {
            try {
                job(i);
            } catch (...) {
                std::lock_guard<std::mutex> guard(lock);
                if (!failure) failure = std::current_exception();
            }
        }
    };
    std::vector<std::thread> pool;
    for (size_t t = 1; t < threads; ++t) pool.emplace_back(worker);
    worker();
    for (std::thread& t : pool) t.join();
    if (failure) std::rethrow_exception(failure);
}

struct Coder {
    const TG3ImageInfo& info;
    uint32_t lastPlane;
    bool colour;
    uint32_t rawPlanes;

    // The decoder's values of subband k's stored coefficients.
    std::vector<WPlane> roundTrip(uint32_t k, const std::vector<WPlane>& coefficients) const {
        std::vector<WPlane> bands = coefficients;
        toStored(bands, colour);
        const uint32_t s = info.subblockSize;
        for (WPlane& p : bands)
            for (uint32_t y = 0; y < p.height; ++y)
                for (uint32_t x = 0; x < p.width; ++x) {
                    const uint32_t sx = x % s, sy = y % s;
                    const uint32_t sbWidth = std::min(s, p.width - (x - sx));
                    p.at(x, y) = TorvoBitPlaneEncoder::expectedValue(
                        p.at(x, y), lastPlane, uint64_t{sy} * sbWidth + sx);
                }
        fromStored(bands, colour);
        (void)k;
        return bands;
    }

    // The stored planes of subblock i of subband k.
    std::vector<EncPlane> code(uint32_t k, uint32_t i, const std::vector<WPlane>& stored) const {
        TG3Subblock sb;
        if (sb.setGeometry(info, k, i, info.bands) != 0) throw std::runtime_error("bad subblock");
        uint32_t row = 0, column = 0;
        info.getSubblockPosition(k, i, row, column);
        const uint32_t x0 = column * info.subblockSize, y0 = row * info.subblockSize;
        std::vector<std::vector<int32_t>> bands(info.bands);
        for (uint16_t j = 0; j < info.bands; ++j) {
            bands[j].resize(size_t{sb.width} * sb.height);
            for (uint32_t y = 0; y < sb.height; ++y)
                for (uint32_t x = 0; x < sb.width; ++x) {
                    const int32_t v = stored[j].at(x0 + x, y0 + y);
                    const bool inside = int32_t(x) >= sb.firstColumn && int32_t(x) <= sb.lastColumn &&
                                        int32_t(y) >= sb.firstRow && int32_t(y) <= sb.lastRow;
                    if (!inside && v != 0) throw std::runtime_error("coefficient outside the coded region");
                    bands[j][size_t{y} * sb.width + x] = v;
                }
        }
        TG3SubblockCoding geometry;
        geometry.subband = static_cast<uint8_t>(k);
        geometry.bandCount = info.bands;
        geometry.width = sb.width;
        geometry.height = sb.height;
        geometry.firstColumn = sb.firstColumn;
        geometry.lastColumn = sb.lastColumn;
        geometry.firstRow = sb.firstRow;
        geometry.lastRow = sb.lastRow;
        const uint32_t rawFrom = 32 - std::min<uint32_t>(rawPlanes, 32);
        TorvoCodedSubblock coded = TorvoBitPlaneEncoder::encode(
            bands, geometry, lastPlane, [rawFrom](uint32_t, uint32_t p) { return p >= rawFrom; });
        std::vector<EncPlane> planes(size_t{32} * info.bands);
        bool any = false;
        for (uint16_t j = 0; j < info.bands; ++j)
            for (uint32_t p = 0; p < 32; ++p) {
                EncPlane& e = planes[size_t{j} * 32 + p];
                const TG3StoredPlane& stored = coded.plane(j, p);
                e.present = stored.kind != TG3PlaneKind::Absent;
                e.raw = stored.kind == TG3PlaneKind::Raw;
                e.data = coded.bytes(j, p);
                any = any || e.present;
            }
        if (!any) planes.clear();
        return planes;
    }
};

}  // namespace

bool readPnm(const std::string& path, SourceImage& image, std::string& error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = "cannot open " + path;
        return false;
    }
    char magic[2] = {};
    in.read(magic, 2);
    uint16_t bands = 0;
    if (in && magic[0] == 'P' && magic[1] == '5') bands = 1;
    if (in && magic[0] == 'P' && magic[1] == '6') bands = 3;
    uint32_t width = 0, height = 0, maxValue = 0;
    if (!bands || !pnmNumber(in, width) || !pnmNumber(in, height) || !pnmNumber(in, maxValue)) {
        error = path + " is not a binary PGM or PPM file";
        return false;
    }
    if (width == 0 || height == 0 || maxValue == 0 || maxValue > 65535 ||
        uint64_t{width} * height > (uint64_t{1} << 28)) {
        error = path + " has an unsupported size or maximum value";
        return false;
    }
    const uint32_t bytes = maxValue > 255 ? 2 : 1;
    std::vector<uint8_t> data(size_t{width} * height * bands * bytes);
    in.read(reinterpret_cast<char*>(data.data()), static_cast<std::streamsize>(data.size()));
    if (static_cast<size_t>(in.gcount()) != data.size()) {
        error = path + " is truncated";
        return false;
    }
    image.width = width;
    image.height = height;
    image.maxValue = maxValue;
    image.planes.assign(bands, WPlane(width, height));
    for (size_t i = 0; i < size_t{width} * height; ++i)
        for (uint16_t b = 0; b < bands; ++b) {
            const size_t at = (i * bands + b) * bytes;
            const uint32_t v = bytes == 2 ? (uint32_t{data[at]} << 8) | data[at + 1] : data[at];
            if (v > maxValue) {
                error = path + " has a sample above its maximum value";
                return false;
            }
            image.planes[b].v[i] = static_cast<int32_t>(v);
        }
    return true;
}

bool writePnm(const std::string& path, const std::vector<WPlane>& planes, uint32_t maxValue,
              std::string& error) {
    if (planes.size() != 1 && planes.size() != 3) {
        error = "only one or three bands can be written as PGM or PPM";
        return false;
    }
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    const uint32_t w = planes[0].width, h = planes[0].height;
    out << (planes.size() == 1 ? "P5" : "P6") << "\n" << w << " " << h << "\n" << maxValue << "\n";
    const uint32_t bytes = maxValue > 255 ? 2 : 1;
    std::vector<uint8_t> data;
    data.reserve(size_t{w} * h * planes.size() * bytes);
    for (size_t i = 0; i < size_t{w} * h; ++i)
        for (const WPlane& p : planes) {
            const auto v = static_cast<uint32_t>(std::clamp<int32_t>(p.v[i], 0, int32_t(maxValue)));
            if (bytes == 2) data.push_back(static_cast<uint8_t>(v >> 8));
            data.push_back(static_cast<uint8_t>(v));
        }
    out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
    if (!out) {
        error = "cannot write " + path;
        return false;
    }
    return true;
}

SourceImage makeTestImage(uint32_t width, uint32_t height, uint16_t bands, uint32_t maxValue,
                          uint32_t seed) {
    std::mt19937 rng(seed);
    SourceImage image;
    image.width = width;
    image.height = height;
    image.maxValue = maxValue;
    image.planes.assign(bands, WPlane(width, height));
    const double scale = maxValue;
    std::uniform_real_distribution<double> phase(0.0, 6.28);
    const double p0 = phase(rng), p1 = phase(rng);
    std::uniform_int_distribution<int> noise(-int(maxValue / 32 + 1), int(maxValue / 32 + 1));
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x) {
            const double base = 0.5 + 0.25 * std::sin(x * 0.05 + p0) + 0.2 * std::cos(y * 0.031 + p1);
            for (uint16_t b = 0; b < bands; ++b) {
                const double v = (base + 0.05 * b * std::sin((x + y) * 0.02)) * scale + noise(rng);
                image.planes[b].at(x, y) = std::clamp<int32_t>(int32_t(std::lround(v)), 0, int32_t(maxValue));
            }
        }
    return image;
}

bool encodeImage(const SourceImage& image, const ImageEncodeOptions& o, EncodedImage& out,
                 std::string& error) {
    const size_t bands = image.planes.size();
    if (bands == 0 || bands > 255 || image.width == 0 || image.height == 0) {
        error = "an image needs at least one band and one sample";
        return false;
    }
    if (o.generation != 3 && o.generation != 4) return error = "generation must be 3 or 4", false;
    if (o.levels > TG3ImageInfo::kMaxLevels) return error = "at most 62 levels", false;
    if (o.subblock == 0) return error = "the subblock size must be positive", false;
    if (o.ordering != 1 && o.ordering != 5) return error = "ordering must be pipe or simple", false;
    if (o.layout != 0 && o.layout != 2 && o.layout != 3)
        return error = "layout must be interleaved, data-first or raster-block", false;
    if (o.dropPlanes > 31) return error = "at most 31 planes can be dropped", false;
    if (image.maxValue > 65535) return error = "samples of at most 16 bits", false;

    const bool sixteen = image.maxValue > 255;
    const bool colour = o.colour && bands >= 3;
    TG3ImageInfo info = makeImageInfo(o.imageId, image.width, image.height, o.levels,
                                      static_cast<uint16_t>(bands), o.subblock, sixteen ? 7 : 5,
                                      bands == 3 ? 10 : (bands == 1 ? 1 : 5));
    info.rangeMin = 0;
    info.rangeMax = sixteen ? 65535 : 255;
    info.colorTransform = colour ? 4 : 0;
    if (info.buildSubbandTable() != 0 || info.subbands.size() != 4 * size_t{o.levels} + 1)
        return error = "the image's subband table cannot be built", false;

    try {
        const Coder coder{info, 31 - o.dropPlanes, colour, o.rawPlanes};
        Subbands coefficients;
        waveletPyramid(
            image.planes, o.levels, o.coarse,
            [&](uint32_t k, const std::vector<WPlane>& c) { return coder.roundTrip(k, c); },
            coefficients, out.decoded);

        SubblockPlanes planes = emptyPlanes(info);
        std::vector<std::vector<WPlane>> stored = coefficients;
        std::vector<std::pair<uint32_t, uint32_t>> jobs;
        for (uint32_t k = 0; k < info.subbands.size(); ++k) {
            toStored(stored[k], colour);
            for (uint32_t i = 0; i < planes[k].size(); ++i) jobs.emplace_back(k, i);
        }
        parallelFor(jobs.size(), [&](size_t n) {
            const auto [k, i] = jobs[n];
            planes[k][i] = coder.code(k, i, stored[k]);
        });

        PlaneSetOptions set;
        set.ordering = o.ordering;
        set.layout = o.layout;
        set.blocks = o.layout == 3 ? 2 : 1;
        ContainerSpec spec;
        if (o.generation == 3) {
            const uint8_t version[4] = {3, 0, 26, 'u'};
            std::copy(version, version + 4, spec.version);
        }
        EncoderImage entry;
        entry.info = info;
        if (o.geo) {
            ExtrasSpec extras;
            extras.geo = std::vector<double>{(*o.geo)[0], (*o.geo)[1], 0.0, 0.0, (*o.geo)[2],
                                             (*o.geo)[3]};
            entry.extrasBlob = encodeExtras(extras);
        }
        spec.images.push_back(entry);
        spec.extraPackets.push_back(planeSetPacket(info.imageId, set, encodePlaneSet(info, planes, set)));
        out.file = EncodedFile{};
        if (encodeContainer(spec, out.file) != 0) return error = "the container cannot be written", false;
    } catch (const std::exception& e) {
        error = std::string("cannot encode: ") + e.what();
        return false;
    }
    out.info = info;
    return true;
}

std::vector<WPlane> expectedDecode(const EncodedImage& encoded, int32_t c) {
    std::vector<WPlane> planes = referenceDecode(encoded.decoded, encoded.info.width,
                                                 encoded.info.height, encoded.info.levels, c);
    for (WPlane& p : planes)
        for (int32_t& v : p.v) v = std::clamp(v, encoded.info.rangeMin, encoded.info.rangeMax);
    return planes;
}

}  // namespace qxtest::torvo
