// TorvoEncodeOptions.cpp - command-line parsing of the image mode and the
// files it writes.
#include "support/torvo/TorvoEncodeOptions.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "framework/QXIODynamicMemStream.h"
#include "support/torvo/TG2Embed.h"
#include "support/torvo/TG2Encoder.h"
#include "support/torvo/TorvoContainerEncoder.h"
#include "support/torvo/TorvoImageEncoder.h"
#include "support/torvo/TorvoMosaicEncoder.h"

namespace qxtest::torvo {

namespace {

bool endsWith(const std::string& text, const char* suffix) {
    const std::string s(suffix);
    if (text.size() < s.size()) return false;
    for (size_t i = 0; i < s.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(text[text.size() - s.size() + i])) != s[i])
            return false;
    return true;
}

bool parseUnsigned(const std::string& text, uint64_t limit, uint64_t& value) {
    if (text.empty() || text.size() > 12) return false;
    for (char c : text)
        if (c < '0' || c > '9') return false;
    value = std::stoull(text);
    return value <= limit;
}

bool parseGeo(const std::string& text, std::array<double, 4>& geo) {
    std::stringstream in(text);
    std::string part;
    size_t n = 0;
    while (std::getline(in, part, ',')) {
        if (n == 4 || part.empty()) return false;
        char* end = nullptr;
        geo[n++] = std::strtod(part.c_str(), &end);
        if (*end != '\0') return false;
    }
    return n == 4;
}

int fail(const std::string& message) {
    std::fprintf(stderr, "torvo-encode: %s\n", message.c_str());
    return 2;
}


// The generation-2 options: --step Q, --block B, --crop X0,Y0,X1,Y1[,LEVEL],
// --tag NAME=VALUE and --embed.
struct TG2CommandLine {
    TG2EncodeOptions options;
    bool embed = false;
};

bool parseCrop(const std::string& text, TG2EncodeOptions& options) {
    std::stringstream in(text);
    std::string part;
    std::vector<uint64_t> values;
    while (std::getline(in, part, ',')) {
        uint64_t v = 0;
        if (!parseUnsigned(part, 0xFFFFFFFFu, v)) return false;
        values.push_back(v);
    }
    if (values.size() != 4 && values.size() != 5) return false;
    options.crop = std::array<uint32_t, 4>{static_cast<uint32_t>(values[0]), static_cast<uint32_t>(values[1]),
                                           static_cast<uint32_t>(values[2]), static_cast<uint32_t>(values[3])};
    options.cropLevel = values.size() == 5 ? static_cast<uint32_t>(values[4]) : 0;
    return true;
}

Image toTG2Image(const SourceImage& source) {
    Image image(source.width, source.height, static_cast<uint16_t>(source.planes.size()),
                source.maxValue > 255 ? QXI_DATATYPE_UINT16 : QXI_DATATYPE_UINT8);
    for (size_t b = 0; b < source.planes.size(); ++b)
        for (size_t i = 0; i < image.planes[b].size(); ++i) image.planes[b][i] = source.planes[b].v[i];
    return image;
}

int writeGeneration2(const SourceImage& source, const TG2CommandLine& command, const std::string& path) {
    std::vector<uint8_t> bytes;
    TG2EncodeReport report;
    if (!encodeTG2(toTG2Image(source), command.options, bytes, &report))
        return fail(report.error.empty() ? "the image cannot be written as generation 2" : report.error);
    if (command.embed) {
        std::vector<uint8_t> container;
        uint64_t payloadOffset = 0;
        if (embedTG2Image(bytes, 1, container, payloadOffset) != 0)
            return fail("cannot embed the generation-2 image");
        bytes.swap(container);
    }
    return writeFile(path, bytes) ? 0 : fail("cannot write " + path);
}

}  // namespace

