// TG3BandBitSet.cpp - the band selection bit set.
#include "torvo/TG3BandBitSet.h"

#include <cstring>
#include <new>

#include "framework/QXStatusCode.h"

TG3BandBitSet::TG3BandBitSet(const TG3BandBitSet& other) { *this = other; }

TG3BandBitSet& TG3BandBitSet::operator=(const TG3BandBitSet& other) {
    if (this == &other) return *this;
    std::unique_ptr<uint8_t[]> bits;
    if (other.m_size > 0) {
        bits.reset(new (std::nothrow) uint8_t[other.byteCount()]);
        if (!bits) throw QXUtilException(qxs::kOutOfMemory);
        std::memcpy(bits.get(), other.m_bits.get(), other.byteCount());
    }
    m_bits = std::move(bits);
    m_size = other.m_size;
    m_count = other.m_count;
    return *this;
}

void TG3BandBitSet::resize(uint16_t n) {
    release();
    if (n == 0) return;
    m_bits.reset(new (std::nothrow) uint8_t[(uint32_t{n} + 7) / 8]);
    if (!m_bits) throw QXUtilException(qxs::kOutOfMemory);
    m_size = n;
    setAll();
}

void TG3BandBitSet::setAll() noexcept {
    if (m_size == 0) return;
    std::memset(m_bits.get(), 0xFF, byteCount());
    if (m_size % 8 != 0) m_bits[byteCount() - 1] = static_cast<uint8_t>((1u << (m_size % 8)) - 1);
    m_count = m_size;
}

void TG3BandBitSet::clearAll() noexcept {
    if (m_size > 0) std::memset(m_bits.get(), 0, byteCount());
    m_count = 0;
}

void TG3BandBitSet::set(uint16_t band) noexcept {
    if (band >= m_size || isSet(band)) return;
    m_bits[band >> 3] = static_cast<uint8_t>(m_bits[band >> 3] | (1u << (band & 7)));
    ++m_count;
}

void TG3BandBitSet::release() noexcept {
    m_bits.reset();
    m_size = 0;
    m_count = 0;
}
