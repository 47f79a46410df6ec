// jpeg12_fuzz.cpp - libFuzzer target over the 12-bit JPEG decoder: header,
// start, a bounded number of scanlines, then an abort and a second pass, all
// through a source that behaves like the image reader's (EOI at end of data).
// Not part of the CMake build; build and run with clang, for example:
//   clang++ -std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -Isrc \
//     tests/fuzz/jpeg12_fuzz.cpp src/filters/jpeg12/*.cpp -o jpeg12_fuzz
//   ./jpeg12_fuzz -max_total_time=60 corpus/
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "filters/jpeg12/Jpeg12Decoder.h"

namespace {

struct FuzzSource {
    Jpeg12Source pub;
    const uint8_t* data;
    size_t size;
    size_t pos = 0;
    const uint8_t eoi[2] = {0xFF, 0xD9};
};

bool fill(Jpeg12Decoder& dec) {
    auto* s = static_cast<FuzzSource*>(dec.source()->clientData);
    if (s->pos >= s->size) {
        if (s->pos == 0 && s->size == 0) {
            dec.failFromSource(Jpeg12Decoder::kMsgInputEmpty);
            return false;
        }
        dec.warnFromSource(Jpeg12Decoder::kMsgPrematureEnd);
        s->pub.nextInputByte = s->eoi;
        s->pub.bytesInBuffer = 2;
        return true;
    }
    const size_t n = std::min<size_t>(512, s->size - s->pos);
    s->pub.nextInputByte = s->data + s->pos;
    s->pub.bytesInBuffer = n;
    s->pos += n;
    return true;
}

void skip(Jpeg12Decoder& dec, long count) {
    auto* s = static_cast<FuzzSource*>(dec.source()->clientData);
    if (static_cast<size_t>(count) > s->pub.bytesInBuffer) {
        s->pos += static_cast<size_t>(count) - s->pub.bytesInBuffer;
        s->pub.bytesInBuffer = 0;
        fill(dec);
    } else {
        s->pub.nextInputByte += count;
        s->pub.bytesInBuffer -= static_cast<size_t>(count);
    }
}

void decodeOnce(Jpeg12Decoder& dec, uint32_t maxRows) {
    if (dec.readHeader(true) != Jpeg12Result::Ok) return;
    if (dec.startDecompress() != Jpeg12Result::Ok) return;
    std::vector<uint16_t> row(size_t{dec.imageWidth()} * static_cast<size_t>(dec.outputComponents()));
    uint16_t* p = row.data();
    for (uint32_t y = 0; y < maxRows && y < dec.imageHeight(); ++y) {
        uint32_t got = 0;
        if (dec.readScanlines(&p, 1, got) != Jpeg12Result::Ok || got == 0) return;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto dec = Jpeg12Decoder::create();
    if (!dec) return 0;
    dec->setMaxMemory(uint64_t{64} << 20);
    FuzzSource src{};
    src.data = data;
    src.size = size;
    src.pub.initSource = [](Jpeg12Decoder& d) { static_cast<FuzzSource*>(d.source()->clientData)->pos = 0; };
    src.pub.fillInputBuffer = fill;
    src.pub.skipInputData = skip;
    src.pub.resyncToRestart = jpeg12ResyncToRestart;
    src.pub.clientData = &src;
    dec->setSource(&src.pub);
    decodeOnce(*dec, 256);
    dec->abortDecompress();
    src.pub.bytesInBuffer = 0;
    src.pub.nextInputByte = nullptr;
    decodeOnce(*dec, 16);
    return 0;
}
