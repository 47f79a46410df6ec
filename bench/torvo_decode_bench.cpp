// torvo_decode_bench.cpp - decoding speed of a generation-4 Torvo image: a
// 4096 x 4096 RGB 8-bit lossless image made by the test encoder at start-up,
// decoded through the single-image reader at magnifications 1, 1/4 and 1/16,
// as a 512 x 512 window, with 1, 2, 4 and 8 worker threads; the peak memory
// of a full decode beyond the caller's buffer; and, as the reference point,
// the same image coded losslessly by opj_compress and decoded by
// opj_decompress and by grk_decompress (when installed) in the same run, at
// one thread and at all threads.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "framework/QXIODynamicMemStream.h"
#include "framework/QXIPixel.h"
#include "framework/QXISceneBuffer.h"
#include "support/ClassicalBlobBuilder.h"
#include "support/torvo/TorvoImageEncoder.h"
#include "torvo/TG3Container.h"
#include "torvo/TG3SingleImageReader.h"

namespace {

using namespace qxtest::torvo;

constexpr uint32_t kSize = 4096;

struct Shared {
    EncodedImage encoded;
    std::filesystem::path dir;
    bool haveOpenJpeg = false;
    bool haveGrok = false;
};

Shared& shared() {
    static Shared s = [] {
        Shared made;
        const SourceImage image = makeTestImage(kSize, kSize, 3, 255, 42);
        ImageEncodeOptions options;
        options.levels = 5;
        options.subblock = 64;
        std::string error;
        if (!encodeImage(image, options, made.encoded, error)) {
            std::fprintf(stderr, "encoding failed: %s\n", error.c_str());
            std::exit(1);
        }
        std::fprintf(stderr, "torvo file: %zu bytes\n", made.encoded.file.bytes.size());
        made.dir = std::filesystem::temp_directory_path() / "torvo-decode-bench";
        std::filesystem::create_directories(made.dir);
        const std::string ppm = (made.dir / "source.ppm").string();
        if (writePnm(ppm, image.planes, 255, error) &&
            std::system("command -v opj_compress >/dev/null 2>&1") == 0) {
            const std::string command = "opj_compress -i " + ppm + " -o " +
                                        (made.dir / "source.j2k").string() + " -n 6 >/dev/null 2>&1";
            made.haveOpenJpeg = std::system(command.c_str()) == 0;
            if (made.haveOpenJpeg)
                std::fprintf(stderr, "j2k file: %ju bytes\n",
                             static_cast<uintmax_t>(std::filesystem::file_size(made.dir / "source.j2k")));
        }
        made.haveGrok = made.haveOpenJpeg && std::system("command -v grk_decompress >/dev/null 2>&1") == 0;
        return made;
    }();
    return s;
}

struct Releaser {
    void operator()(QXIReferenceCountedObject* object) const { object->release(); }
};

struct Opened {
    std::unique_ptr<QXIODynamicMemStream> stream;
    std::unique_ptr<TG3FileSimpleContainer> container;
    std::unique_ptr<TG4SingleImageReader, Releaser> reader;
};

std::unique_ptr<Opened> openReader(int32_t threads) {
    auto o = std::make_unique<Opened>();
    o->stream = qxtest::memoryStreamOf(shared().encoded.file.bytes);
    o->container = std::make_unique<TG3FileSimpleContainer>(o->stream.get(), false);
    if (o->container->open() != 0) return nullptr;
    o->reader.reset(TG4SingleImageReader::create());
    if (o->reader->initialize(nullptr, o->container.get(), 1, nullptr, 1, 3) != 0) return nullptr;
    o->reader->setNumThreads(threads);
    return o;
}

// args: level (0, 2, 4) and threads.
void BM_TorvoDecode(benchmark::State& state) {
    const int32_t level = static_cast<int32_t>(state.range(0));
    auto o = openReader(static_cast<int32_t>(state.range(1)));
    if (!o) return state.SkipWithError("cannot open");
    const uint32_t size = kSize >> level;
    QXISceneBuffer buffer(*o->reader->getPixelProps(), size, size);
    const QXIScene scene(0, 0, size, size, std::ldexp(1.0, -level));
    for (auto _ : state)
        if (o->reader->read(scene, buffer) != 0) return state.SkipWithError("decode failed");
    state.counters["MPix/s"] = benchmark::Counter(double(size) * size / 1e6,
                                                  benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_TorvoDecode)
    ->ArgsProduct({{0, 2, 4}, {1, 2, 4, 8}})
    ->ArgNames({"level", "threads"})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

void BM_TorvoWindow512(benchmark::State& state) {
    auto o = openReader(static_cast<int32_t>(state.range(0)));
    if (!o) return state.SkipWithError("cannot open");
    QXISceneBuffer buffer(*o->reader->getPixelProps(), 512, 512);
    const QXIScene scene(1501, 2203, 512, 512, 1.0);
    for (auto _ : state)
        if (o->reader->read(scene, buffer) != 0) return state.SkipWithError("decode failed");
    state.counters["MPix/s"] =
        benchmark::Counter(512.0 * 512 / 1e6, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_TorvoWindow512)->Arg(1)->Arg(8)->ArgName("threads")->UseRealTime()->Unit(benchmark::kMillisecond);

long statusKilobytes(const char* field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(field, 0) == 0) return std::strtol(line.c_str() + std::strlen(field), nullptr, 10);
    return -1;
}

// Peak resident memory of a full decode beyond the caller's (pre-touched)
// output buffer: the first decode of a reader (which also builds the plane
// index) and a later one.
void BM_TorvoFullDecodePeakMemory(benchmark::State& state) {
    auto o = openReader(static_cast<int32_t>(state.range(0)));
    if (!o) return state.SkipWithError("cannot open");
    QXISceneBuffer buffer(*o->reader->getPixelProps(), kSize, kSize);
    buffer.zero();
    const QXIScene scene(0, 0, kSize, kSize, 1.0);
    double peak[2] = {0, 0};
    for (auto _ : state) {
        for (double& p : peak) {
            // Freed memory of earlier work goes back to the system first, so
            // that what the decode takes shows as new resident pages.
            malloc_trim(0);
            const long before = statusKilobytes("VmRSS:");
            { std::ofstream("/proc/self/clear_refs") << "5"; }
            if (o->reader->read(scene, buffer) != 0) return state.SkipWithError("decode failed");
            p = double(statusKilobytes("VmHWM:") - before) / 1024.0;
        }
    }
    state.counters["first_MB"] = peak[0];
    state.counters["later_MB"] = peak[1];
}
BENCHMARK(BM_TorvoFullDecodePeakMemory)->Arg(8)->ArgName("threads")->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

// The reference decoder as a program: args reduce (0, 2, 4; -1 for the 512
// window) and threads.
void BM_OpenJpegDecompress(benchmark::State& state) {
    if (!shared().haveOpenJpeg) return state.SkipWithError("opj_compress / opj_decompress not installed");
    const int64_t reduce = state.range(0);
    const std::filesystem::path& dir = shared().dir;
    std::string command = "opj_decompress -i " + (dir / "source.j2k").string() + " -o " +
                          (dir / "out.ppm").string() + " -threads " + std::to_string(state.range(1));
    uint32_t size = kSize >> (reduce < 0 ? 0 : reduce);
    if (reduce > 0) command += " -r " + std::to_string(reduce);
    if (reduce < 0) {
        command += " -d 1501,2203,2013,2715";
        size = 512;
    }
    command += " >/dev/null 2>&1";
    for (auto _ : state)
        if (std::system(command.c_str()) != 0) return state.SkipWithError("opj_decompress failed");
    state.counters["MPix/s"] = benchmark::Counter(double(size) * size / 1e6,
                                                  benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_OpenJpegDecompress)
    ->ArgsProduct({{0, 2, 4, -1}, {1, 2, 4, 8}})
    ->ArgNames({"reduce", "threads"})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

int64_t allThreads() { return std::max(1u, std::thread::hardware_concurrency()); }

// The fastest packaged decoder of the same codestream, as a program writing
// the same PPM: args threads.
void BM_GrokDecompress(benchmark::State& state) {
    if (!shared().haveGrok) return state.SkipWithError("grk_decompress or the j2k file missing");
    const std::filesystem::path& dir = shared().dir;
    const std::string command = "grk_decompress -i " + (dir / "source.j2k").string() + " -o " +
                                (dir / "grk.ppm").string() + " -H " + std::to_string(state.range(0)) +
                                " >/dev/null 2>&1";
    for (auto _ : state)
        if (std::system(command.c_str()) != 0) return state.SkipWithError("grk_decompress failed");
    state.counters["MPix/s"] = benchmark::Counter(double(kSize) * kSize / 1e6,
                                                  benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_GrokDecompress)->Arg(1)->Arg(allThreads())->ArgName("threads")->UseRealTime()->Unit(benchmark::kMillisecond);

// The Torvo full decode at all threads too, when that is not a count above.
const bool kAllThreadsRow = [] {
    const int64_t n = allThreads();
    if (n != 1 && n != 2 && n != 4 && n != 8)
        benchmark::RegisterBenchmark("BM_TorvoDecode", BM_TorvoDecode)
            ->Args({0, n})
            ->ArgNames({"level", "threads"})
            ->UseRealTime()
            ->Unit(benchmark::kMillisecond);
    return true;
}();

}  // namespace

BENCHMARK_MAIN();
