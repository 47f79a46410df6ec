// nitf_bench.cpp - NITF decoding speed on an 8192 x 8192 RGB 8-bit noisy
// picture made at start-up: GDAL writes it as uncompressed NITF and as JPEG
// NITF (RGB, quality 90), both in 256 x 256 blocks, and the fixture helper
// adds uncompressed copies in image modes P, R and S. Measured: the JPEG
// file's open (its marker scan), whole-image decodes through qxic_decode in
// bands of 256 rows, the peak memory of such a decode beyond the caller's
// band buffer, and gdal_translate to GDAL's memory raster of each file in
// the same run as the reference.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "qxi/qxic.h"
#include "support/TestPaths.h"

namespace {

namespace fs = std::filesystem;

constexpr uint32_t kSide = 8192;
constexpr uint32_t kBand = 256;
constexpr int kKinds = 5;
const char* const kKindNames[kKinds] = {"NC", "C3", "P", "R", "S"};

bool g_filesMade = false;

struct Files {
    fs::path dir;
    fs::path path[kKinds];
    bool ok = false;
};

// A smooth picture under hashed noise: JPEG sees real-looking content that
// does not compress to nothing.
void writePicture(const fs::path& path) {
    std::ofstream f(path, std::ios::binary);
    f << "P6\n" << kSide << ' ' << kSide << "\n255\n";
    std::vector<char> row(size_t{kSide} * 3);
    for (uint32_t y = 0; y < kSide; ++y) {
        for (uint32_t x = 0; x < kSide; ++x) {
            const uint32_t h = (x * 2654435761u) ^ (y * 40503u + 0x9E3779B9u);
            for (uint32_t b = 0; b < 3; ++b) {
                const uint32_t smooth = ((x >> 3) + (y >> 4) * (b + 1) + b * 60) & 0xFF;
                const uint32_t noise = (h >> (8 * b)) & 0x1F;
                const uint32_t v = smooth + noise;
                row[size_t{x} * 3 + b] = static_cast<char>(v > 255 ? 255 : v);
            }
        }
        f.write(row.data(), static_cast<std::streamsize>(row.size()));
    }
}

const Files& files() {
    static const Files made = [] {
        Files out;
        g_filesMade = true;
        std::string tmpl = (fs::temp_directory_path() / "qxi_nitf_bench_XXXXXX").string();
        if (!mkdtemp(tmpl.data())) return out;
        out.dir = tmpl;
        const fs::path ppm = out.dir / "picture.ppm";
        writePicture(ppm);
        for (int k = 0; k < kKinds; ++k)
            out.path[k] = out.dir / (std::string("picture_") + kKindNames[k] + ".ntf");
        const std::string gdal = "GDAL_PAM_ENABLED=NO gdal_translate -q -of NITF -co BLOCKSIZE=256 ";
        const std::string nc = gdal + "'" + ppm.string() + "' '" + out.path[0].string() + "'";
        const std::string c3 = gdal + "-co IC=C3 -co IREP=RGB -co QUALITY=90 '" + ppm.string() +
                               "' '" + out.path[1].string() + "'";
        const auto helper = qxtest::sourceDir() / "support" / "nitf" / "nitf_reader_cases.py";
        const std::string copies = "GDAL_PAM_ENABLED=NO /usr/bin/python3 '" + helper.string() +
                                   "' --raw-copies '" + out.path[0].string() + "' '" +
                                   (out.dir / "picture").string() + "' 256";
        out.ok = std::system(nc.c_str()) == 0 && std::system(c3.c_str()) == 0 &&
                 std::system(copies.c_str()) == 0;
        fs::remove(ppm);
        // Freshly written files are still being written back; let that end
        // before anything is timed.
        std::system("sync");
        for (int k = 0; k < kKinds && out.ok; ++k) {
            std::error_code ec;
            const auto size = fs::file_size(out.path[k], ec);
            out.ok = !ec;
            std::fprintf(stderr, "%s: %ju bytes\n", kKindNames[k], static_cast<uintmax_t>(size));
        }
        return out;
    }();
    return made;
}

const fs::path* kindPath(benchmark::State& state) {
    if (!files().ok) {
        state.SkipWithError("the NITF files could not be made");
        return nullptr;
    }
    return &files().path[state.range(0)];
}

// One band of rows, three planes.
struct BandBuffer {
    std::vector<uint8_t> bytes = std::vector<uint8_t>(size_t{kSide} * kBand * 3, 0);
    void* planes[3] = {bytes.data(), bytes.data() + size_t{kSide} * kBand,
                       bytes.data() + size_t{kSide} * kBand * 2};
};

// The whole image, top to bottom in bands of 256 rows.
bool decodeWhole(QXIImageHandle h, BandBuffer& buffer) {
    for (uint32_t y = 0; y < kSide; y += kBand)
        if (qxic_decode(h, 0, y, kSide, kBand, 1.0, buffer.planes) != 0) return false;
    benchmark::DoNotOptimize(buffer.bytes.data());
    return true;
}

void setPixelRate(benchmark::State& state) {
    state.counters["MP/s"] = benchmark::Counter(double(kSide) * kSide * 1e-6,
                                                benchmark::Counter::kIsIterationInvariantRate);
}

// Open and close: the file header, the image subheader and, for the JPEG
// file, the scan for each block's start.
void BM_Open(benchmark::State& state) {
    const fs::path* path = kindPath(state);
    if (!path) return;
    for (auto _ : state) {
        QXIImageHandle h = nullptr;
        if (qxic_openNITFImageFile(&h, path->c_str()) != 0) return state.SkipWithError("open failed");
        qxic_closeImage(h);
    }
}
BENCHMARK(BM_Open)->Arg(1)->Arg(0)->ArgName("kind")->UseRealTime()->Unit(benchmark::kMillisecond);

// The decode of an opened image (args: 0 NC, 1 C3, 2 P, 3 R, 4 S).
void BM_Decode(benchmark::State& state) {
    const fs::path* path = kindPath(state);
    if (!path) return;
    QXIImageHandle h = nullptr;
    if (qxic_openNITFImageFile(&h, path->c_str()) != 0) return state.SkipWithError("open failed");
    BandBuffer buffer;
    for (auto _ : state)
        if (!decodeWhole(h, buffer)) {
            state.SkipWithError("decode failed");
            break;
        }
    qxic_closeImage(h);
    setPixelRate(state);
}
BENCHMARK(BM_Decode)
    ->DenseRange(0, kKinds - 1)
    ->ArgName("kind")
    ->MinTime(2.0)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// GDAL reading the same file whole into its memory raster, as a program.
void BM_GdalTranslate(benchmark::State& state) {
    const fs::path* path = kindPath(state);
    if (!path) return;
    const std::string command =
        "GDAL_PAM_ENABLED=NO gdal_translate -q -of MEM '" + path->string() + "' x";
    for (auto _ : state)
        if (std::system(command.c_str()) != 0) return state.SkipWithError("gdal_translate failed");
    setPixelRate(state);
}
BENCHMARK(BM_GdalTranslate)
    ->DenseRange(0, kKinds - 1)
    ->ArgName("kind")
    ->MinTime(5.0)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

long statusKilobytes(const char* field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(field, 0) == 0) return std::strtol(line.c_str() + std::strlen(field), nullptr, 10);
    return -1;
}

