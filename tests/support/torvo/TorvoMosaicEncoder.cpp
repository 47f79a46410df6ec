// TorvoMosaicEncoder.cpp - grid cuts, reductions and the assembly of the
// images' packets into one container: every image is encoded on its own, its
// plane-set payload is taken from that encoding and carried into the
// composite under the same image id.
#include "support/torvo/TorvoMosaicEncoder.h"

#include <algorithm>
#include <cstdlib>

#include "support/torvo/TorvoPlaneSetEncoder.h"
#include "torvo/TG3PacketType.h"

namespace qxtest::torvo {

namespace {

bool parsePositive(const std::string& text, uint32_t& value) {
    if (text.empty() || text.size() > 9) return false;
    for (const char c : text)
        if (c < '0' || c > '9') return false;
    value = static_cast<uint32_t>(std::strtoul(text.c_str(), nullptr, 10));
    return value > 0;
}

PlaneSetOptions planeSetOptionsOf(const ImageEncodeOptions& o) {
    // As the single-image writer lays its plane set out.
    PlaneSetOptions set;
    set.ordering = o.ordering;
    set.layout = o.layout;
    set.blocks = o.layout == 3 ? 2 : 1;
    return set;
}

bool encodeOne(const SourceImage& image, ImageEncodeOptions options, MosaicImage& out,
               std::string& error) {
    options.imageId = out.imageId;
    options.geo = out.geo;
    if (!encodeImage(image, options, out.encoded, error)) return false;
    return true;
}

// The image's entry and plane-set packet for the composite.
bool carryOver(const MosaicImage& image, const ImageEncodeOptions& options, ContainerSpec& spec,
               std::string& error) {
    const EncodedFile& file = image.encoded.file;
    const auto planeSet = std::find_if(file.packets.begin(), file.packets.end(), [](const PacketSpan& p) {
        return p.typeCode == TG3PacketTypePlaneset;
    });
    if (planeSet == file.packets.end() ||
        planeSet->payloadOffset + planeSet->payloadLength > file.bytes.size())
        return error = "an image's plane set cannot be found", false;
    const auto first = file.bytes.begin() + static_cast<std::ptrdiff_t>(planeSet->payloadOffset);
    std::vector<uint8_t> payload(first, first + static_cast<std::ptrdiff_t>(planeSet->payloadLength));

    EncoderImage entry;
    entry.info = image.encoded.info;
    ExtrasSpec extras;
    extras.geo = std::vector<double>{image.geo[0], image.geo[1], 0.0, 0.0, image.geo[2], image.geo[3]};
    entry.extrasBlob = encodeExtras(extras);
    spec.images.push_back(std::move(entry));
    spec.extraPackets.push_back(planeSetPacket(image.imageId, planeSetOptionsOf(options), std::move(payload)));
    return true;
}

}  // namespace

bool parseMosaicSize(const std::string& text, uint32_t& width, uint32_t& height) {
    const size_t x = text.find_first_of("xX");
    if (x == std::string::npos) return false;
    return parsePositive(text.substr(0, x), width) && parsePositive(text.substr(x + 1), height);
}

std::vector<std::array<uint32_t, 4>> mosaicGrid(uint32_t width, uint32_t height, uint32_t tileWidth,
                                                uint32_t tileHeight, uint32_t overlap) {
    std::vector<std::array<uint32_t, 4>> tiles;
    if (width == 0 || height == 0 || tileWidth <= overlap || tileHeight <= overlap) return tiles;
    for (uint32_t y = 0;; y += tileHeight - overlap) {
        const uint32_t h = std::min(tileHeight, height - y);
        for (uint32_t x = 0;; x += tileWidth - overlap) {
            const uint32_t w = std::min(tileWidth, width - x);
            tiles.push_back({x, y, w, h});
            if (x + w >= width) break;
        }
        if (y + h >= height) break;
    }
    return tiles;
}

SourceImage cropImage(const SourceImage& image, uint32_t column, uint32_t row, uint32_t width,
                      uint32_t height) {
    SourceImage out;
    out.width = width;
    out.height = height;
    out.maxValue = image.maxValue;
    for (const WPlane& plane : image.planes) {
        WPlane p(width, height);
        for (uint32_t y = 0; y < height; ++y)
            std::copy_n(&plane.v[size_t{row + y} * plane.width + column], width, &p.v[size_t{y} * width]);
        out.planes.push_back(std::move(p));
    }
    return out;
}

SourceImage reduceImage(const SourceImage& image, uint32_t factor) {
    SourceImage out;
    out.width = (image.width + factor - 1) / factor;
    out.height = (image.height + factor - 1) / factor;
    out.maxValue = image.maxValue;
    for (const WPlane& plane : image.planes) {
        WPlane p(out.width, out.height);
        for (uint32_t y = 0; y < out.height; ++y)
            for (uint32_t x = 0; x < out.width; ++x) {
                int64_t sum = 0;
                int64_t n = 0;
                for (uint32_t dy = 0; dy < factor && y * factor + dy < image.height; ++dy)
                    for (uint32_t dx = 0; dx < factor && x * factor + dx < image.width; ++dx) {
                        sum += plane.at(x * factor + dx, y * factor + dy);
                        ++n;
                    }
                p.at(x, y) = static_cast<int32_t>((sum + n / 2) / n);
            }
        out.planes.push_back(std::move(p));
    }
    return out;
}

bool encodeMosaic(const SourceImage& image, const MosaicEncodeOptions& o, EncodedMosaic& out,
                  std::string& error) {
    const auto grid = mosaicGrid(image.width, image.height, o.tileWidth, o.tileHeight, o.overlap);
    if (grid.empty()) return error = "the tile size must exceed the overlap and the image must not be empty", false;
    if (grid.size() < 2) return error = "a composite needs at least two tiles", false;
    if (o.coarseTile && *o.coarseTile >= grid.size()) return error = "no such tile for --tile-resolution", false;
    if (o.overview && o.overviewFactor < 2) return error = "the overview factor must be at least 2", false;

    out = EncodedMosaic{};
    ContainerSpec spec;
    if (o.image.generation == 3) {
        const uint8_t version[4] = {3, 0, 26, 'u'};
        std::copy(version, version + 4, spec.version);
    }
    const auto [x0, y0, xRes, yRes] = o.geo;
    for (size_t i = 0; i < grid.size(); ++i) {
        const auto [column, row, width, height] = grid[i];
        MosaicImage tile;
        tile.imageId = static_cast<uint32_t>(i + 1);
        tile.column = column;
        tile.row = row;
        tile.width = width;
        tile.height = height;
        tile.coarse = o.coarseTile && *o.coarseTile == i;
        const double k = tile.coarse ? 2.0 : 1.0;
        tile.geo = {x0 + column * xRes, y0 + row * yRes, xRes * k, yRes * k};
        SourceImage pixels = cropImage(image, column, row, width, height);
        if (tile.coarse) pixels = reduceImage(pixels, 2);
        if (!encodeOne(pixels, o.image, tile, error) || !carryOver(tile, o.image, spec, error)) return false;
        out.tiles.push_back(std::move(tile));
    }
    if (o.overview) {
        MosaicImage overview;
        overview.imageId = static_cast<uint32_t>(grid.size() + 1);
        overview.width = image.width;
        overview.height = image.height;
        overview.geo = {x0, y0, xRes * o.overviewFactor, yRes * o.overviewFactor};
        if (!encodeOne(reduceImage(image, o.overviewFactor), o.image, overview, error) ||
            !carryOver(overview, o.image, spec, error))
            return false;
        spec.overviewId = overview.imageId;
        out.overview = std::move(overview);
    }
    if (encodeContainer(spec, out.file) != 0) return error = "the composite cannot be written", false;
    return true;
}

}  // namespace qxtest::torvo
