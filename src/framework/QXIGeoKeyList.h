// QXIGeoKeyList.h - GeoTIFF keys one by one: the GeoKey directory of a TIFF
// directory expanded into single keys with their values (SHORT, DOUBLE or
// ASCII), and packed back into the GeoKey directory and parameter tags.
#pragma once

#include "framework/QXStatusCode.h"

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

class QXITIFFDirectory;

// GeoTIFF tags.
namespace qxgeotiff {
inline constexpr uint16_t kModelPixelScaleTag = 33550;
inline constexpr uint16_t kModelTiepointTag = 33922;
inline constexpr uint16_t kModelTransformationTag = 34264;
inline constexpr uint16_t kGeoKeyDirectoryTag = 34735;
inline constexpr uint16_t kGeoDoubleParamsTag = 34736;
inline constexpr uint16_t kGeoAsciiParamsTag = 34737;

inline constexpr uint16_t kGTModelTypeGeoKey = 1024;
inline constexpr uint16_t kGTRasterTypeGeoKey = 1025;
inline constexpr uint16_t kProjectedCSTypeGeoKey = 3072;
inline constexpr uint16_t kPCSCitationGeoKey = 3073;

inline constexpr int kRasterPixelIsArea = 1;
inline constexpr int kRasterPixelIsPoint = 2;
}  // namespace qxgeotiff

// One key: id, TIFF type (SHORT, DOUBLE or ASCII) and count values. An ASCII
// key's values are its text, whose last byte is a NUL.
struct QXIGeoKey {
    uint16_t keyId = 0;
    uint16_t type = 0;
    uint16_t count = 0;
    std::vector<uint8_t> values;

    const uint16_t* shorts() const noexcept { return reinterpret_cast<const uint16_t*>(values.data()); }
    const double* doubles() const noexcept { return reinterpret_cast<const double*>(values.data()); }
    const char* text() const noexcept { return reinterpret_cast<const char*>(values.data()); }

    // Makers; null when memory runs out or the count does not fit a key.
    static std::unique_ptr<QXIGeoKey> makeShorts(uint16_t id, const uint16_t* values, uint64_t count);
    static std::unique_ptr<QXIGeoKey> makeDoubles(uint16_t id, const double* values, uint64_t count);
    // `text` of `length` bytes, without its NUL; one is added.
    static std::unique_ptr<QXIGeoKey> makeText(uint16_t id, const char* text, uint64_t length);
};

class QXIGeoKeyList {
public:
    // Expands the directory's GeoKey directory. 0 with no keys when the
    // directory has none; 51303 when a GeoKey tag has another type than the
    // standard's (SHORT directory, DOUBLE and ASCII parameters); 1 for a
    // location or parameter range that cannot be served; 8 when memory runs out.
    QXStatusCode readFromDirectory(const QXITIFFDirectory& directory);
    // Packs the keys into the directory's GeoKey tags (nothing for no keys).
    // 1 for a key of another type or parameters beyond the 16-bit indices; 8
    // when memory runs out.
    QXStatusCode writeToDirectory(QXITIFFDirectory& directory) const;

    // Takes the key; a key of the same id is replaced. 0, or kNullPointer.
    QXStatusCode insert(std::unique_ptr<QXIGeoKey> key);
    void clear() noexcept { m_keys.clear(); }

    uint32_t getKeyCount() const noexcept { return uint32_t(m_keys.size()); }
    const QXIGeoKey* find(uint16_t keyId) const noexcept;
    // Keys in ascending id order.
    const std::map<uint16_t, std::unique_ptr<QXIGeoKey>>& keys() const noexcept { return m_keys; }

private:
    std::map<uint16_t, std::unique_ptr<QXIGeoKey>> m_keys;
};
