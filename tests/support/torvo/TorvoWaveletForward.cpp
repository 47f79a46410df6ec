// TorvoWaveletForward.cpp - whole-image 5/3 lifting with symmetric edges,
// the residual pyramid and the reference decode.
#include "support/torvo/TorvoWaveletForward.h"

#include <stdexcept>

namespace qxtest::torvo {

namespace {

int64_t floorDiv(int64_t a, int64_t b) {
    int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
    return q;
}

// Mirror about the edge sample: -1 reads 1, n reads n - 2.
size_t mirror(int64_t i, int64_t n) {
    if (i < 0) i = -i;
    if (i >= n) i = 2 * (n - 1) - i;
    return static_cast<size_t>(i);
}

// 1-D lifting over n samples at x[0], x[step], ...
void analyse(int32_t* x, int64_t n, size_t step) {
    if (n < 2) return;
    auto at = [&](int64_t i) -> int32_t& { return x[mirror(i, n) * step]; };
    for (int64_t i = 1; i < n; i += 2) at(i) -= wRoundHalf(int64_t{at(i - 1)} + at(i + 1));
    for (int64_t i = 0; i < n; i += 2) at(i) += wRoundQuarter(int64_t{at(i - 1)} + at(i + 1));
}

void synthesise(int32_t* x, int64_t n, size_t step) {
    if (n < 2) return;
    auto at = [&](int64_t i) -> int32_t& { return x[mirror(i, n) * step]; };
    for (int64_t i = 0; i < n; i += 2) at(i) -= wRoundQuarter(int64_t{at(i - 1)} + at(i + 1));
    for (int64_t i = 1; i < n; i += 2) at(i) += wRoundHalf(int64_t{at(i - 1)} + at(i + 1));
}

uint32_t ceilHalf(uint32_t v) { return v / 2 + (v & 1); }

WPlane add(const WPlane& a, const WPlane& b) {
    if (a.width != b.width || a.height != b.height) throw std::logic_error("plane sizes differ");
    WPlane out = a;
    for (size_t i = 0; i < out.v.size(); ++i) out.v[i] += b.v[i];
    return out;
}

WPlane subtract(const WPlane& a, const WPlane& b) {
    if (a.width != b.width || a.height != b.height) throw std::logic_error("plane sizes differ");
    WPlane out = a;
    for (size_t i = 0; i < out.v.size(); ++i) out.v[i] -= b.v[i];
    return out;
}

WPlane box(const WPlane& in) {
    WPlane out(ceilHalf(in.width), ceilHalf(in.height));
    for (uint32_t y = 0; y < out.height; ++y)
        for (uint32_t x = 0; x < out.width; ++x) {
            int64_t sum = 0, count = 0;
            for (uint32_t dy = 0; dy < 2; ++dy)
                for (uint32_t dx = 0; dx < 2; ++dx)
                    if (2 * x + dx < in.width && 2 * y + dy < in.height) {
                        sum += in.at(2 * x + dx, 2 * y + dy);
                        ++count;
                    }
            out.at(x, y) = static_cast<int32_t>(floorDiv(sum, count));
        }
    return out;
}

std::vector<WPlane> identity(uint32_t, const std::vector<WPlane>& bands) { return bands; }

}  // namespace

int32_t wRoundQuarter(int64_t b) {
    const int64_t q = floorDiv(b, 4);
    const int64_t rem = b - 4 * q;
    if (rem < 2) return static_cast<int32_t>(q);
    if (rem > 2) return static_cast<int32_t>(q + 1);
    return static_cast<int32_t>(q + (q & 1));
}

int32_t wRoundHalf(int64_t b) {
    const int64_t q = floorDiv(b, 2);
    if (b - 2 * q == 0) return static_cast<int32_t>(q);
    return static_cast<int32_t>(q + (q & 1));
}

void waveletForward(const WPlane& image, WPlane& ll, WPlane& hl, WPlane& lh, WPlane& hh) {
    const uint32_t w = image.width, h = image.height;
    WPlane g = image;
    for (uint32_t y = 0; y < h; ++y) analyse(&g.v[size_t{y} * w], w, 1);
    for (uint32_t x = 0; x < w; ++x) analyse(&g.v[x], h, w);
    ll = WPlane(ceilHalf(w), ceilHalf(h));
    hl = WPlane(w / 2, ceilHalf(h));
    lh = WPlane(ceilHalf(w), h / 2);
    hh = WPlane(w / 2, h / 2);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            const int32_t v = g.at(x, y);
            if (y % 2 == 0)
                (x % 2 == 0 ? ll : hl).at(x / 2, y / 2) = v;
            else
                (x % 2 == 0 ? lh : hh).at(x / 2, y / 2) = v;
        }
}

