// jp2_reader_bench.cpp - speed of the JPEG 2000 image reader on a 4096 x 4096
// RGB JP2 that GDAL makes at start-up from a synthetic GeoTIFF (lossy,
// QUALITY=20): open to first strip (256 rows) and full decode in 256-row
// bands, at magnifications 1 and 1/4, with the peak memory of a full decode;
// and, in the same run, gdal_translate to ENVI of the same file and windows
// with one GDAL thread and with all of them (with GDAL's processor time).
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "framework/QXFileSpec.h"
#include "framework/QXIPixel.h"
#include "framework/QXIScene.h"
#include "framework/QXISceneBuffer.h"
#include "jpeg2000/reader/J2KImageReader.h"

namespace {

constexpr uint32_t kSize = 4096;
constexpr uint32_t kBand = 256;

struct Shared {
    std::filesystem::path dir;
    std::string jp2;
    bool ok = false;
};

const Shared& shared() {
    static const Shared s = [] {
        Shared made;
        made.dir = std::filesystem::temp_directory_path() / "jp2-reader-bench";
        std::filesystem::create_directories(made.dir);
        const std::string tif = (made.dir / "source.tif").string();
        made.jp2 = (made.dir / "source.jp2").string();
        if (std::filesystem::exists(made.jp2)) {
            made.ok = true;
            return made;
        }
        // Smooth gradients with texture: something a lossy coder must work at.
        const std::string script =
            "import sys, numpy as np\nfrom osgeo import gdal, osr\n"
            "n=4096\ny,x=np.mgrid[0:n,0:n].astype(np.float32)\n"
            "rng=np.random.default_rng(7)\n"
            "d=gdal.GetDriverByName('GTiff').Create(sys.argv[1],n,n,3,gdal.GDT_Byte,['TILED=YES'])\n"
            "d.SetGeoTransform([500000,1,0,4300000,0,-1])\n"
            "s=osr.SpatialReference(); s.ImportFromEPSG(32633); d.SetProjection(s.ExportToWkt())\n"
            "for b in range(3):\n"
            "  v=127+60*np.sin(x/(97.0+b*13))*np.cos(y/(71.0+b*7))+rng.normal(0,12,(n,n))\n"
            "  d.GetRasterBand(b+1).WriteArray(np.clip(v,0,255).astype(np.uint8))\n"
            "d=None\n";
        const std::string py = (made.dir / "make.py").string();
        std::ofstream(py) << script;
        const std::string make = "GDAL_PAM_ENABLED=NO /usr/bin/python3 '" + py + "' '" + tif + "'";
        const std::string translate = "gdal_translate -q --config GDAL_PAM_ENABLED NO -of JP2OpenJPEG "
                                      "-co QUALITY=20 '" + tif + "' '" + made.jp2 + "'";
        made.ok = std::system(make.c_str()) == 0 && std::system(translate.c_str()) == 0;
        if (made.ok)
            std::fprintf(stderr, "jp2 file: %ju bytes\n", std::uintmax_t(std::filesystem::file_size(made.jp2)));
        return made;
    }();
    return s;
}

J2KImageReader* openReader() {
    J2KImageReader* reader = J2KImageReader::create();
    if (reader->initializeFromFile(QXFileSpec(shared().jp2.c_str(), QXFileSpec::kEncodingAnsi), true, -1.0f,
                                   true) != 0) {
        reader->release();
        return nullptr;
    }
    return reader;
}

// Reads `rows` rows (all of them when 0) at the magnification in 256-row
// bands; the status of the first failure.
int32_t readBands(J2KImageReader& reader, double mag, uint32_t rows) {
    uint32_t w = 0, h = 0;
    if (int32_t s = reader.getDimsAtMag(mag, w, h)) return s;
    if (rows == 0 || rows > h) rows = h;
    QXISceneBuffer buffer(*reader.getPixelProps(), w, kBand);
    for (uint32_t y = 0; y < rows; y += kBand) {
        const uint32_t n = std::min(kBand, rows - y);
        const QXIScene scene(0, y, w, n, mag);
        QXISceneBuffer window(buffer, 0, 0, w, n);
        if (int32_t s = reader.read(scene, window)) return s;
    }
    return 0;
}

// args: magnification denominator (1 or 4).
void BM_ReaderFirstStrip(benchmark::State& state) {
    if (!shared().ok) return state.SkipWithError("GDAL could not make the JP2");
    const double mag = 1.0 / double(state.range(0));
    for (auto _ : state) {
        J2KImageReader* reader = openReader();
        if (!reader) return state.SkipWithError("open failed");
        const int32_t status = readBands(*reader, mag, kBand);
        reader->release();
        if (status) return state.SkipWithError(("decode failed: " + std::to_string(status)).c_str());
    }
}
BENCHMARK(BM_ReaderFirstStrip)->Arg(1)->Arg(4)->ArgName("mag_denominator")->UseRealTime()->Unit(benchmark::kMillisecond);

long statusKilobytes(const char* field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(field, 0) == 0) return std::strtol(line.c_str() + std::strlen(field), nullptr, 10);
    return -1;
}

