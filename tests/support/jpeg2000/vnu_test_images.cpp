// vnu_test_images.cpp - test pictures, PNM files and peer command runs.
#include "support/jpeg2000/vnu_test_images.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include <unistd.h>

#include "support/TestPaths.h"

namespace vnu_test {

// The same arguments always give the same samples; the area kind follows 11-column by 7-row cells
// shifted by component, so x 11, y 0, c 0 lands in area 1, a ramp.
picture make_picture(int width, int height, int components, int maxval, uint32_t seed) {
    picture pic;
    pic.width = width;
    pic.height = height;
    pic.components = components;
    pic.maxval = maxval;
    pic.samples.resize(size_t(width) * size_t(height) * size_t(components));
    // The seed is mixed before the generator runs, and next() returns the state's top 24 bits.
    uint32_t state = seed * 2654435761u + 12345u;
    auto next = [&state] {
        state = state * 1664525u + 1013904223u;
        return state >> 8;
    };
    const uint32_t range = uint32_t(maxval) + 1;
    size_t i = 0;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < components; ++c) {
                const int area = ((x / 11) + (y / 7) + c) % 4;
                uint32_t v;
                if (area == 0)
                    v = range / 2;  // flat: all-zero indices, run mode
                else if (area == 1)
                    v = uint32_t((uint64_t(x + 2 * y) * range) / uint64_t(width + 2 * height + 1));
                else if (area == 2)
                    v = 1 + next() % (range - 1);  // every bit-plane busy
                else
                    v = (range / 2 + (next() % 9)) % range;  // small detail
                pic.samples[i++] = v;
            }
    return pic;
}

void write_pnm(const picture& pic, const std::filesystem::path& path) {
    std::ofstream out(path, std::ios::binary);
    // One newline after maxval, then raw samples, as read_pnm expects.
    out << (pic.components == 1 ? "P5" : "P6") << "\n"
        << pic.width << " " << pic.height << "\n"
        << pic.maxval << "\n";
    std::vector<uint8_t> bytes;
    for (uint32_t v : pic.samples) {
        // Above 255 each sample takes two bytes, high first; otherwise only its low byte is
        // written.
        if (pic.maxval > 255) bytes.push_back(uint8_t(v >> 8));
        bytes.push_back(uint8_t(v));
    }
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

bool read_pnm(const std::filesystem::path& path, picture& pic) {
    const std::vector<uint8_t> bytes = read_file(path);
    size_t pos = 0;
    // Skips whitespace and '#' comments up to the end of the line, then reads decimal digits; -1
    // when there are none, which the positivity check below rejects.
    auto token = [&]() -> long {
        for (;;) {
            while (pos < bytes.size() && std::isspace(bytes[pos])) ++pos;
            if (pos < bytes.size() && bytes[pos] == '#') {
                while (pos < bytes.size() && bytes[pos] != '\n') ++pos;
                continue;
            }
            break;
        }
        long v = 0;
        bool any = false;
        while (pos < bytes.size() && std::isdigit(bytes[pos])) {
            v = v * 10 + (bytes[pos++] - '0');
            any = true;
        }
        return any ? v : -1;
    };
    if (bytes.size() < 2 || bytes[0] != 'P' || (bytes[1] != '5' && bytes[1] != '6')) return false;
    pic.components = bytes[1] == '5' ? 1 : 3;
    pos = 2;
    pic.width = int(token());
    pic.height = int(token());
    pic.maxval = int(token());
    if (pic.width <= 0 || pic.height <= 0 || pic.maxval <= 0) return false;
    // Exactly one whitespace byte after maxval is skipped; any further bytes are taken as samples.
    ++pos;
    const size_t n = size_t(pic.width) * size_t(pic.height) * size_t(pic.components);
    const size_t bps = pic.maxval > 255 ? 2 : 1;
    // A file shorter than header plus samples fails; trailing bytes beyond the samples are
    // ignored.
    if (bytes.size() < pos + n * bps) return false;
    pic.samples.resize(n);
    for (size_t i = 0; i < n; ++i)
        pic.samples[i] = bps == 2 ? (uint32_t(bytes[pos + 2 * i]) << 8) | bytes[pos + 2 * i + 1]
                                  : bytes[pos + i];
    return true;
}

std::vector<uint8_t> read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool run_quietly(const std::string& command) {
    // Output and errors are discarded; a failed launch or a non-zero exit both give false.
    return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

namespace {

// Removes this process's work directory at exit.
struct process_dir {
    std::filesystem::path path;
    // The process id in the name keeps parallel test programs out of each other's directories.
    process_dir()
        : path(std::filesystem::current_path() / "j2k_test_work" /
               ("p" + std::to_string(long(getpid())))) {}
    ~process_dir() {
        std::error_code ignored;
        // Removal errors are ignored so that exit never throws.
        std::filesystem::remove_all(path, ignored);
    }
};

}  // namespace

std::filesystem::path work_dir(const std::string& name) {
    // Made on the first call and destroyed at process exit, which removes every directory handed
    // out here.
    static process_dir root;
    std::filesystem::path dir = root.path / name;
    std::filesystem::create_directories(dir);
    return dir;
}

std::filesystem::path cache_dir(const std::string& name) {
    // Nothing removes this directory, so its contents persist between runs.
    std::filesystem::path dir = qxtest::fixtureCacheDir() / "j2k_test_cache" / name;
    std::filesystem::create_directories(dir);
    return dir;
}

}  // namespace vnu_test
