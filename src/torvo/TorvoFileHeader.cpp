// TorvoFileHeader.cpp - reading, writing and classifying the Torvo file
// header; the probe functions that only look at the magic and major/minor.
#include "torvo/TorvoFileHeader.h"

#include <cstring>

#include "framework/QXFileSpec.h"
#include "framework/QXIOBigEndianAdapter.h"
#include "framework/QXIOFileStream.h"
#include "framework/QXIOStreamInf.h"

namespace {

constexpr int32_t versionNumberOf(uint8_t major, uint8_t minor, uint8_t tweak, uint8_t letter) {
    return static_cast<int32_t>((static_cast<uint32_t>(major) << 24) |
                                (static_cast<uint32_t>(minor) << 16) |
                                (static_cast<uint32_t>(tweak) << 8) | letter);
}

constexpr int32_t kCurrentVersion = versionNumberOf(3, 4, 0, 'a');

bool hasMagic(const uint8_t* bytes) {
    return std::memcmp(bytes, TorvoFileHeader::kMagic, 4) == 0;
}

}  // namespace

void TorvoFileHeader::setCurrent() noexcept { setVersion(3, 4, 0, 'a'); }

void TorvoFileHeader::setVersion(uint8_t major, uint8_t minor, uint8_t tweak, char letter) noexcept {
    m_version[0] = major;
    m_version[1] = minor;
    m_version[2] = tweak;
    m_version[3] = static_cast<uint8_t>(letter);
}

QXStatusCode TorvoFileHeader::read(QXIOBigEndianAdapter& in) {
    uint8_t bytes[kSize];
    if (!in.readBytes(bytes, kSize)) return qxs::kTorvoReadError;
    if (!hasMagic(bytes)) return qxs::kTorvoBadVersion;
    std::memcpy(m_version, bytes + 4, 4);
    return isReadable() ? qxs::kSuccess : qxs::kTorvoBadVersion;
}

QXStatusCode TorvoFileHeader::write(QXIOBigEndianAdapter& out) const {
    uint8_t bytes[kSize];
    std::memcpy(bytes, kMagic, 4);
    std::memcpy(bytes + 4, m_version, 4);
    return out.writeBytes(bytes, kSize) ? qxs::kSuccess : qxs::kTorvoWriteError;
}

bool TorvoFileHeader::isReadable() const noexcept {
    const uint8_t letter = m_version[3];
    if (m_version[0] == 3 && m_version[1] == 0 && m_version[2] == 26)
        return letter == 'o' || (letter >= 'q' && letter <= 'u');
    return m_version[0] == 3 && m_version[1] == 4 && m_version[2] == 0 && letter == 'a';
}

int32_t TorvoFileHeader::versionNumber() const noexcept {
    return versionNumberOf(m_version[0], m_version[1], m_version[2], m_version[3]);
}

TG3ImageDescKind TorvoFileHeader::imageDescKind() const noexcept {
    const int32_t version = versionNumber();
    if (version < kCurrentVersion) return TG3ImageDescKindTG3;
    if (version == kCurrentVersion) return TG3ImageDescKindTG4;
    return TG3ImageDescKindNone;
}

QXStatusCode torvoGenerationFromHeader(const uint8_t header[8], uint8_t& generation,
                                       uint8_t& raster) {
    if (!hasMagic(header)) return qxs::kTorvoInvalidFormat;
    switch (header[4]) {
    case 1:
    case 2:
        generation = 2;
        raster = 1;
        return qxs::kSuccess;
    case 3:
        generation = header[5] < 4 ? 3 : 4;
        raster = 1;
        return qxs::kSuccess;
    case 4:
        generation = 4;
        raster = 0;
        return qxs::kSuccess;
    default:
        return qxs::kTorvoUnsupportedVersion;
    }
}

QXStatusCode torvoGenerationFromStream(QXIOStreamInf& stream, uint8_t& generation,
                                       uint8_t& raster) {
    QXStatusCode status = stream.seek(0, QXIOSeekBegin);
    if (status != qxs::kSuccess) return status;
    uint8_t header[TorvoFileHeader::kSize] = {};
    if (stream.read(header, sizeof header) < sizeof header) {
        // A stream that reports no error for its short read still failed.
        const int32_t error = stream.isEOF() ? 0 : stream.getLastError();
        return error != 0 ? error : qxs::kTorvoInvalidFormat;
    }
    status = stream.seek(0, QXIOSeekBegin);
    if (status != qxs::kSuccess) return status;
    return torvoGenerationFromHeader(header, generation, raster);
}

QXStatusCode torvoGenerationFromFile(const QXFileSpec& file, uint8_t& generation,
                                     uint8_t& raster) {
    QXIOStreamInf* stream = openFileStream(file, "rb");
    if (!stream) return qxs::kTorvoInvalidFormat;
    const QXStatusCode status = torvoGenerationFromStream(*stream, generation, raster);
    closeAndDeleteStream(stream);
    return status;
}
