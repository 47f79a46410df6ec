// TorvoBitPlaneEncoder.cpp - the forward side of the raster bit-plane coder:
// per band one pass per plane over the coded region, producing the decisions
// the decoder will ask for, in the same contexts, through the MQ encoder or as
// raw bits.
#include "support/torvo/TorvoBitPlaneEncoder.h"

#include <algorithm>
#include <cstdlib>
#include <stdexcept>

#include "support/torvo/TorvoMqEncoder.h"

namespace {

using namespace tg3bp;

class RawWriter {
public:
    void put(uint32_t bit) {
        byte_ = static_cast<uint8_t>((byte_ << 1) | (bit & 1u));
        if (++count_ == 8) flushByte();
    }
    std::vector<uint8_t> finish() {
        if (count_ > 0) {
            byte_ = static_cast<uint8_t>(byte_ << (8 - count_));
            flushByte();
        }
        return std::move(out_);
    }

private:
    void flushByte() {
        out_.push_back(byte_);
        byte_ = 0;
        count_ = 0;
    }
    std::vector<uint8_t> out_;
    uint8_t byte_ = 0;
    int count_ = 0;
};

void mark(std::vector<uint16_t>& st, size_t i, size_t stride, bool negative, bool diagonals) {
    st[i] |= kSignificant | (negative ? kNegative : 0);
    const uint16_t pos = negative ? 0 : 1;
    st[i - 1] |= kRight | (pos ? kRightPositive : 0);
    st[i + 1] |= kLeft | (pos ? kLeftPositive : 0);
    st[i - stride] |= kDown | (pos ? kDownPositive : 0);
    st[i + stride] |= kUp | (pos ? kUpPositive : 0);
    if (diagonals) {
        st[i - stride - 1] |= kDownRight;
        st[i - stride + 1] |= kDownLeft;
        st[i + stride - 1] |= kUpRight;
        st[i + stride + 1] |= kUpLeft;
    }
}

// Codes one plane through put(context, decision).
template <class Put>
void codePlane(const std::vector<int32_t>& band, uint32_t width, uint32_t bit, int x0, int x1,
               int y0, int y1, const uint8_t* zeroCoding, std::vector<uint16_t>& st,
               size_t stride, bool diagonals, Put&& put) {
    for (int y = y0; y <= y1; ++y) {
        for (int x = x0; x <= x1; ++x) {
            const int32_t v = band[size_t(y) * width + size_t(x)];
            const uint32_t mag = static_cast<uint32_t>(std::llabs(int64_t{v}));
            const uint32_t d = (mag & bit) ? 1u : 0u;
            const size_t i = size_t(y + 1) * stride + size_t(x + 1);
            const uint16_t w = st[i];
            if (w & kSignificant) {
                put(refinementContext(w), d);
                st[i] = static_cast<uint16_t>(w | kRefined);
                continue;
            }
            put(zeroCoding[w & 0xFFu], d);
            if (!d) continue;
            const uint8_t label = kLabels.sign[(w >> 4) & 0xFFu];
            const uint32_t negative = v < 0 ? 1u : 0u;
            put(label & 0x1F, negative ^ (label >> 7));
            mark(st, i, stride, negative != 0, diagonals);
        }
    }
}

}  // namespace

void TorvoCodedSubblock::refresh() {
    for (size_t i = 0; i < planes_.size(); ++i) {
        planes_[i].data = bytes_[i].empty() ? nullptr : bytes_[i].data();
        planes_[i].length = static_cast<uint32_t>(bytes_[i].size());
    }
    coding_.planes = planes_.data();
}

TorvoCodedSubblock TorvoBitPlaneEncoder::encode(const std::vector<std::vector<int32_t>>& bands,
                                                const TG3SubblockCoding& geometry,
                                                uint32_t lastPlane, const RawChoice& raw) {
    const uint32_t width = geometry.width, height = geometry.height;
    if (bands.size() != geometry.bandCount || lastPlane > 31)
        throw std::invalid_argument("bad geometry");
    TorvoCodedSubblock out;
    out.coding_ = geometry;
    out.bytes_.resize(size_t{32} * bands.size());
    out.planes_.resize(size_t{32} * bands.size());

    const int x0 = std::max(0, geometry.firstColumn);
    const int y0 = std::max(0, geometry.firstRow);
    const int x1 = std::min<int>(int(width) - 1, geometry.lastColumn);
    const int y1 = std::min<int>(int(height) - 1, geometry.lastRow);
    const uint8_t* zeroCoding = kLabels.zeroCoding[zeroCodingTableFor(geometry.subband)].data();
    const size_t stride = size_t{width} + 2;

    for (uint32_t j = 0; j < bands.size(); ++j) {
        const std::vector<int32_t>& band = bands[j];
        if (band.size() != size_t{width} * height) throw std::invalid_argument("bad band size");
        uint32_t all = 0;
        for (int y = y0; y <= y1; ++y)
            for (int x = x0; x <= x1; ++x) {
                const int32_t v = band[size_t(y) * width + size_t(x)];
                if (v == INT32_MIN) throw std::invalid_argument("magnitude 2^31");
                all |= static_cast<uint32_t>(v < 0 ? -v : v);
            }
        if (all == 0) continue;
        uint32_t p0 = 0;
        while (!(all & (1u << (31 - p0)))) ++p0;
        if (p0 > lastPlane) continue;

        std::vector<uint16_t> st(stride * (size_t{height} + 2), 0);
        TG3MQContext contexts[kContextCount];
        for (int i = 0; i < kContextCount; ++i) contexts[i].reset(initialState(i));
        for (uint32_t p = p0; p <= lastPlane; ++p) {
            const uint32_t bit = 1u << (31 - p);
            const bool isRaw = raw && raw(j, p);
            std::vector<uint8_t> bytes;
            if (isRaw) {
                RawWriter writer;
                codePlane(band, width, bit, x0, x1, y0, y1, zeroCoding, st, stride, false,
                          [&](int, uint32_t d) { writer.put(d); });
                bytes = writer.finish();
            } else {
                TorvoMqEncoder mq;
                codePlane(band, width, bit, x0, x1, y0, y1, zeroCoding, st, stride, true,
                          [&](int cx, uint32_t d) { mq.encode(contexts[cx], d); });
                bytes = mq.finish();
                if (bytes.empty()) bytes.push_back(0xFF);  // never a zero-length coded plane
            }
            out.bytes_[j * 32 + p] = std::move(bytes);
            out.planes_[j * 32 + p].kind = isRaw ? TG3PlaneKind::Raw : TG3PlaneKind::Coded;
        }
    }
    out.refresh();
    return out;
}

int32_t TorvoBitPlaneEncoder::expectedValue(int32_t v, uint32_t lastPlane, uint64_t position,
                                            bool reconstruct) {
    const uint64_t mag = static_cast<uint64_t>(std::llabs(int64_t{v}));
    const uint32_t dropped = 31 - lastPlane;  // bits below the last kept plane
    uint64_t kept = mag & ~((uint64_t{1} << dropped) - 1);
    if (kept != 0 && reconstruct && lastPlane < 31) {
        const uint64_t offset = uint64_t{1} << (31 - (lastPlane + 1));
        kept += (position & 1) ? offset : offset - 1;
    }
    return v < 0 ? static_cast<int32_t>(-static_cast<int64_t>(kept)) : static_cast<int32_t>(kept);
}
