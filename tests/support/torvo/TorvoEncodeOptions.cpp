// TorvoEncodeOptions.cpp - command-line parsing of the image mode and the
// files it writes.
#include "support/torvo/TorvoEncodeOptions.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "support/torvo/TorvoImageEncoder.h"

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

}  // namespace

bool isImageEncodeCommand(int argc, char** argv) {
    static const char* const own[] = {"--generation", "--levels",    "--subblock",
                                      "--ordering",   "--colour",    "--drop-planes",
                                      "--reference",  "--residual",  "--raw-planes"};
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
    std::vector<std::string> positional;
    std::string referenceDir;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg.size() < 2 || arg.compare(0, 2, "--") != 0) {
            positional.push_back(arg);
            continue;
        }
        if (i + 1 >= argc) return fail(arg + " needs a value");
        const std::string value = argv[++i];
        uint64_t n = 0;
        if (arg == "--generation") {
            if (value != "3" && value != "4") return fail("--generation must be 3 or 4");
            options.generation = static_cast<uint8_t>(value[0] - '0');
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