std::string undecodableSize(uint32_t width, uint32_t height, uint32_t levels) {
    const std::string size = std::to_string(width) + " x " + std::to_string(height);
    const uint32_t side = std::min(width, height);
    if (side < 3) return size + " is under 3 pixels a side, which no magnification decodes";
    // Side <= 2^(levels - 1): the two deepest levels are one pixel wide or high.
    if (levels >= 1 && (levels - 1 >= 32 || side <= (uint64_t{1} << (levels - 1))))
        return size + " is too small for " + std::to_string(levels) +
               " levels, which no magnification decodes; use fewer levels";
    return {};
}

bool isImageEncodeCommand(int argc, char** argv) {
    static const char* const own[] = {"--generation", "--levels",     "--subblock",   "--ordering",
                                      "--colour",     "--drop-planes", "--reference",  "--residual",
                                      "--raw-planes", "--step",        "--block",      "--crop",
                                      "--embed",      "--mosaic",      "--overlap",    "--tile-resolution"};
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (endsWith(arg, ".pgm") || endsWith(arg, ".ppm")) return true;
        for (const char* option : own)
            if (arg == option) return true;
        if (arg == "--layout" && i + 1 < argc) {
            const std::string value = argv[i + 1];
            if (value == "interleaved" || value == "data-first" || value == "raster-block")
                return true;
        }
    }
    return false;
}

