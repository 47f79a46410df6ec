// TG3Ordering.h - the mapping between a subblock's stored position in a
// plane set and its (subband, row, column). OrderingPipe is the pipe order:
// full subblock rows interleaved across levels by the coefficient row each
// reaches, then the last, shorter row of every subband whose height is not a
// multiple of the subblock size.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

class Ordering {
public:
    Ordering(uint16_t subblockSize, uint8_t levels, uint32_t height, uint32_t width) noexcept
        : m_subblockSize(subblockSize), m_levels(levels), m_height(height), m_width(width) {}
    Ordering(const Ordering&) = delete;
    Ordering& operator=(const Ordering&) = delete;
    virtual ~Ordering();

    // Stored position of an existing subblock.
    virtual uint64_t indexOf(uint32_t subband, uint32_t row, uint32_t column) const = 0;
    // The subblock at stored position n; false when n is not below the total.
    // Consecutive positions are answered without a search.
    virtual bool subblockAt(uint64_t n, uint32_t& subband, uint32_t& row, uint32_t& column) = 0;

protected:
    uint16_t m_subblockSize;
    uint8_t m_levels;
    uint32_t m_height;
    uint32_t m_width;
};

class OrderingPipe final : public Ordering {
public:
    // Null when memory is short, the geometry is impossible (size 0, more
    // than 62 levels), or the order does not tile the subblocks exactly.
    static std::unique_ptr<OrderingPipe> create(uint16_t subblockSize, uint8_t levels,
                                                uint32_t height, uint32_t width);

    uint64_t indexOf(uint32_t subband, uint32_t row, uint32_t column) const override;
    bool subblockAt(uint64_t n, uint32_t& subband, uint32_t& row, uint32_t& column) override;

    uint64_t getTotal() const noexcept { return m_total; }
    uint32_t getSubbandCount() const noexcept { return static_cast<uint32_t>(m_bands.size()); }
    uint64_t getColumns(uint32_t subband) const noexcept { return m_bands[subband].cols; }
    uint64_t getRows(uint32_t subband) const noexcept { return m_bands[subband].rows; }

private:
    struct Band {
        uint64_t width = 0;
        uint64_t height = 0;
        uint64_t cols = 0;
        uint64_t rows = 0;
        uint64_t fullRows = 0;
    };
    // One contiguous run of positions: row `row` of subbands first..last,
    // each left to right.
    struct Segment {
        uint64_t start = 0;
        uint64_t size = 0;
        uint32_t row = 0;
        uint8_t first = 0;
        uint8_t last = 0;
    };

    OrderingPipe(uint16_t subblockSize, uint8_t levels, uint32_t height, uint32_t width) noexcept
        : Ordering(subblockSize, levels, height, width) {}

    bool build();
    bool buildSegments();
    uint32_t slot(uint32_t level, uint32_t t) const noexcept { return 4 * (level - 1) + t; }
    bool locateFull(uint64_t n, uint32_t& subband, uint32_t& row, uint32_t& column);
    void locatePartial(uint64_t n, uint32_t& subband, uint32_t& row, uint32_t& column);

    std::vector<Band> m_bands;
    std::vector<uint64_t> m_rowSize;        // by level, 1..L
    std::vector<uint64_t> m_partialBefore;  // by subband, 0..4L+1
    uint64_t m_full = 0;
    uint64_t m_total = 0;
    std::vector<Segment> m_segments;  // by start
    size_t m_cursor = 0;
    size_t m_partialCursor = 0;
};
