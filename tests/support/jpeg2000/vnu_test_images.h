// vnu_test_images.h - pictures and code-streams made at test time for the
// JPEG 2000 codec tests: deterministic PGM/PPM pictures with smooth, noisy
// and flat areas, written into the build tree, and the peer encoders run on
// them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace vnu_test {

struct picture {
    int width = 0, height = 0, components = 0;
    int maxval = 255;
    std::vector<uint32_t> samples;  // pixel-interleaved
    uint32_t at(int x, int y, int c) const {
        return samples[(size_t(y) * size_t(width) + size_t(x)) * size_t(components) + size_t(c)];
    }
};

// Flat, smooth and noisy areas, so blocks differ in their bit-plane counts.
// No sample is 0: the peers' ROI up-shift of the most negative 16-bit index
// overflows, so ROI streams of such pictures are broken.
picture make_picture(int width, int height, int components, int maxval, uint32_t seed);
// Writes a PGM (one component) or PPM (three), 16-bit samples big-endian.
void write_pnm(const picture& pic, const std::filesystem::path& path);
// Reads a binary PGM/PPM (comments allowed); false when it cannot.
bool read_pnm(const std::filesystem::path& path, picture& pic);
std::vector<uint8_t> read_file(const std::filesystem::path& path);
// Runs a shell command quietly; true when it exits with 0.
bool run_quietly(const std::string& command);
// A directory of this process's own under the current directory (the build
// tree when run by the test driver), removed when the process ends; test
// programs run in parallel never see each other's files.
std::filesystem::path work_dir(const std::string& name);
// A directory under the current directory that outlives the process, for
// inputs worth keeping between runs (benchmark streams).
std::filesystem::path cache_dir(const std::string& name);

}  // namespace vnu_test
