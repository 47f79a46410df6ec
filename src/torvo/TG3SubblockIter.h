// TG3SubblockIter.h - walking a plane set's subblocks, and within them their
// planes, in stored order. A position is a TG3PlaneKey; the iterators for the
// pipe order and for the subband-by-subband order (SBCP) give the subblocks,
// and TG3PlaneDescIter steps plane by plane or skips runs of planes.
#pragma once

#include <cstdint>
#include <memory>

#include "torvo/TG3Ordering.h"

class TG3ImageInfo;

struct TG3PlaneKey {
    static constexpr uint32_t kEndSubblock = 0xFFFFFFFFu;
    static constexpr uint16_t kAnyBand = 0xFFFF;
    static constexpr uint8_t kAnySubband = 255;
    static constexpr uint8_t kAnyPlane = 255;

    uint32_t subblock = kEndSubblock;
    uint16_t band = kAnyBand;
    uint8_t subband = kAnySubband;
    uint8_t plane = kAnyPlane;

    static TG3PlaneKey end() noexcept { return TG3PlaneKey{}; }
    // Lookup key for a subblock: any band, any plane.
    static TG3PlaneKey lookup(uint8_t subband, uint32_t subblock) noexcept {
        return TG3PlaneKey{subblock, kAnyBand, subband, kAnyPlane};
    }
    // Plane number within the subblock (32 per band).
    uint64_t planeIndex() const noexcept { return uint64_t{band} * 32 + plane; }
};

class TG3SubblockIter {
public:
    TG3SubblockIter() = default;
    TG3SubblockIter(const TG3SubblockIter&) = delete;
    TG3SubblockIter& operator=(const TG3SubblockIter&) = delete;
    virtual ~TG3SubblockIter();

    // Iterator for a plane set's ordering; null for another ordering or when
    // memory is short.
    static std::unique_ptr<TG3SubblockIter> create(uint32_t ordering);

    virtual bool init(const TG3ImageInfo& info) = 0;
    // Moves to the first subblock and answers its index.
    virtual int64_t first() = 0;
    // Moves n subblocks on; the new index, or -1 past the last subblock.
    virtual int64_t advance(uint64_t n) = 0;

    const TG3PlaneKey& key() const noexcept { return m_key; }
    TG3PlaneKey& key() noexcept { return m_key; }

protected:
    TG3PlaneKey m_key;
};

class PipeSubblockIter final : public TG3SubblockIter {
public:
    bool init(const TG3ImageInfo& info) override;
    int64_t first() override;
    int64_t advance(uint64_t n) override;

private:
    const TG3ImageInfo* m_info = nullptr;
    uint64_t m_count = 0;
    std::unique_ptr<OrderingPipe> m_ordering;
};

// Subbands in index order, each subblock by subblock; subbands without
// subblocks are passed over.
template <int Variant>
class SBCPSubblockIter final : public TG3SubblockIter {
public:
    bool init(const TG3ImageInfo& info) override;
    int64_t first() override;
    int64_t advance(uint64_t n) override;

private:
    // Moves to index 0 of the first subband from k on that has subblocks.
    int64_t enterSubband(uint32_t k);
    uint64_t countOf(uint32_t k) const noexcept;

    const TG3ImageInfo* m_info = nullptr;
    uint32_t m_subbandCount = 0;
};

extern template class SBCPSubblockIter<0>;

// Steps through every plane of every subblock in stored order.
class TG3PlaneDescIter {
public:
    // False when the ordering has no iterator or it cannot be set up.
    bool init(const TG3ImageInfo& info, uint32_t ordering);
    void first();
    void next();
    void skip(uint64_t n);
    bool atEnd() const noexcept;
    const TG3PlaneKey& key() const noexcept { return m_iter->key(); }

private:
    void moveSubblocks(uint64_t n);

    std::unique_ptr<TG3SubblockIter> m_iter;
    uint16_t m_bands = 0;
};
