// TorvoFileHeader.h - the 8-byte header that opens every Torvo file ("trvo"
// and four version bytes), the generation probe that picks a reader family
// from it, and the exact list of versions the packet database accepts.
#pragma once

#include <cstdint>

#include "framework/QXStatusCode.h"

class QXFileSpec;
class QXIOBigEndianAdapter;
class QXIOStreamInf;

// How the container lists an image (its packets decide, the file version
// tells generation 3 from 4).
enum TG3ImageDescKind : int32_t {
    TG3ImageDescKindNone = 0,
    TG3ImageDescKindTG3 = 2,
    TG3ImageDescKindTG2 = 3,
    TG3ImageDescKindTG4 = 5,
};

class TorvoFileHeader {
public:
    static constexpr uint32_t kSize = 8;
    static constexpr char kMagic[4] = {'t', 'r', 'v', 'o'};

    // The current version 3.4.0 'a'.
    TorvoFileHeader() noexcept { setCurrent(); }

    void setCurrent() noexcept;
    void setVersion(uint8_t major, uint8_t minor, uint8_t tweak, char letter) noexcept;

    // 2001 short read, 2006 no magic or an unreadable version (the version
    // bytes are kept in the second case).
    QXStatusCode read(QXIOBigEndianAdapter& in);
    // 2002 when fewer than 8 bytes are written.
    QXStatusCode write(QXIOBigEndianAdapter& out) const;
    // True for 3.0.26 'o', 'q'..'u' and 3.4.0 'a' only.
    bool isReadable() const noexcept;
    // Below 3.4.0 'a': generation 3; equal: generation 4; above: none.
    TG3ImageDescKind imageDescKind() const noexcept;
    // major << 24 | minor << 16 | tweak << 8 | letter.
    int32_t versionNumber() const noexcept;

    uint8_t getMajor() const noexcept { return m_version[0]; }
    uint8_t getMinor() const noexcept { return m_version[1]; }
    uint8_t getTweak() const noexcept { return m_version[2]; }
    uint8_t getLetter() const noexcept { return m_version[3]; }
    const uint8_t* versionBytes() const noexcept { return m_version; }

private:
    uint8_t m_version[4] = {};
};

// Generation (2, 3 or 4) and raster flag from the 8 header bytes. 50607
// without the magic, 50614 for a major version outside 1..4; the outputs are
// written only on success.
QXStatusCode torvoGenerationFromHeader(const uint8_t header[8], uint8_t& generation,
                                       uint8_t& raster);
// The same from an open stream, which is left open at position 0.
QXStatusCode torvoGenerationFromStream(QXIOStreamInf& stream, uint8_t& generation,
                                       uint8_t& raster);
// The same from a file opened read-only for the call (50607 when it cannot be).
QXStatusCode torvoGenerationFromFile(const QXFileSpec& file, uint8_t& generation,
                                     uint8_t& raster);
