// torvo-encode - command-line front end of the test encoder: writes a
// generation-3/4 Torvo container file from a short description, for
// making fixtures and fuzzing seeds by hand. Built with the tests only.
#include <cstdio>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/torvo/TorvoContainerEncoder.h"
#include "support/torvo/TorvoEncodeOptions.h"

namespace {

using namespace qxtest::torvo;

// Printed after the message on every error that goes through fail, but not after size refusals,
// encoding failures or write failures.
const char kUsage[] =
    "usage: torvo-encode [options] OUTPUT\n"
    "  --image ID,WIDTH,HEIGHT,LEVELS,BANDS,SUBBLOCK[,TYPE[,COLOR]]  add an image\n"
    "  --tag ID,NAME,VALUE        add a text metadata record to image ID\n"
    "  --geo ID,X0,Y0,XRES,YRES   add geo values to image ID's supplementary record\n"
    "  --overview ID              name image ID as the overview (contents packet)\n"
    "  --table                    write the header table into the contents packet\n"
    "  --layout library|wide|compact   how packet headers are laid out\n"
    "  --version MAJOR.MINOR.TWEAKLETTER   file version (default 3.4.0a)\n";

// getline drops a trailing empty field but keeps inner ones, so "1,,2" gives three parts with an
// empty middle one, "1,2," gives two, and empty text gives none.
std::vector<std::string> split(const std::string& text) {
    std::vector<std::string> parts;
    std::stringstream in(text);
    std::string part;
    while (std::getline(in, part, ',')) parts.push_back(part);
    return parts;
}

// All four conversions must succeed, so "3.4.0a" yields {3,4,0,'a'} while "3.4.0" returns 3 and is
// refused. %c takes any one character after the tweak number, and text after it is ignored. Values
// above 255 are rejected before narrowing to bytes.
bool parseVersion(const std::string& text, uint8_t version[4]) {
    unsigned major = 0, minor = 0, tweak = 0;
    char letter = 0;
    if (std::sscanf(text.c_str(), "%u.%u.%u%c", &major, &minor, &tweak, &letter) != 4 ||
        major > 255 || minor > 255 || tweak > 255)
        return false;
    version[0] = static_cast<uint8_t>(major);
    version[1] = static_cast<uint8_t>(minor);
    version[2] = static_cast<uint8_t>(tweak);
    version[3] = static_cast<uint8_t>(letter);
    return true;
}

// Returns the first image with this id, or nullptr. The pointer aims into spec.images, so it is
// only used after parsing, once no more images are pushed.
EncoderImage* findImage(ContainerSpec& spec, uint32_t id) {
    for (EncoderImage& image : spec.images)
        if (image.info.imageId == id) return &image;
    return nullptr;
}

// Usage errors exit with 2, while encoding and write failures in main exit with 1.
int fail(const std::string& message) {
    std::fprintf(stderr, "torvo-encode: %s\n%s", message.c_str(), kUsage);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    // An image-encode command line is handed off whole, before any container options are parsed.
    if (qxtest::torvo::isImageEncodeCommand(argc, argv)) return qxtest::torvo::runImageEncode(argc, argv);
    ContainerSpec spec;
    // Tags and geo values are collected by id and applied after parsing, so --tag and --geo may
    // come before the --image they name.
    std::map<uint32_t, std::vector<std::pair<std::string, std::string>>> tags;
    std::map<uint32_t, std::vector<double>> geo;
    std::string output;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // An option given as the last argument has no value, so it falls to the final branch and
        // is reported as unexpected.
        const bool hasValue = i + 1 < argc;
        if (arg == "--table") {
            spec.headerTable = true;
        } else if (arg == "--image" && hasValue) {
            const auto p = split(argv[++i]);
            if (p.size() < 6) return fail("--image needs six to eight numbers");
            EncoderImage image;
            // A non-empty reason means WIDTH, HEIGHT and LEVELS are refused. It is reported with
            // exit 2, before the image is built.
            const std::string refused = undecodableSize(static_cast<uint32_t>(std::stoul(p[1])),
                                                        static_cast<uint32_t>(std::stoul(p[2])),
                                                        static_cast<uint32_t>(std::stoul(p[3])));
            if (!refused.empty()) {
                std::fprintf(stderr, "torvo-encode: image %s: %s\n", p[0].c_str(), refused.c_str());
                return 2;
            }
            // TYPE defaults to 5 and COLOR to 1. Fields after the eighth are ignored.
            image.info = makeImageInfo(
                std::stoul(p[0]), std::stoul(p[1]), std::stoul(p[2]),
                static_cast<uint8_t>(std::stoul(p[3])), static_cast<uint16_t>(std::stoul(p[4])),
                static_cast<uint16_t>(std::stoul(p[5])), p.size() > 6 ? std::stoul(p[6]) : 5,
                p.size() > 7 ? std::stoul(p[7]) : 1);
            spec.images.push_back(image);
        } else if (arg == "--tag" && hasValue) {
            const auto p = split(argv[++i]);
            if (p.size() != 3) return fail("--tag needs ID,NAME,VALUE");
            // Repeated --tag options for one id build up in command-line order.
            tags[std::stoul(p[0])].emplace_back(p[1], p[2]);
        } else if (arg == "--geo" && hasValue) {
            const auto p = split(argv[++i]);
            if (p.size() != 5) return fail("--geo needs ID,X0,Y0,XRES,YRES");
            // X0,Y0,XRES,YRES is stored as {X0,Y0,0,0,XRES,YRES}. A later --geo for the same id
            // replaces the earlier values.
            geo[std::stoul(p[0])] = {std::stod(p[1]), std::stod(p[2]), 0.0, 0.0, std::stod(p[3]),
                                     std::stod(p[4])};
        } else if (arg == "--overview" && hasValue) {
            spec.overviewId = std::stoul(argv[++i]);
        } else if (arg == "--layout" && hasValue) {
            const std::string layout = argv[++i];
            if (layout == "library") spec.layout = PacketLayout::Library;
            else if (layout == "wide") spec.layout = PacketLayout::Wide;
            else if (layout == "compact") spec.layout = PacketLayout::Compact;
            else return fail("unknown layout " + layout);
        } else if (arg == "--version" && hasValue) {
            if (!parseVersion(argv[++i], spec.version)) return fail("bad version");
        } else if (!arg.empty() && arg[0] != '-' && output.empty()) {
            output = arg;
        } else {
            return fail("unexpected argument " + arg);
        }
    }
    if (output.empty()) return fail("no output file");
    // Each id's tag list becomes that image's whole metadata blob. An id with no matching --image
    // stops the run.
    for (const auto& [id, list] : tags) {
        EncoderImage* image = findImage(spec, id);
        if (!image) return fail("--tag names no image");
        image->metadataBlob = textMetadataBlob(list);
    }
    for (const auto& [id, values] : geo) {
        EncoderImage* image = findImage(spec, id);
        if (!image) return fail("--geo names no image");
        // Only the geo field of the extras is set here.
        ExtrasSpec extras;
        extras.geo = values;
        image->extrasBlob = encodeExtras(extras);
    }
    EncodedFile file;
    // A non-zero status stops before any file is written.
    const int32_t status = encodeContainer(spec, file);
    if (status != 0) {
        std::fprintf(stderr, "torvo-encode: encoding failed with status %d\n", status);
        return 1;
    }
    if (!writeFile(output, file.bytes)) {
        std::fprintf(stderr, "torvo-encode: cannot write %s\n", output.c_str());
        return 1;
    }
    return 0;
}
