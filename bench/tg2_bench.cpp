// tg2_bench.cpp - decoding speed of a 2048 x 2048 generation-2 image at full
// size (megapixels per second), gray and RGB, with the reader's usual strip
// height of 64 rows. The image is made once by the test encoder.
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <vector>

#include "support/torvo/TG2Encoder.h"
#include "framework/QXIODynamicMemStream.h"
#include "framework/QXIOStreamUtils.h"
#include "framework/QXIScene.h"
#include "framework/QXISceneBuffer.h"
#include "torvo/TG2ImageReader.h"

namespace {

constexpr uint32_t kSize = 2048;

const std::vector<uint8_t>& encodedImage(uint16_t bands) {
    static std::vector<uint8_t> files[4];
    std::vector<uint8_t>& bytes = files[bands];
    if (bytes.empty()) {
        qxtest::torvo::Image img(kSize, kSize, bands, QXI_DATATYPE_UINT8);
        for (uint16_t b = 0; b < bands; ++b)
            for (uint32_t y = 0; y < kSize; ++y)
                for (uint32_t x = 0; x < kSize; ++x)
                    img.at(b, x, y) = 128.0 + 60.0 * std::sin(x / 37.0 + b) * std::cos(y / 23.0) +
                                      ((x * 7 + y * 13 + b) % 17);
        qxtest::torvo::TG2EncodeOptions o;
        o.levels = 5;
        o.step = 2.0f;
        o.blockWidth = 64;
        o.blockHeight = 64;
        o.tileSize = 512;
        qxtest::torvo::encodeTG2(img, o, bytes);
    }
    return bytes;
}

void decodeFullSize(benchmark::State& state) {
    const uint16_t bands = static_cast<uint16_t>(state.range(0));
    const std::vector<uint8_t>& bytes = encodedImage(bands);
    std::unique_ptr<QXIODynamicMemStream> stream(createDynamicMemStream());
    stream->write(bytes.data(), static_cast<uint32_t>(bytes.size()));
    stream->seek(0, QXIOSeekBegin);
    TG2ImageReader* reader = TG2ImageReader::create();
    if (reader->initialize(nullptr, stream.get(), false, nullptr, 1, 3) != 0) {
        state.SkipWithError("open failed");
        reader->release();
        return;
    }
    reader->setStripHeight(64);
    QXISceneBuffer buffer(*reader->getPixelProps(), kSize, kSize);
    for (auto _ : state) {
        if (reader->read(QXIScene(0, 0, kSize, kSize, 1.0), buffer) != 0) state.SkipWithError("decode failed");
        benchmark::DoNotOptimize(buffer.getBandData(0));
    }
    state.counters["MP/s"] = benchmark::Counter(double(kSize) * kSize / 1e6, benchmark::Counter::kIsIterationInvariantRate);
    reader->release();
}

}  // namespace

BENCHMARK(decodeFullSize)->Arg(1)->Arg(3)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
