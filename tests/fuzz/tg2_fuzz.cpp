// tg2_fuzz.cpp - libFuzzer target over the generation-2 reader: the input is
// a generation-2 file read from memory; it is opened, then decoded at every
// magnification it offers (whole image when small, and a window with short
// strips), so header, tile records, band headers, Huffman tables, blocks,
// the strip pipeline and the output conversion all see the damage.
// Not part of the CMake build; build the library with clang and the fuzzer
// instrumentation, then the target, for example:
//   cmake -S . -B build-fuzz -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
//     -DCMAKE_CXX_FLAGS="-fsanitize=fuzzer-no-link,address,undefined" \
//     -DQXI_BUILD_TESTS=OFF -DQXI_BUILD_BENCH=OFF
//   cmake --build build-fuzz --target qxi_static -j4
//   clang++ -std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -Isrc tests/fuzz/tg2_fuzz.cpp \
//     build-fuzz/src/libqxi_static.a $(pkg-config --libs gdal tbb) -ljpeg -lgeotiff -o tg2_fuzz
//   ./tg2_fuzz -max_total_time=60 corpus/
#include <cstddef>
#include <cstdint>
#include <memory>

#include "framework/QXIODynamicMemStream.h"
#include "framework/QXIOStreamUtils.h"
#include "framework/QXIScene.h"
#include "framework/QXISceneBuffer.h"
#include "framework/QXMagnification.h"
#include "torvo/TG2ImageReader.h"

namespace {

void decode(TG2ImageReader& reader, double mag, uint32_t x, uint32_t y, uint32_t w, uint32_t h, int32_t strip) {
    if (w == 0 || h == 0) return;
    reader.setStripHeight(strip);
    QXISceneBuffer buffer(*reader.getPixelProps(), w, h);
    (void)reader.read(QXIScene(x, y, w, h, mag), buffer);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 20)) return 0;
    std::unique_ptr<QXIODynamicMemStream> stream(createDynamicMemStream());
    if (!stream) return 0;
    if (size && stream->write(data, static_cast<uint32_t>(size)) != size) return 0;
    stream->seek(0, QXIOSeekBegin);
    TG2ImageReader* reader = TG2ImageReader::create();
    if (!reader) return 0;
    try {
        if (reader->initialize(nullptr, stream.get(), false, nullptr, 1, 3) == 0) {
            for (int32_t level = reader->getNumLevels(); level >= -1; --level) {
                const double mag = levelToMag(level);
                uint32_t w = 0, h = 0;
                if (reader->getDimsAtMag(mag, w, h) != 0) continue;
                // Sizes come from the input; the buffers here are the caller's.
                if (uint64_t{w} * h <= (1u << 16)) decode(*reader, mag, 0, 0, w, h, 16);
                const uint32_t ww = w < 64 ? w : 64, wh = h < 64 ? h : 64;
                decode(*reader, mag, w - ww, h / 2 < h - wh ? h / 2 : h - wh, ww, wh, 3);
            }
        }
    } catch (...) {
        // The scene buffer throws only when it cannot allocate.
    }
    reader->release();
    return 0;
}
