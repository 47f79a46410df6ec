// JPEG decoding throughput on 2048 x 2048 images, grey and RGB: our 12-bit
// decoder beside libjpeg-turbo's 8-bit decode of the same picture (the 12-bit
// samples shifted down by four bits), and the JPEG image reader on both files
// (8-bit and 12-bit back ends, whole image into a scene buffer). The files are
// written by GDAL's gdal_translate at benchmark start, from PGM/PPM sources
// made here, and are decoded from memory. Counter "MP/s" is megapixels per
// second.
#include <benchmark/benchmark.h>

#include <jpeglib.h>
#include <unistd.h>

#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "filters/JpegImageReader.h"
#include "filters/jpeg12/Jpeg12Decoder.h"
#include "framework/QXIODynamicMemStream.h"
#include "framework/QXIPixel.h"
#include "framework/QXISceneBuffer.h"

namespace {

constexpr uint32_t kSide = 2048;
constexpr int kQuality = 85;

using Bytes = std::vector<uint8_t>;

// Smooth ramps with a fine texture on top, 12-bit.
uint16_t sample12(int band, uint32_t x, uint32_t y) {
    const double smooth = 2048 + 1400 * std::sin(0.004 * x + 0.9 * band) * std::cos(0.003 * y + 0.4 * band);
    const uint32_t h = (x * 2654435761u) ^ (y * 40503u + static_cast<uint32_t>(band) * 977u);
    const double texture = 160 * std::sin(0.35 * x + 0.21 * y) + 90 * std::sin(0.9 * x) * std::sin(0.6 * y + band) +
                           static_cast<double>((h >> 7) % 33) - 16;
    const double v = smooth + texture;
    return static_cast<uint16_t>(v < 0 ? 0 : (v > 4095 ? 4095 : v));
}

// Binary PGM/PPM, 16-bit big-endian when maxval exceeds 255.
void writePnm(const std::filesystem::path& path, int bands, bool twelveBit) {
    std::ofstream f(path, std::ios::binary);
    f << (bands == 1 ? "P5" : "P6") << '\n' << kSide << ' ' << kSide << '\n' << (twelveBit ? 4095 : 255) << '\n';
    std::vector<char> row(size_t{kSide} * bands * (twelveBit ? 2 : 1));
    for (uint32_t y = 0; y < kSide; ++y) {
        size_t o = 0;
        for (uint32_t x = 0; x < kSide; ++x) {
            for (int b = 0; b < bands; ++b) {
                const uint16_t v = sample12(b, x, y);
                if (twelveBit) {
                    row[o++] = static_cast<char>(v >> 8);
                    row[o++] = static_cast<char>(v & 0xFF);
                } else {
                    row[o++] = static_cast<char>(v >> 4);
                }
            }
        }
        f.write(row.data(), static_cast<std::streamsize>(row.size()));
    }
}

Bytes readAll(const std::filesystem::path& path) {
    std::ifstream f(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

struct Files {
    Bytes jpeg12[2];  // [0] grey, [1] RGB
    Bytes jpeg8[2];
    bool ok = false;
};

Bytes encode(const std::filesystem::path& dir, int bands, bool twelveBit) {
    const std::string stem = std::string(bands == 1 ? "grey" : "rgb") + (twelveBit ? "12" : "8");
    const auto src = dir / (stem + (bands == 1 ? ".pgm" : ".ppm"));
    const auto dst = dir / (stem + ".jpg");
    writePnm(src, bands, twelveBit);
    const std::string cmd = std::string("gdal_translate -q -of JPEG ") + (twelveBit ? "-ot UInt16 " : "-ot Byte ") +
                            "-co QUALITY=" + std::to_string(kQuality) + " -co INTERNAL_MASK=NO '" + src.string() +
                            "' '" + dst.string() + "'";
    if (std::system(cmd.c_str()) != 0) return {};
    return readAll(dst);
}

const Files& files() {
    static const Files f = [] {
        Files out;
        std::string tmpl = (std::filesystem::temp_directory_path() / "qxi_jpeg_bench_XXXXXX").string();
        if (!mkdtemp(tmpl.data())) return out;
        const std::filesystem::path dir(tmpl);
        for (int i = 0; i < 2; ++i) {
            out.jpeg12[i] = encode(dir, i == 0 ? 1 : 3, true);
            out.jpeg8[i] = encode(dir, i == 0 ? 1 : 3, false);
        }
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
        out.ok = true;
        for (int i = 0; i < 2; ++i) out.ok = out.ok && !out.jpeg12[i].empty() && !out.jpeg8[i].empty();
        return out;
    }();
    return f;
}

void setCounters(benchmark::State& state, size_t fileBytes) {
    state.counters["MP/s"] =
        benchmark::Counter(static_cast<double>(kSide) * kSide * 1e-6, benchmark::Counter::kIsIterationInvariantRate);
    state.counters["file_KB"] = static_cast<double>(fileBytes) / 1024.0;
}

// ---------------------------------------------------------------- ours, 12-bit
struct WholeBufferSource {
    Jpeg12Source pub;
    const Bytes* data = nullptr;
    bool given = false;
    const uint8_t eoi[2] = {0xFF, 0xD9};
};

bool fillWhole(Jpeg12Decoder& dec) {
    auto* s = static_cast<WholeBufferSource*>(dec.source()->clientData);
    if (!s->given) {
        s->given = true;
        s->pub.nextInputByte = s->data->data();
        s->pub.bytesInBuffer = s->data->size();
    } else {
        s->pub.nextInputByte = s->eoi;
        s->pub.bytesInBuffer = 2;
    }
    return true;
}

bool decode12(const Bytes& data, std::vector<uint16_t>& out) {
    WholeBufferSource src;
    src.data = &data;
    src.pub.fillInputBuffer = fillWhole;
    src.pub.resyncToRestart = jpeg12ResyncToRestart;
    src.pub.clientData = &src;
    auto dec = Jpeg12Decoder::create();
    dec->setSource(&src.pub);
    if (dec->readHeader(true) != Jpeg12Result::Ok || dec->startDecompress() != Jpeg12Result::Ok) return false;
    const size_t rowSamples = size_t{dec->imageWidth()} * dec->outputComponents();
    out.resize(rowSamples * dec->imageHeight());
    while (dec->outputScanline() < dec->imageHeight()) {
        uint16_t* row = out.data() + dec->outputScanline() * rowSamples;
        uint32_t got = 0;
        if (dec->readScanlines(&row, 1, got) != Jpeg12Result::Ok || got == 0) return false;
    }
    return true;
}

void BM_Ours12Bit(benchmark::State& state) {
    const Files& f = files();
    if (!f.ok) {
        state.SkipWithError("gdal_translate could not write the test files");
        return;
    }
    const Bytes& data = f.jpeg12[state.range(0)];
    std::vector<uint16_t> out;
    for (auto _ : state) {
        if (!decode12(data, out)) {
            state.SkipWithError("12-bit decode failed");
            return;
        }
        benchmark::DoNotOptimize(out.data());
    }
    setCounters(state, data.size());
}

// ---------------------------------------------------------------- libjpeg-turbo, 8-bit
struct ErrorJump {
    jpeg_error_mgr pub;
    std::jmp_buf jump;
};

[[noreturn]] void errorExit(j_common_ptr cinfo) { std::longjmp(reinterpret_cast<ErrorJump*>(cinfo->err)->jump, 1); }

bool decode8(const Bytes& data, std::vector<uint8_t>& out) {
    jpeg_decompress_struct cinfo;
    ErrorJump err;
    cinfo.err = jpeg_std_error(&err.pub);
    err.pub.error_exit = errorExit;
    if (setjmp(err.jump)) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, data.data(), static_cast<unsigned long>(data.size()));
    jpeg_read_header(&cinfo, TRUE);
    jpeg_start_decompress(&cinfo);
    const size_t rowSamples = size_t{cinfo.output_width} * cinfo.output_components;
    out.resize(rowSamples * cinfo.output_height);
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW row = out.data() + cinfo.output_scanline * rowSamples;
        jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return true;
}

void BM_Turbo8Bit(benchmark::State& state) {
    const Files& f = files();
    if (!f.ok) {
        state.SkipWithError("gdal_translate could not write the test files");
        return;
    }
    const Bytes& data = f.jpeg8[state.range(0)];
    std::vector<uint8_t> out;
    for (auto _ : state) {
        if (!decode8(data, out)) {
            state.SkipWithError("8-bit decode failed");
            return;
        }
        benchmark::DoNotOptimize(out.data());
    }
    setCounters(state, data.size());
}

// ---------------------------------------------------------------- the image reader
struct ReaderDeleter {
    void operator()(JpegImageReader* reader) const { reader->release(); }
};

// Range 0: 0 grey, 1 RGB; range 1: 8 or 12 bits.
void BM_Reader(benchmark::State& state) {
    const Files& f = files();
    if (!f.ok) {
        state.SkipWithError("gdal_translate could not write the test files");
        return;
    }
    const Bytes& data = state.range(1) == 8 ? f.jpeg8[state.range(0)] : f.jpeg12[state.range(0)];
    QXIODynamicMemStream stream;
    if (stream.initialize(static_cast<uint32_t>(data.size()), 1.5f) != 0 || stream.open() != 0 ||
        stream.write(data.data(), static_cast<uint32_t>(data.size())) != data.size() ||
        stream.seek(0, QXIOSeekBegin) != 0) {
        state.SkipWithError("memory stream failed");
        return;
    }
    std::unique_ptr<JpegImageReader, ReaderDeleter> reader(JpegImageReader::create());
    if (!reader || reader->initialize(&stream, false) != 0) {
        state.SkipWithError("reader initialisation failed");
        return;
    }
    QXISceneBuffer buffer(*reader->getPixelProps(), kSide, kSide);
    // Each whole-image read starts above the current row, so decodes from the start.
    for (auto _ : state) {
        if (reader->read(QXIScene(0, 0, kSide, kSide, 1.0), buffer) != 0) {
            state.SkipWithError("reader failed");
            return;
        }
        benchmark::ClobberMemory();
    }
    setCounters(state, data.size());
}

// Argument: 0 grey, 1 RGB.
BENCHMARK(BM_Ours12Bit)->ArgName("rgb")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Turbo8Bit)->ArgName("rgb")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Reader)->ArgNames({"rgb", "bits"})->ArgsProduct({{0, 1}, {8, 12}})->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
