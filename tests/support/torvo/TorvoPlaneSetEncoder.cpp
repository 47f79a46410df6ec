// TorvoPlaneSetEncoder.cpp - plane-set payloads for the tests. The pipe
// order is taken from the library's indexOf (the reader walks it through
// subblockAt, so a round trip checks one against the other); the SBCP order
// is written out here.
#include "TorvoPlaneSetEncoder.h"

#include <algorithm>
#include <stdexcept>

#include "torvo/TG3Ordering.h"
#include "torvo/TG3PacketType.h"

namespace qxtest::torvo {
namespace {

void putBE(std::vector<uint8_t>& out, uint64_t value, unsigned width) {
    for (unsigned i = width; i-- > 0;) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

void patchBE(std::vector<uint8_t>& out, size_t at, uint64_t value, unsigned width) {
    for (unsigned i = 0; i < width; ++i)
        out[at + i] = static_cast<uint8_t>(value >> (8 * (width - 1 - i)));
}

// The entries of one block (or of the whole set): data planes and runs.
class EntryWriter {
public:
    EntryWriter(const TG3ImageInfo& info, const PlaneSetOptions& options, bool interleaved)
        : m_info(info), m_options(options), m_interleaved(interleaved) {}

    void absent(uint64_t planeIndex) {
        ++m_run;
        const uint64_t perSubblock = uint64_t{m_info.bands} * 32;
        const bool bandEnd = (planeIndex + 1) % 32 == 0;
        const bool subblockEnd = (planeIndex + 1) % perSubblock == 0;
        if ((m_options.runSplit == RunSplit::AtBand && bandEnd) ||
            (m_options.runSplit == RunSplit::AtSubblock && subblockEnd))
            flushRun();
    }
    void data(const EncPlane& p) {
        flushRun();
        append(headers(), encodePlaneHeader(true, p.raw, p.data.size(), m_options.wideHeaders,
                                            m_options.paddedHeaders));
        std::vector<uint8_t>& body = m_interleaved ? m_headers : m_bodies;
        if (m_info.planeValue) putBE(body, p.value, 2);
        putBE(body, p.tag, m_info.planeTagWidth);
        append(body, p.data);
    }
    void finish() { flushRun(); }
    std::vector<uint8_t>& headers() { return m_headers; }
    std::vector<uint8_t>& bodies() { return m_bodies; }

private:
    static void append(std::vector<uint8_t>& to, const std::vector<uint8_t>& from) {
        to.insert(to.end(), from.begin(), from.end());
    }
    void flushRun() {
        const uint64_t longest = m_options.wideHeaders ? (uint64_t{1} << 54) - 1 : (1u << 27) - 1;
        while (m_run > 0) {
            const uint64_t n = std::min(m_run, longest);
            append(m_headers, encodePlaneHeader(false, false, n, m_options.wideHeaders,
                                                m_options.paddedHeaders));
            m_run -= n;
        }
    }

    const TG3ImageInfo& m_info;
    const PlaneSetOptions& m_options;
    bool m_interleaved;
    uint64_t m_run = 0;
    std::vector<uint8_t> m_headers;
    std::vector<uint8_t> m_bodies;
};

// Writes every plane of the set, keeping only the data planes of subblocks
// [first, last) of the stored order.
void writeEntries(EntryWriter& w, const TG3ImageInfo& info, const SubblockPlanes& planes,
                  const std::vector<std::pair<uint32_t, uint32_t>>& order, size_t first,
                  size_t last) {
    const uint64_t perSubblock = uint64_t{info.bands} * 32;
    for (size_t i = 0; i < order.size(); ++i) {
        const auto& sb = planes[order[i].first][order[i].second];
        const bool mine = i >= first && i < last;
        for (uint64_t p = 0; p < perSubblock; ++p) {
            if (mine && !sb.empty() && sb[p].present)
                w.data(sb[p]);
            else
                w.absent(p);
        }
    }
    w.finish();
}

// One data-first block at the end of out: offset field, bodies, headers.
void appendDataFirst(std::vector<uint8_t>& out, EntryWriter& w, const PlaneSetOptions& options,
                     int64_t headerSize8) {
    const size_t field = out.size();
    const unsigned width = options.wideHeaders ? 8 : 4;
    putBE(out, 0, width);
    out.insert(out.end(), w.bodies().begin(), w.bodies().end());
    const uint64_t headers = out.size();
    out.insert(out.end(), w.headers().begin(), w.headers().end());
    // The offset counts from the payload position 10 bytes before the field
    // (the packet header's first byte, written wide, for 32-bit offsets).
    const uint64_t origin = field - 10;
    uint64_t offset = headers - origin;
    if (!options.wideHeaders) offset += static_cast<uint64_t>(headerSize8);
    patchBE(out, field, offset, width);
}

}  // namespace

SubblockPlanes emptyPlanes(const TG3ImageInfo& info) {
    SubblockPlanes planes(info.subbands.size());
    for (size_t k = 0; k < info.subbands.size(); ++k)
        planes[k].resize(size_t{info.subbands[k].subblockRows} * info.subbands[k].subblockColumns);
    return planes;
}

std::vector<std::pair<uint32_t, uint32_t>> storedOrder(const TG3ImageInfo& info, uint8_t ordering) {
    std::vector<std::pair<uint32_t, uint32_t>> order;
    if (ordering == 5) {
        for (uint32_t k = 0; k < info.subbands.size(); ++k) {
            const uint32_t count = uint32_t{info.subbands[k].subblockRows} * info.subbands[k].subblockColumns;
            for (uint32_t i = 0; i < count; ++i) order.emplace_back(k, i);
        }
        return order;
    }
    auto pipe = OrderingPipe::create(info.subblockSize, info.levels, info.height, info.width);
    if (!pipe) throw std::runtime_error("no pipe order for this image");
    std::vector<std::pair<uint64_t, std::pair<uint32_t, uint32_t>>> keyed;
    for (uint32_t k = 0; k < info.subbands.size(); ++k) {
        const TG3SubbandGeometry& g = info.subbands[k];
        for (uint32_t r = 0; r < g.subblockRows; ++r)
            for (uint32_t c = 0; c < g.subblockColumns; ++c)
                keyed.push_back({pipe->indexOf(k, r, c), {k, info.getSubblockIndex(k, r, c)}});
    }
    std::sort(keyed.begin(), keyed.end());
    for (const auto& e : keyed) order.push_back(e.second);
    return order;
}

std::vector<uint8_t> encodePlaneHeader(bool data, bool raw, uint64_t value, bool wide, bool padded) {
    std::vector<uint8_t> out;
    const uint8_t flags = static_cast<uint8_t>((data ? 0x80 : 0) | (raw ? 0x40 : 0));
    size_t bytes = 1;
    if (wide) {
        while (bytes < 8 && (value >> (5 + 7 * (bytes - 1))) != 0) ++bytes;
        if (padded) bytes = 8;
    } else {
        bytes = value < (1u << 5) ? 1 : value < (1u << 12) ? 2 : value < (1u << 19) ? 3 : 4;
        if (padded) bytes = 4;
    }
    out.push_back(static_cast<uint8_t>(flags | (bytes > 1 ? 0x20 : 0) | (value & 0x1F)));
    unsigned shift = 5;
    for (size_t i = 1; i < bytes; ++i) {
        if (!wide && i == 3) {
            out.push_back(static_cast<uint8_t>(value >> shift));
            break;
        }
        const bool more = i + 1 < bytes;
        out.push_back(static_cast<uint8_t>((more ? 0x80 : 0) | ((value >> shift) & 0x7F)));
        shift += 7;
    }
    return out;
}

int64_t planeSetHeaderSize(uint32_t imageId, const PlaneSetOptions& options) {
    TG3PacketType type(TG3PacketTypePlaneset, options.keyA, options.keyB, imageId, 0,
                       options.wideHeaders ? 1 : 0);
    type.setKeyD(options.keyD);
    return type.headerSize();
}

std::vector<uint8_t> encodePlaneSet(const TG3ImageInfo& info, const SubblockPlanes& planes,
                                    const PlaneSetOptions& options) {
    std::vector<uint8_t> out;
    out.push_back(options.ordering);
    out.push_back(options.layout);
    putBE(out, options.planesetValue, 8);
    const auto order = storedOrder(info, options.ordering);
    const int64_t headerSize8 = planeSetHeaderSize(info.imageId, options);
    if (options.layout == 0) {
        EntryWriter w(info, options, true);
        writeEntries(w, info, planes, order, 0, order.size());
        out.insert(out.end(), w.headers().begin(), w.headers().end());
    } else if (options.layout == 2) {
        EntryWriter w(info, options, false);
        writeEntries(w, info, planes, order, 0, order.size());
        appendDataFirst(out, w, options, headerSize8);
    } else {
        const uint32_t blocks = options.blocks;
        putBE(out, blocks, 8);
        for (uint32_t b = 0; b < blocks; ++b) {
            EntryWriter w(info, options, false);
            writeEntries(w, info, planes, order, order.size() * b / blocks,
                         order.size() * (b + 1) / blocks);
            appendDataFirst(out, w, options, headerSize8);
        }
    }
    return out;
}

RawPacket planeSetPacket(uint32_t imageId, const PlaneSetOptions& options,
                         std::vector<uint8_t> payload) {
    RawPacket p;
    p.typeCode = TG3PacketTypePlaneset;
    p.keyA = options.keyA;
    p.keyB = options.keyB;
    p.keyC = imageId;
    p.keyD = options.keyD;
    p.option1 = 0;
    p.option2 = options.wideHeaders ? 1 : 0;
    p.payload = std::move(payload);
    return p;
}

}  // namespace qxtest::torvo