int runImageEncode(int argc, char** argv) {
    ImageEncodeOptions options;
    TG2CommandLine tg2;
    MosaicEncodeOptions mosaic;
    uint8_t generation = options.generation;
    std::vector<std::string> positional;
    std::string referenceDir;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg.size() < 2 || arg.compare(0, 2, "--") != 0) {
            positional.push_back(arg);
            continue;
        }
        if (arg == "--embed") {
            tg2.embed = true;
            continue;
        }
        if (arg == "--overview") {
            mosaic.overview = true;
            continue;
        }
        if (i + 1 >= argc) return fail(arg + " needs a value");
        const std::string value = argv[++i];
        uint64_t n = 0;
        if (arg == "--generation") {
            if (value != "2" && value != "3" && value != "4") return fail("--generation must be 2, 3 or 4");
            generation = static_cast<uint8_t>(value[0] - '0');
            if (generation != 2) options.generation = generation;
        } else if (arg == "--step") {
            char* end = nullptr;
            const double step = std::strtod(value.c_str(), &end);
            if (*end != '\0' || !(step > 0.0) || step > 1e6) return fail("--step must be a positive number");
            tg2.options.step = static_cast<float>(step);
        } else if (arg == "--block") {
            if (!parseUnsigned(value, 4096, n) || n < 2) return fail("--block must be 2 to 4096");
            tg2.options.blockWidth = tg2.options.blockHeight = static_cast<uint32_t>(n);
        } else if (arg == "--crop") {
            if (!parseCrop(value, tg2.options)) return fail("--crop needs X0,Y0,X1,Y1[,LEVEL]");
        } else if (arg == "--tag") {
            const size_t eq = value.find('=');
            if (eq == std::string::npos || eq == 0) return fail("--tag needs NAME=VALUE");
            tg2.options.textTags.emplace_back(value.substr(0, eq), value.substr(eq + 1));
        } else if (arg == "--mosaic") {
            if (!parseMosaicSize(value, mosaic.tileWidth, mosaic.tileHeight)) return fail("--mosaic needs WxH");
        } else if (arg == "--overlap") {
            if (!parseUnsigned(value, 1u << 20, n)) return fail("--overlap must be 0 to 1048576");
            mosaic.overlap = static_cast<uint32_t>(n);
        } else if (arg == "--tile-resolution") {
            if (!parseUnsigned(value, 0xFFFFFFFFu, n)) return fail("--tile-resolution needs a tile number");
            mosaic.coarseTile = static_cast<uint32_t>(n);
        } else if (arg == "--levels") {
            if (!parseUnsigned(value, 62, n)) return fail("--levels must be 0 to 62");
            options.levels = static_cast<uint8_t>(n);
        } else if (arg == "--subblock") {
            if (!parseUnsigned(value, 65535, n) || n == 0) return fail("--subblock must be 1 to 65535");
            options.subblock = static_cast<uint16_t>(n);
        } else if (arg == "--ordering") {
            if (value == "pipe") options.ordering = 1;
            else if (value == "simple") options.ordering = 5;
            else return fail("--ordering must be pipe or simple");
        } else if (arg == "--layout") {
            if (value == "interleaved") options.layout = 0;
            else if (value == "data-first") options.layout = 2;
            else if (value == "raster-block") options.layout = 3;
            else return fail("--layout must be interleaved, data-first or raster-block");
        } else if (arg == "--colour") {
            if (value == "yiq") options.colour = true;
            else if (value == "none") options.colour = false;
            else return fail("--colour must be yiq or none");
        } else if (arg == "--drop-planes") {
            if (!parseUnsigned(value, 31, n)) return fail("--drop-planes must be 0 to 31");
            options.dropPlanes = static_cast<uint32_t>(n);
        } else if (arg == "--raw-planes") {
            if (!parseUnsigned(value, 32, n)) return fail("--raw-planes must be 0 to 32");
            options.rawPlanes = static_cast<uint32_t>(n);
        } else if (arg == "--residual") {
            if (value == "lowpass") options.coarse = CoarseImage::LowPass;
            else if (value == "box") options.coarse = CoarseImage::Box;
            else return fail("--residual must be lowpass or box");
        } else if (arg == "--geo") {
            std::array<double, 4> geo{};
            if (!parseGeo(value, geo)) return fail("--geo needs X0,Y0,XRES,YRES");
            options.geo = geo;
        } else if (arg == "--reference") {
            referenceDir = value;
        } else {
            return fail("unknown option " + arg);
        }
    }
    if (positional.size() != 2) return fail("usage: torvo-encode [options] INPUT.pgm|INPUT.ppm OUTPUT");
    SourceImage image;
    std::string error;
    if (!readPnm(positional[0], image, error)) return fail(error);
    if ((generation == 2 || mosaic.tileWidth != 0) && !referenceDir.empty())
        return fail("--reference is for single generation-3/4 images");
    if (generation == 2) {
        tg2.options.levels = options.levels;
        return writeGeneration2(image, tg2, positional[1]);
    }
    const std::string refused = undecodableSize(image.width, image.height, options.levels);
    if (!refused.empty()) return fail("the image " + refused);
    if (mosaic.tileWidth != 0) {
        for (const auto& t : mosaicGrid(image.width, image.height, mosaic.tileWidth, mosaic.tileHeight,
                                        mosaic.overlap)) {
            const std::string tile = undecodableSize(t[2], t[3], options.levels);
            if (!tile.empty())
                return fail("the tile at " + std::to_string(t[0]) + "," + std::to_string(t[1]) + " " + tile);
        }
        mosaic.image = options;
        if (options.geo) mosaic.geo = *options.geo;
        EncodedMosaic composite;
        if (!encodeMosaic(image, mosaic, composite, error)) return fail(error);
        return writeFile(positional[1], composite.file.bytes) ? 0 : fail("cannot write " + positional[1]);
    }
    EncodedImage encoded;
    if (!encodeImage(image, options, encoded, error)) return fail(error);
    if (!writeFile(positional[1], encoded.file.bytes)) return fail("cannot write " + positional[1]);
    if (!referenceDir.empty()) {
        std::error_code ec;
        std::filesystem::create_directories(referenceDir, ec);
        const uint32_t maxValue = image.maxValue > 255 ? 65535 : 255;
        const char* suffix = image.planes.size() == 1 ? ".pgm" : ".ppm";
        for (int32_t k = 0; k <= options.levels; ++k) {
            const std::string path =
                (std::filesystem::path(referenceDir) / ("mag-" + std::to_string(k) + suffix)).string();
            if (!writePnm(path, expectedDecode(encoded, k), maxValue, error)) return fail(error);
        }
    }
    return 0;
}

}  // namespace qxtest::torvo
