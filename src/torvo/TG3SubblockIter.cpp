// TG3SubblockIter.cpp - the subblock and plane iterators.
#include "torvo/TG3SubblockIter.h"

#include <new>

#include "torvo/TG3ImageInfo.h"
#include "torvo/TG3PlanesetPacket.h"

TG3SubblockIter::~TG3SubblockIter() = default;

std::unique_ptr<TG3SubblockIter> TG3SubblockIter::create(uint32_t ordering) {
    switch (ordering) {
    case TG3SubblockOrderingPipe: return std::unique_ptr<TG3SubblockIter>(new (std::nothrow) PipeSubblockIter);
    case TG3SubblockOrderingSBCP:
        return std::unique_ptr<TG3SubblockIter>(new (std::nothrow) SBCPSubblockIter<0>);
    default: return nullptr;
    }
}

bool PipeSubblockIter::init(const TG3ImageInfo& info) {
    m_info = &info;
    m_ordering = OrderingPipe::create(info.subblockSize, info.levels, info.height, info.width);
    return m_ordering != nullptr && m_ordering->getTotal() == info.totalSubblocks;
}

int64_t PipeSubblockIter::first() {
    m_count = 0;
    m_key = TG3PlaneKey{0, 0, 0, 0};
    return advance(0);
}

int64_t PipeSubblockIter::advance(uint64_t n) {
    uint32_t subband = 0, row = 0, column = 0;
    if (n < m_info->totalSubblocks - m_count && m_ordering->subblockAt(m_count + n, subband, row, column)) {
        m_count += n;
        m_key.subband = static_cast<uint8_t>(subband);
        m_key.subblock = m_info->getSubblockIndex(subband, row, column);
        return m_key.subblock;
    }
    m_count = m_info->totalSubblocks;
    m_key = TG3PlaneKey::end();
    return -1;
}

template <int Variant>
bool SBCPSubblockIter<Variant>::init(const TG3ImageInfo& info) {
    m_info = &info;
    m_subbandCount = info.subbandCount;
    return info.subbands.size() >= m_subbandCount;
}

template <int Variant>
uint64_t SBCPSubblockIter<Variant>::countOf(uint32_t k) const noexcept {
    const TG3SubbandGeometry& g = m_info->subbands[k];
    return uint64_t{g.subblockRows} * g.subblockColumns;
}

template <int Variant>
int64_t SBCPSubblockIter<Variant>::enterSubband(uint32_t k) {
    while (k < m_subbandCount && countOf(k) == 0) ++k;
    if (k >= m_subbandCount) {
        m_key = TG3PlaneKey::end();
        return -1;
    }
    m_key.subband = static_cast<uint8_t>(k);
    m_key.subblock = 0;
    return 0;
}

template <int Variant>
int64_t SBCPSubblockIter<Variant>::first() {
    m_key = TG3PlaneKey{0, 0, 0, 0};
    return enterSubband(0);
}

template <int Variant>
int64_t SBCPSubblockIter<Variant>::advance(uint64_t n) {
    if (m_key.subband == TG3PlaneKey::kAnySubband) return -1;
    uint32_t k = m_key.subband;
    uint64_t index = m_key.subblock;
    // Whole subbands are stepped over at once, so a long run costs no more
    // than a short one.
    while (n > 0) {
        const uint64_t left = countOf(k) - 1 - index;
        if (n <= left) {
            index += n;
            break;
        }
        n -= left + 1;
        if (enterSubband(k + 1) < 0) return -1;
        k = m_key.subband;
        index = 0;
    }
    m_key.subblock = static_cast<uint32_t>(index);
    return static_cast<int64_t>(index);
}

template class SBCPSubblockIter<0>;

bool TG3PlaneDescIter::init(const TG3ImageInfo& info, uint32_t ordering) {
    m_bands = info.bands;
    m_iter = TG3SubblockIter::create(ordering);
    return m_iter && m_bands > 0 && m_iter->init(info);
}

void TG3PlaneDescIter::first() {
    m_iter->first();
    if (m_iter->key().subblock == TG3PlaneKey::kEndSubblock) return;
    m_iter->key().band = 0;
    m_iter->key().plane = 0;
}

bool TG3PlaneDescIter::atEnd() const noexcept {
    const TG3PlaneKey& k = m_iter->key();
    return k.subblock == TG3PlaneKey::kEndSubblock || k.band == TG3PlaneKey::kAnyBand ||
           k.subband == TG3PlaneKey::kAnySubband || k.plane == TG3PlaneKey::kAnyPlane;
}

void TG3PlaneDescIter::moveSubblocks(uint64_t n) {
    if (n == 0) return;
    if (m_iter->advance(n) < 0) m_iter->key() = TG3PlaneKey::end();
}

void TG3PlaneDescIter::next() {
    if (atEnd()) return;
    TG3PlaneKey& k = m_iter->key();
    if (++k.plane < 32) return;
    k.plane = 0;
    if (++k.band < m_bands) return;
    k.band = 0;
    moveSubblocks(1);
}

void TG3PlaneDescIter::skip(uint64_t n) {
    if (atEnd()) return;
    TG3PlaneKey& k = m_iter->key();
    const uint64_t t = uint64_t{k.plane} + n;
    const uint64_t band = uint64_t{k.band} + t / 32;
    k.plane = static_cast<uint8_t>(t % 32);
    k.band = static_cast<uint16_t>(band % m_bands);
    moveSubblocks(band / m_bands);
}
