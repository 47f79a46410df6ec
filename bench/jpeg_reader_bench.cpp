// JPEG image reader throughput on a 2048 x 2048 picture, grey and RGB: the
// reader's whole read protocol (memory stream, 64 KiB fills, row strips,
// band planes) beside libjpeg-turbo decoding the same file straight from
// memory and the djpeg program decoding it to /dev/null; and the reader over
// a 12-bit file of the same content. Files are made by cjpeg and GDAL at
// start. Counter "MP/s" is megapixels per second.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

// jpeglib.h needs size_t and FILE declared before it.
#include <jpeglib.h>

#include "filters/JpegImageReader.h"
#include "framework/QXIODynamicMemStream.h"
#include "framework/QXIPixel.h"
#include "framework/QXISceneBuffer.h"

namespace {

constexpr uint32_t kSide = 2048;
using Bytes = std::vector<uint8_t>;

uint16_t sample12(int band, uint32_t x, uint32_t y) {
    const double smooth =
        2048 + 1400 * std::sin(0.004 * x + 0.9 * band) * std::cos(0.003 * y + 0.4 * band);
    const uint32_t h = (x * 2654435761u) ^ (y * 40503u + static_cast<uint32_t>(band) * 977u);
    const double v =
        smooth + 160 * std::sin(0.35 * x + 0.21 * y) + static_cast<double>((h >> 7) % 33) - 16;
    return static_cast<uint16_t>(v < 0 ? 0 : (v > 4095 ? 4095 : v));
}

void writePnm(const std::filesystem::path& path, int bands, bool twelveBit) {
    std::ofstream f(path, std::ios::binary);
    f << (bands == 1 ? "P5" : "P6") << '\n'
      << kSide << ' ' << kSide << '\n'
      << (twelveBit ? 4095 : 255) << '\n';
    std::vector<char> row(size_t{kSide} * bands * (twelveBit ? 2 : 1));
    for (uint32_t y = 0; y < kSide; ++y) {
        size_t o = 0;
        for (uint32_t x = 0; x < kSide; ++x)
            for (int b = 0; b < bands; ++b) {
                const uint16_t v = sample12(b, x, y);
                if (twelveBit) {
                    row[o++] = static_cast<char>(v >> 8);
                    row[o++] = static_cast<char>(v & 0xFF);
                } else {
                    row[o++] = static_cast<char>(v >> 4);
                }
            }
        f.write(row.data(), static_cast<std::streamsize>(row.size()));
    }
}

struct Files {
    std::filesystem::path dir;
    std::filesystem::path jpeg8Path[2];
    Bytes jpeg8[2];  // [0] grey, [1] RGB
    Bytes jpeg12[2];
    bool ok = false;
};

Bytes readAll(const std::filesystem::path& path) {
    std::ifstream f(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

const Files& files() {
    static const Files f = [] {
        Files out;
        std::string tmpl =
            (std::filesystem::temp_directory_path() / "qxi_jpeg_reader_bench_XXXXXX").string();
        if (!mkdtemp(tmpl.data())) return out;
        out.dir = tmpl;
        out.ok = true;
        for (int i = 0; i < 2; ++i) {
            const int bands = i == 0 ? 1 : 3;
            const auto pnm8 = out.dir / ("src8_" + std::to_string(i) + ".pnm");
            const auto pnm12 = out.dir / ("src12_" + std::to_string(i) + ".pnm");
            out.jpeg8Path[i] = out.dir / ("f8_" + std::to_string(i) + ".jpg");
            const auto jpeg12 = out.dir / ("f12_" + std::to_string(i) + ".jpg");
            writePnm(pnm8, bands, false);
            writePnm(pnm12, bands, true);
            const std::string c8 = "cjpeg -quality 85 -outfile '" + out.jpeg8Path[i].string() +
                                   "' '" + pnm8.string() + "'";
            const std::string c12 =
                "gdal_translate -q -of JPEG -ot UInt16 -co QUALITY=85 -co INTERNAL_MASK=NO '" +
                pnm12.string() + "' '" + jpeg12.string() + "'";
            out.ok = out.ok && std::system(c8.c_str()) == 0 && std::system(c12.c_str()) == 0;
            out.jpeg8[i] = readAll(out.jpeg8Path[i]);
            out.jpeg12[i] = readAll(jpeg12);
        }
        return out;
    }();
    return f;
}

void setCounters(benchmark::State& state, size_t fileBytes) {
    state.counters["MP/s"] = benchmark::Counter(static_cast<double>(kSide) * kSide * 1e-6,
                                                benchmark::Counter::kIsIterationInvariantRate);
    state.counters["file_KB"] = static_cast<double>(fileBytes) / 1024.0;
}

// The reader decoding the whole picture through the read protocol.
void runReader(benchmark::State& state, const Bytes& jpeg) {
    QXIODynamicMemStream stream;
    if (stream.initialize(4096, 1.5f) != 0 || stream.open() != 0 ||
        stream.write(jpeg.data(), static_cast<uint32_t>(jpeg.size())) != jpeg.size() ||
        stream.seek(0, QXIOSeekBegin) != 0) {
        state.SkipWithError("memory stream");
        return;
    }
    JpegImageReader* reader = JpegImageReader::create();
    if (!reader || reader->initialize(&stream, false) != 0) {
        state.SkipWithError("reader could not open the file");
        if (reader) reader->release();
        return;
    }
    QXISceneBuffer buffer(*reader->getPixelProps(), kSide, kSide);
    for (auto _ : state) {
        if (reader->read(QXIScene(0, 0, kSide, kSide, 1.0), buffer) != 0) {
            state.SkipWithError("read failed");
            break;
        }
        benchmark::DoNotOptimize(buffer.getBandData(0));
    }
    reader->release();
    setCounters(state, jpeg.size());
}

void BM_Reader8Bit(benchmark::State& state) {
    if (!files().ok) return state.SkipWithError("test files could not be made");
    runReader(state, files().jpeg8[state.range(0)]);
}

void BM_Reader12Bit(benchmark::State& state) {
    if (!files().ok) return state.SkipWithError("test files could not be made");
    runReader(state, files().jpeg12[state.range(0)]);
}

// libjpeg-turbo itself: memory source, one row per call, as the reader asks.
void BM_Libjpeg8Bit(benchmark::State& state) {
    if (!files().ok) return state.SkipWithError("test files could not be made");
    const Bytes& jpeg = files().jpeg8[state.range(0)];
    std::vector<uint8_t> row(size_t{kSide} * 3);
    for (auto _ : state) {
        jpeg_decompress_struct cinfo{};
        jpeg_error_mgr err{};
        cinfo.err = jpeg_std_error(&err);
        jpeg_create_decompress(&cinfo);
        jpeg_mem_src(&cinfo, jpeg.data(), static_cast<unsigned long>(jpeg.size()));
        jpeg_read_header(&cinfo, TRUE);
        jpeg_start_decompress(&cinfo);
        JSAMPROW p = row.data();
        while (cinfo.output_scanline < cinfo.output_height) jpeg_read_scanlines(&cinfo, &p, 1);
        jpeg_finish_decompress(&cinfo);
        jpeg_destroy_decompress(&cinfo);
        benchmark::DoNotOptimize(row.data());
    }
    setCounters(state, jpeg.size());
}

// The djpeg program on the same file, process start and file reading included.
void BM_Djpeg8Bit(benchmark::State& state) {
    if (!files().ok) return state.SkipWithError("test files could not be made");
    const std::string command =
        "djpeg -outfile /dev/null '" + files().jpeg8Path[state.range(0)].string() + "'";
    for (auto _ : state) {
        if (std::system(command.c_str()) != 0) {
            state.SkipWithError("djpeg failed");
            break;
        }
    }
    setCounters(state, files().jpeg8[state.range(0)].size());
}

}  // namespace

BENCHMARK(BM_Reader8Bit)->ArgName("rgb")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Libjpeg8Bit)->ArgName("rgb")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Djpeg8Bit)
    ->ArgName("rgb")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_Reader12Bit)->ArgName("rgb")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::error_code ec;
    if (!files().dir.empty()) std::filesystem::remove_all(files().dir, ec);
    return 0;
}