// Peak resident memory of an open and a whole decode beyond the caller's
// (already touched) band buffer: a decode should hold about a row of blocks
// (6 MiB here), not the 192 MiB image.
void BM_DecodePeakMemory(benchmark::State& state) {
    const fs::path* path = kindPath(state);
    if (!path) return;
    BandBuffer buffer;
    double peak = 0;
    for (auto _ : state) {
        malloc_trim(0);
        const long before = statusKilobytes("VmRSS:");
        { std::ofstream("/proc/self/clear_refs") << "5"; }
        QXIImageHandle h = nullptr;
        if (qxic_openNITFImageFile(&h, path->c_str()) != 0) return state.SkipWithError("open failed");
        const bool ok = decodeWhole(h, buffer);
        peak = double(statusKilobytes("VmHWM:") - before) / 1024.0;
        qxic_closeImage(h);
        if (!ok) return state.SkipWithError("decode failed");
    }
    state.counters["peak_MB"] = peak;
}
BENCHMARK(BM_DecodePeakMemory)
    ->DenseRange(0, kKinds - 1)
    ->ArgName("kind")
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    std::fprintf(stderr, "kinds: 0 NC, 1 C3 (JPEG), 2 P, 3 R, 4 S; 8192 x 8192 RGB, blocks of 256\n");
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::error_code ec;
    if (g_filesMade && !files().dir.empty()) fs::remove_all(files().dir, ec);
    return 0;
}
