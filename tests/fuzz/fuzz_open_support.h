// fuzz_open_support.h - what the fuzz targets of the C opens share: an
// in-memory callback stream whose duplicates live until the input is done,
// and a decode of a few small scenes at several magnifications. Included by
// one source of each fuzz program; only the public header is used.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <deque>
#include <mutex>
#include <vector>

#include "qxi/qxic.h"

namespace {

struct Source {
    const uint8_t* data;
    size_t size;
    int64_t position;
    bool open;
    bool eof;
};

// Duplicates live until the input is done; the library may make them from
// decoder threads.
std::mutex g_lock;
std::deque<Source> g_sources;

Source* newSource(const uint8_t* data, size_t size) {
    std::lock_guard<std::mutex> lock(g_lock);
    g_sources.push_back({data, size, 0, false, false});
    return &g_sources.back();
}

extern "C" {
QXStatusCode srcOpen(void* u) {
    auto* s = static_cast<Source*>(u);
    s->open = true;
    s->position = 0;
    s->eof = false;
    return 0;
}
QXStatusCode srcClose(void* u) {
    static_cast<Source*>(u)->open = false;
    return 0;
}
uint32_t srcRead(void* u, void* buffer, uint32_t count) {
    auto* s = static_cast<Source*>(u);
    const int64_t size = static_cast<int64_t>(s->size);
    const int64_t left = s->position < size ? size - s->position : 0;
    const auto n = static_cast<uint32_t>(std::min<int64_t>(left, count));
    if (n) std::memcpy(buffer, s->data + s->position, n);
    s->position += n;
    s->eof = n < count;
    return n;
}
QXStatusCode srcSeek(void* u, int64_t offset, int32_t origin) {
    auto* s = static_cast<Source*>(u);
    const int64_t base = origin == 2 ? 0 : origin == 3 ? s->position : static_cast<int64_t>(s->size);
    if (offset > INT64_MAX / 2 || offset < -(INT64_MAX / 2) || base + offset < 0) return 145011;
    s->position = base + offset;
    s->eof = false;
    return 0;
}
int64_t srcTell(void* u) { return static_cast<Source*>(u)->position; }
uint8_t srcIsEOF(void* u) { return static_cast<Source*>(u)->eof ? 1 : 0; }
uint8_t srcIsOpen(void* u) { return static_cast<Source*>(u)->open ? 1 : 0; }
void* srcDuplicate(void* u) {
    auto* s = static_cast<Source*>(u);
    return newSource(s->data, s->size);
}
}

// Images declared far larger than any seed only slow the fuzzer down (a
// decode may build tables in proportion to the declared size).
constexpr double kMaxPixels = 1 << 24;

void decodeSome(QXIImageHandle image) {
    const uint16_t bands = qxic_getNumBands(image);
    if (bands == 0 || bands > 16) return;
    if (double(qxic_getWidth(image)) * qxic_getHeight(image) > kMaxPixels) return;
    const double minMag = qxic_getMinMagnification(image);
    std::vector<std::vector<uint8_t>> planes(bands, std::vector<uint8_t>(32 * 32 * 8));
    std::vector<void*> pointers;
    for (auto& p : planes) pointers.push_back(p.data());
    for (double mag : {1.0, 0.5, minMag}) {
        uint32_t w = 0, h = 0;
        if (!(mag > 0) || qxic_getDimsAtMag(image, mag, &w, &h) != 0 || w == 0 || h == 0) continue;
        // The corner, the middle and the far corner, at most 32 x 32 each.
        const double sw = std::min<uint32_t>(w, 32), sh = std::min<uint32_t>(h, 32);
        const double xs[] = {0.0, std::floor((w - sw) / 2), w - sw};
        const double ys[] = {0.0, std::floor((h - sh) / 2), h - sh};
        for (int i = 0; i < 3; ++i) qxic_decode(image, xs[i], ys[i], sw, sh, mag, pointers.data());
    }
}

// A callback stream over the input; release it with `releaseMemoryStreams`.
QXIOStreamInf* memoryStream(const uint8_t* data, size_t size) {
    Source* first = newSource(data, size);
    return qx_ioCallbackStreamCreate(srcOpen, srcClose, srcRead, nullptr, srcSeek, srcTell, srcIsEOF,
                                     srcIsOpen, srcDuplicate, first);
}

void releaseMemoryStreams() {
    std::lock_guard<std::mutex> lock(g_lock);
    g_sources.clear();
}

}  // namespace
