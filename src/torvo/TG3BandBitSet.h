// TG3BandBitSet.h - the set of bands a decode selects: one bit per band and
// the count of bits set.
#pragma once

#include <cstdint>
#include <memory>

class TG3BandBitSet {
public:
    TG3BandBitSet() = default;
    // Sized to n bands, all set; throws QXUtilException(8) when it cannot.
    explicit TG3BandBitSet(uint16_t n) { resize(n); }
    TG3BandBitSet(const TG3BandBitSet& other);
    TG3BandBitSet& operator=(const TG3BandBitSet& other);
    ~TG3BandBitSet() = default;

    // Takes size n with every bit set; throws QXUtilException(8).
    void resize(uint16_t n);
    void setAll() noexcept;
    void clearAll() noexcept;
    // Bits beyond the size are ignored.
    void set(uint16_t band) noexcept;
    bool isSet(uint16_t band) const noexcept {
        return band < m_size && (m_bits[band >> 3] >> (band & 7)) & 1u;
    }
    // Frees the array; the set becomes empty.
    void release() noexcept;

    uint16_t size() const noexcept { return m_size; }
    uint16_t count() const noexcept { return m_count; }

private:
    uint32_t byteCount() const noexcept { return (uint32_t{m_size} + 7) / 8; }

    uint16_t m_size = 0;
    uint16_t m_count = 0;
    std::unique_ptr<uint8_t[]> m_bits;
};
