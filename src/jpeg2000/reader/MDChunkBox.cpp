// MDChunkBox.cpp - parsing the TVWR chunk format.
#include "jpeg2000/reader/MDChunkBox.h"

#include <cstring>
#include <new>

namespace {

// Reads four bytes as a little-endian unsigned value, lowest byte first, whatever the host's byte
// order.
uint32_t le32(const uint8_t* p) {
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

// Assembles the eight bytes into an integer from the last byte down, so p[0] ends up least
// significant. It then copies those bits into a double; the memcpy avoids reading the bytes
// through a double pointer.
double leDouble(const uint8_t* p) {
    uint64_t bits = 0;
    for (int i = 7; i >= 0; --i) bits = (bits << 8) | p[i];
    double value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

// Appends v as four little-endian bytes, the counterpart of le32.
void putLe32(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(uint8_t(v >> (8 * i)));
}

// The version whose header carries 16 more bytes after the eight kept in m_header; parse skips
// those 16 without storing them.
constexpr uint16_t kLongHeaderVersion = 0x1032;

}  // namespace

// Writes the six-byte stored chunk header: type byte, flag byte, then the contents length as four
// little-endian bytes, exactly as parse reads it back.
void MDChunk::writeHeader(std::vector<uint8_t>& out, uint8_t type, uint8_t flag, uint32_t length) {
    out.push_back(type);
    out.push_back(flag);
    putLe32(out, length);
}

// Any length but 48 is refused and leaves the stored values untouched.
bool GeoMDChunk::read(const uint8_t* data, uint32_t length, uint8_t flag) {
    if (length != 48) return false;
    m_flag = flag;
    for (int i = 0; i < 6; ++i) m_values[i] = leDouble(data + 8 * i);
    return true;
}

// On an allocation failure out may already hold part of the chunk; the caller only sees false.
bool GeoMDChunk::write(std::vector<uint8_t>& out) const {
    try {
        writeHeader(out, uint8_t(m_type), m_flag, 48);
        for (double v : m_values) {
            uint64_t bits;
            std::memcpy(&bits, &v, sizeof bits);
            for (int i = 0; i < 8; ++i) out.push_back(uint8_t(bits >> (8 * i)));
        }
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

// Any length is accepted, zero included. The bytes are copied, so data need not outlive the chunk.
bool BytesMDChunk::read(const uint8_t* data, uint32_t length, uint8_t flag) {
    m_flag = flag;
    try {
        m_bytes.assign(data, data + length);
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

bool BytesMDChunk::write(std::vector<uint8_t>& out) const {
    try {
        writeHeader(out, uint8_t(m_type), m_flag, uint32_t(m_bytes.size()));
        out.insert(out.end(), m_bytes.begin(), m_bytes.end());
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

// Layout: "TVWR", a 2-byte version, 8 header bytes, 16 more for the long version, a count byte and
// one more byte. Then come count chunks, each a 6-byte header plus contents, then exactly 6
// trailing bytes. Example: a short header with one 48-byte Geo chunk ends that chunk at 16 + 6 +
// 48 = 70, so length must be 76. Chunks from an earlier call are dropped first, also when parsing
// fails.
int MDChunkBox::parse(const uint8_t* payload, uint64_t length) {
    m_chunks.clear();
    if (length < 4 || std::memcmp(payload, "TVWR", 4) != 0) return kNotTvwr;
    // Every position is 64-bit, so no stated chunk length can wrap it.
    uint64_t pos = 4;
    if (length < pos + 10) return kMalformed;
    m_version = uint16_t(payload[4] | (payload[5] << 8));
    std::memcpy(m_header, payload + 6, 8);
    pos = 14;
    if (m_version == kLongHeaderVersion) pos += 16;
    if (length < pos + 2) return kMalformed;
    const uint32_t count = payload[pos];
    m_afterCount = payload[pos + 1];
    pos += 2;
    bool skipped = false;
    for (uint32_t i = 0; i < count; ++i) {
        // Checked before the chunk header is read, so dataStart never exceeds length and the
        // subtraction below cannot wrap.
        if (length < pos + 6) return kMalformed;
        const uint8_t type = payload[pos];
        const uint8_t flag = payload[pos + 1];
        const uint64_t chunkLength = le32(payload + pos + 2);
        const uint64_t dataStart = pos + 6;
        if (chunkLength > length - dataStart) return kMalformed;
        // Types above the command-line chunk are not kept, but their stated length still advances
        // pos past their contents.
        if (type <= MDChunkCmdLine) {
            std::unique_ptr<MDChunk> chunk;
            if (type == MDChunkGeo)
                chunk.reset(new (std::nothrow) GeoMDChunk);
            else
                chunk.reset(new (std::nothrow) BytesMDChunk(MDChunkType(type)));
            // An allocation failure answers kNotTvwr, as does a failed push_back below.
            if (!chunk) return kNotTvwr;
            if (!chunk->read(payload + dataStart, uint32_t(chunkLength), flag)) return kMalformed;
            try {
                m_chunks.push_back(std::move(chunk));
            } catch (const std::bad_alloc&) {
                return kNotTvwr;
            }
        } else {
            skipped = true;
        }
        pos = dataStart + chunkLength;
    }
    // Anything other than exactly six trailing bytes makes the whole box malformed, even after
    // every chunk was read.
    if (length != pos + 6) return kMalformed;
    return skipped ? kSkippedUnknown : kParsed;
}

bool MDChunkBox::hasGeoChunk() const {
    for (const auto& chunk : m_chunks)
        if (chunk->getType() == MDChunkGeo) return true;
    return false;
}

bool MDChunkBox::getGeoValues(double& xRes, double& yRes, double& xRot, double& yRot,
                              double& xOrigin, double& yOrigin) const {
    // Only the first Geo chunk counts. Stored values 0 and 3 are the resolutions, 1 and 2 the
    // rotations, and 4 and 5 the origin.
    for (const auto& chunk : m_chunks) {
        if (chunk->getType() != MDChunkGeo) continue;
        const auto& geo = static_cast<const GeoMDChunk&>(*chunk);
        xRes = geo.value(0);
        yRes = geo.value(3);
        xRot = geo.value(1);
        yRot = geo.value(2);
        xOrigin = geo.value(4);
        yOrigin = geo.value(5);
        return true;
    }
    return false;
}
