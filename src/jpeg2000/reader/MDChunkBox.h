// MDChunkBox.h - the TVWR geo box: a little-endian chunk format carried in a
// UUID box whose Geo chunk holds the six numbers of a world file. Parsing
// checks every field against the payload's length before reading it.
#pragma once

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

enum MDChunkType : int32_t {
    MDChunkGeo = 0,
    MDChunkUser = 1,
    MDChunkCmdLine = 2,
};

class MDChunk {
public:
    explicit MDChunk(MDChunkType type) : m_type(type) {}
    virtual ~MDChunk() = default;
    // data: the chunk's L contents bytes; flag: the chunk header's second byte.
    virtual bool read(const uint8_t* data, uint32_t length, uint8_t flag) = 0;
    // The chunk in stored form (header and contents).
    virtual bool write(std::vector<uint8_t>& out) const = 0;

    MDChunkType getType() const { return m_type; }
    uint8_t getFlag() const { return m_flag; }

protected:
    static void writeHeader(std::vector<uint8_t>& out, uint8_t type, uint8_t flag, uint32_t length);

    MDChunkType m_type;
    uint8_t m_flag = 0;
};

class GeoMDChunk : public MDChunk {
public:
    GeoMDChunk() : MDChunk(MDChunkGeo) {}
    // Exactly 48 bytes: six little-endian doubles.
    bool read(const uint8_t* data, uint32_t length, uint8_t flag) override;
    bool write(std::vector<uint8_t>& out) const override;
    double value(int i) const { return m_values[i]; }

private:
    double m_values[6] = {};
};

// User and command-line chunks: kept as bytes.
class BytesMDChunk : public MDChunk {
public:
    explicit BytesMDChunk(MDChunkType type) : MDChunk(type) {}
    bool read(const uint8_t* data, uint32_t length, uint8_t flag) override;
    bool write(std::vector<uint8_t>& out) const override;
    const std::vector<uint8_t>& bytes() const { return m_bytes; }

private:
    std::vector<uint8_t> m_bytes;
};

class MDChunkBox {
public:
    enum ParseResult : int { kParsed = 0, kSkippedUnknown = 1, kMalformed = 2, kNotTvwr = -1 };

    // payload: the UUID box contents after the identifier.
    int parse(const uint8_t* payload, uint64_t length);
    bool hasGeoChunk() const;
    // From the first Geo chunk, in this order: x resolution, y resolution
    // (as stored), x rotation, y rotation, x origin, y origin.
    bool getGeoValues(double& xRes, double& yRes, double& xRot, double& yRot, double& xOrigin,
                      double& yOrigin) const;

    uint16_t getVersion() const { return m_version; }
    size_t getChunkCount() const { return m_chunks.size(); }

private:
    uint16_t m_version = 0;
    uint8_t m_header[8] = {};
    uint8_t m_afterCount = 0;
    std::vector<std::unique_ptr<MDChunk>> m_chunks;
};
