// TG2Dequantizer.cpp - reconstruction points and the dither table.
#include "torvo/TG2Dequantizer.h"

#include <array>
#include <cstring>

namespace {

// A fixed table: 8192 values k / 10^6 with k uniform in [-250000, 250000]
// and their negatives, shuffled, so that the mean is exactly 0.
struct NoiseTable {
    std::array<float, 128 * 128> values;
    NoiseTable() {
        uint64_t state = 0x9E3779B97F4A7C15ull;
        auto next = [&state]() {
            state ^= state << 13;
            state ^= state >> 7;
            state ^= state << 17;
            return state;
        };
        const size_t half = values.size() / 2;
        for (size_t i = 0; i < half; ++i) {
            const int64_t k = static_cast<int64_t>(next() % 500001) - 250000;
            values[2 * i] = static_cast<float>(static_cast<double>(k) / 1e6);
            values[2 * i + 1] = -values[2 * i];
        }
        for (size_t i = values.size() - 1; i > 0; --i) {
            const size_t j = static_cast<size_t>(next() % (i + 1));
            std::swap(values[i], values[j]);
        }
    }
};

const NoiseTable& noiseTable() {
    static const NoiseTable table;
    return table;
}

constexpr float kBias = 0.44f;
constexpr int32_t kTableRange = 45;

}  // namespace

float tg2NoiseValue(uint32_t row, uint32_t column) {
    return noiseTable().values[(row % 128) * 128 + (column % 128)];
}

float TG2Dequantizer::reconstruct(int32_t q, float step) {
    if (step == 0.0f || q == 0) return 0.0f;
    const float half = static_cast<float>(step * 0.5);
    const float fq = static_cast<float>(q);
    if (q > 0) return half + step * (fq - kBias);
    return step * (fq + kBias) - half;
}

void TG2Dequantizer::dequantize(float* out, const int32_t* in, size_t count, float step) const {
    if (step == 0.0f) {
        for (size_t i = 0; i < count; ++i) out[i] = 0.0f;
    } else {
        float table[2 * kTableRange + 1];
        for (int32_t q = -kTableRange; q <= kTableRange; ++q) table[q + kTableRange] = reconstruct(q, step);
        for (size_t i = 0; i < count; ++i) {
            const int32_t q = in[i];
            out[i] = (q >= -kTableRange && q <= kTableRange) ? table[q + kTableRange] : reconstruct(q, step);
        }
    }
    if (!m_noise || m_region.isEmpty()) return;
    const size_t width = static_cast<size_t>(m_region.width());
    const size_t rows = width ? count / width : 0;
    for (size_t r = 0; r < rows; ++r) {
        const uint32_t noiseRow = m_noiseRow + static_cast<uint32_t>(m_region.y0) + static_cast<uint32_t>(r);
        float* line = out + r * width;
        for (size_t c = 0; c < width; ++c) {
            const uint32_t noiseColumn =
                m_noiseColumn + static_cast<uint32_t>(m_region.x0) + static_cast<uint32_t>(c);
            line[c] += -step * tg2NoiseValue(noiseRow, noiseColumn);
        }
    }
}
