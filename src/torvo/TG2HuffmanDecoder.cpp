// TG2HuffmanDecoder.cpp - building the decode tree and decoding one block.
#include "torvo/TG2HuffmanDecoder.h"

#include "framework/QXStatusCode.h"

namespace {

[[noreturn]] void fail(QXStatusCode code) { throw QXUtilException(code); }

// The bit reader over a block's bytes. The symbol walk always skips the byte
// after a 0xFF; raw escapes skip it only when it is a stuffed 0x00 and stay
// on the 0xFF of a marker. Past the end the bytes read as a marker.
class BitReader {
public:
    BitReader(const uint8_t* data, size_t size, size_t offset, int bit)
        : m_data(data), m_size(size), m_offset(offset), m_bit(bit) {}

    int symbolBit() {
        if (m_offset >= m_size) fail(qxs::kTG2DecodeError);
        const uint8_t byte = m_data[m_offset];
        const int v = (byte >> m_bit) & 1;
        if (m_bit-- == 0) {
            m_bit = 7;
            m_offset += byte == 0xFF ? 2 : 1;
        }
        return v;
    }

    uint32_t rawBits(int count) {
        uint32_t v = 0;
        for (int i = 0; i < count; ++i) {
            const uint8_t byte = m_offset < m_size ? m_data[m_offset] : 0xFF;
            v = (v << 1) | ((byte >> m_bit) & 1u);
            if (m_bit-- == 0) {
                m_bit = 7;
                if (byte != 0xFF)
                    ++m_offset;
                else if (m_offset + 1 < m_size && m_data[m_offset + 1] == 0x00)
                    m_offset += 2;
            }
        }
        return v;
    }

    size_t offset() const { return m_offset; }
    int bit() const { return m_bit; }
    uint8_t byte() const { return m_offset < m_size ? m_data[m_offset] : 0xFF; }

private:
    const uint8_t* m_data;
    size_t m_size;
    size_t m_offset;
    int m_bit;
};

}  // namespace

void TG2HuffmanDecoder::build(const uint8_t counts[16], const std::vector<uint8_t>& symbols) {
    // A table is checked before anything is built: a valid prefix code (no
    // length overflows its bits), no more than 256 codes, a symbol per code.
    size_t total = 0;
    uint32_t code = 0;
    for (int l = 1; l <= 16; ++l) {
        code += counts[l - 1];
        if (code > (1u << l)) fail(qxs::kTG2DecodeError);
        code <<= 1;
        total += counts[l - 1];
    }
    if (total > 256 || total > symbols.size()) fail(qxs::kTG2DecodeError);

    for (auto& row : m_tree)
        for (uint16_t& cell : row) cell = kEmpty;
    uint32_t nextNode = 1;
    size_t s = 0;
    code = 0;
    for (int l = 1; l <= 16; ++l) {
        for (int i = 0; i < counts[l - 1]; ++i, ++s, ++code) {
            uint32_t node = 0;
            for (int b = l - 1; b > 0; --b) {
                uint16_t& cell = m_tree[(code >> b) & 1][node];
                if (cell == kEmpty) {
                    if (nextNode >= 256) fail(qxs::kTG2DecodeError);
                    cell = static_cast<uint16_t>(nextNode++);
                } else if (cell >= 256) {
                    fail(qxs::kTG2DecodeError);  // a code inside another
                }
                node = cell;
            }
            uint16_t& leaf = m_tree[code & 1][node];
            if (leaf != kEmpty) fail(qxs::kTG2DecodeError);
            leaf = static_cast<uint16_t>(256 + symbols[s]);
        }
        code <<= 1;
    }
}

bool TG2HuffmanDecoder::decode(const uint8_t* data, size_t size, int32_t* buffer,
                               const TG2Rect& block, const TG2Rect& region,
                               const TG2BlockState* resume, TG2BlockState& out) const {
    const uint64_t bw = static_cast<uint64_t>(block.width());
    const uint64_t rx0 = static_cast<uint64_t>(region.x0 - block.x0);
    const uint64_t rx1 = static_cast<uint64_t>(region.x1 - block.x0);
    const uint64_t ry0 = static_cast<uint64_t>(region.y0 - block.y0);
    const uint64_t ry1 = static_cast<uint64_t>(region.y1 - block.y0);
    const uint64_t rw = rx1 - rx0 + 1;
    const uint64_t lastNeeded = ry1 * bw + rx1;
    const uint64_t blockLast = static_cast<uint64_t>(block.height()) * bw - 1;

    size_t offset = 2;
    int bit = 7;
    uint64_t pos = 0;
    if (resume) {
        if (resume->bit > 7) fail(qxs::kTG2DecodeError);
        offset = resume->byteOffset;
        bit = resume->bit;
        pos = resume->position;
    } else {
        if (size < 2 || data[0] != 0xFF || data[1] != 0xA3) fail(qxs::kTG2BadBlockStart);
        // A marker right after the block's own holds no coefficients. A
        // missing byte counts as a marker. A leading 0xFF 0x00 is a stuffed
        // data byte like any other: decoding starts on the 0xFF and the walk
        // skips the 0x00.
        if (size < 3) return false;
        if (data[2] == 0xFF && (size < 4 || data[3] != 0x00)) return false;
    }

    BitReader in(data, size, offset, bit);
    while (pos <= lastNeeded) {
        uint32_t node = 0;
        uint16_t cell;
        for (;;) {
            cell = m_tree[in.symbolBit()][node];
            if (cell >= 256) break;
            node = cell;
        }
        if (cell > 511) fail(qxs::kTG2DecodeError);
        const uint32_t symbol = cell - 256u;
        int32_t value = 0;
        uint64_t run = 0;
        bool isValue = true;
        if (symbol <= 100) {
            run = symbol;
            isValue = false;
        } else if (symbol == 101) {
            value = static_cast<int32_t>(in.rawBits(8));
        } else if (symbol == 102) {
            value = -static_cast<int32_t>(in.rawBits(8));
        } else if (symbol == 103) {
            value = static_cast<int32_t>(in.rawBits(16));
        } else if (symbol == 104) {
            value = -static_cast<int32_t>(in.rawBits(16));
        } else if (symbol == 105) {
            run = in.rawBits(8);
            isValue = false;
        } else if (symbol == 106) {
            run = in.rawBits(16);
            isValue = false;
        } else {
            value = static_cast<int32_t>(symbol) - 180;
        }
        if (!isValue) {
            pos += run;  // the buffer is already zero
            continue;
        }
        const uint64_t row = pos / bw;
        const uint64_t col = pos - row * bw;
        if (row >= ry0 && col >= rx0 && col <= rx1) buffer[(row - ry0) * rw + (col - rx0)] = value;
        ++pos;
    }
    if (lastNeeded == blockLast) return false;
    out.byteOffset = static_cast<uint32_t>(in.offset());
    out.bit = static_cast<uint8_t>(in.bit());
    out.byte = in.byte();
    out.position = pos;
    return true;
}