WPlane waveletInverse(const WPlane& ll, const WPlane& hl, const WPlane& lh, const WPlane& hh,
                      uint32_t w, uint32_t h) {
    if (ll.width != ceilHalf(w) || ll.height != ceilHalf(h) || hl.width != w / 2 ||
        lh.height != h / 2)
        throw std::logic_error("subband sizes do not fit the level");
    WPlane g(w, h);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            if (y % 2 == 0)
                g.at(x, y) = (x % 2 == 0 ? ll : hl).at(x / 2, y / 2);
            else
                g.at(x, y) = (x % 2 == 0 ? lh : hh).at(x / 2, y / 2);
        }
    for (uint32_t x = 0; x < w; ++x) synthesise(&g.v[x], h, w);
    for (uint32_t y = 0; y < h; ++y) synthesise(&g.v[size_t{y} * w], w, 1);
    return g;
}

void waveletPyramid(const std::vector<WPlane>& image, uint8_t levels, CoarseImage coarse,
                    const SubbandRoundTrip& roundTripIn, Subbands& out, Subbands& decoded) {
    const SubbandRoundTrip roundTrip = roundTripIn ? roundTripIn : SubbandRoundTrip(identity);
    const size_t bands = image.size();
    out.assign(4 * size_t{levels} + 1, std::vector<WPlane>(bands));
    decoded.assign(out.size(), std::vector<WPlane>(bands));
    // lowPass[m]: the low-pass band that level m's synthesis needs.
    std::vector<std::vector<WPlane>> lowPass(size_t{levels} + 1, std::vector<WPlane>(bands));
    std::vector<WPlane> a = image;
    for (uint32_t k = 1; k <= levels; ++k) {
        const uint32_t m = levels - k + 1;
        for (size_t b = 0; b < bands; ++b) {
            WPlane ll;
            waveletForward(a[b], ll, out[4 * m - 2][b], out[4 * m - 1][b], out[4 * m][b]);
            WPlane next = coarse == CoarseImage::Box ? box(a[b]) : ll;
            lowPass[m][b] = std::move(ll);
            a[b] = std::move(next);
        }
    }
    out[0] = a;
    decoded[0] = roundTrip(0, out[0]);
    std::vector<WPlane> x = decoded[0];
    for (uint32_t m = 1; m <= levels; ++m) {
        std::vector<WPlane> lowIn(bands);
        for (size_t b = 0; b < bands; ++b) out[4 * m - 3][b] = subtract(lowPass[m][b], x[b]);
        for (uint32_t k = 4 * m - 3; k <= 4 * m; ++k) decoded[k] = roundTrip(k, out[k]);
        const uint32_t outW = lowPass[m][0].width + out[4 * m - 2][0].width;
        const uint32_t outH = lowPass[m][0].height + out[4 * m - 1][0].height;
        for (size_t b = 0; b < bands; ++b) {
            lowIn[b] = add(x[b], decoded[4 * m - 3][b]);
            x[b] = waveletInverse(lowIn[b], decoded[4 * m - 2][b], decoded[4 * m - 1][b],
                                  decoded[4 * m][b], outW, outH);
        }
    }
}

std::vector<WPlane> referenceDecode(const Subbands& decoded, uint32_t width, uint32_t height,
                                    uint8_t levels, int32_t c) {
    if (c > levels) throw std::logic_error("level above the pyramid");
    std::vector<WPlane> x = decoded[0];
    const size_t bands = x.size();
    for (uint32_t m = 1; m <= levels; ++m) {
        const uint32_t level = levels - m;  // the level this synthesis makes
        std::vector<WPlane> low(bands);
        for (size_t b = 0; b < bands; ++b) low[b] = add(x[b], decoded[4 * m - 3][b]);
        if (c >= 0 && static_cast<uint32_t>(c) == level + 1) return low;
        uint32_t w = width, h = height;
        for (uint32_t i = 0; i < level; ++i) w = ceilHalf(w), h = ceilHalf(h);
        for (size_t b = 0; b < bands; ++b)
            x[b] = waveletInverse(low[b], decoded[4 * m - 2][b], decoded[4 * m - 1][b],
                                  decoded[4 * m][b], w, h);
    }
    for (int32_t zoom = c; zoom < 0; ++zoom)
        for (size_t b = 0; b < bands; ++b) {
            const uint32_t w = x[b].width * 2, h = x[b].height * 2;
            x[b] = waveletInverse(x[b], WPlane(w / 2, x[b].height), WPlane(x[b].width, h / 2),
                                  WPlane(w / 2, h / 2), w, h);
        }
    return x;
}

}  // namespace qxtest::torvo