void BM_ReaderFull(benchmark::State& state) {
    if (!shared().ok) return state.SkipWithError("GDAL could not make the JP2");
    const double mag = 1.0 / double(state.range(0));
    double peak = 0;
    for (auto _ : state) {
        malloc_trim(0);
        const long before = statusKilobytes("VmRSS:");
        { std::ofstream("/proc/self/clear_refs") << "5"; }
        J2KImageReader* reader = openReader();
        if (!reader) return state.SkipWithError("open failed");
        const int32_t status = readBands(*reader, mag, 0);
        reader->release();
        if (status) return state.SkipWithError(("decode failed: " + std::to_string(status)).c_str());
        peak = double(statusKilobytes("VmHWM:") - before) / 1024.0;
    }
    state.counters["peak_MB"] = peak;
    const double side = double(kSize) / double(state.range(0));
    state.counters["MPix/s"] = benchmark::Counter(side * side / 1e6, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_ReaderFull)->Arg(1)->Arg(4)->ArgName("mag_denominator")->UseRealTime()->Unit(benchmark::kMillisecond);

double childCpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

int64_t allThreads() { return std::max(1u, std::thread::hardware_concurrency()); }

// GDAL's translation of the same data to raw ENVI: args magnification
// denominator, first strip only (1) or everything (0), GDAL threads.
void BM_GdalTranslate(benchmark::State& state) {
    if (!shared().ok) return state.SkipWithError("GDAL could not make the JP2");
    const int64_t denominator = state.range(0);
    const bool firstStrip = state.range(1) != 0;
    const uint32_t side = kSize / uint32_t(denominator);
    std::string command = "gdal_translate -q --config GDAL_PAM_ENABLED NO --config GDAL_NUM_THREADS " +
                          (state.range(2) == 1 ? std::string("1") : std::string("ALL_CPUS")) + " -of ENVI";
    const uint32_t rows = firstStrip ? kBand : side;
    command += " -srcwin 0 0 " + std::to_string(kSize) + " " + std::to_string(rows * denominator);
    command += " -outsize " + std::to_string(side) + " " + std::to_string(rows);
    command += " '" + shared().jp2 + "' '" + (shared().dir / "out.raw").string() + "' >/dev/null 2>&1";
    // GDAL works in a child process: its user and system time, against the
    // wall time, shows how many cores it really kept busy.
    double childSeconds = 0;
    for (auto _ : state) {
        const double before = childCpuSeconds();
        if (std::system(command.c_str()) != 0) return state.SkipWithError("gdal_translate failed");
        childSeconds += childCpuSeconds() - before;
    }
    state.counters["gdal_cpu_ms"] =
        benchmark::Counter(childSeconds * 1000.0, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_GdalTranslate)
    ->ArgsProduct({{1, 4}, {1, 0}, {1, allThreads()}})
    ->ArgNames({"mag_denominator", "first_strip", "threads"})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
