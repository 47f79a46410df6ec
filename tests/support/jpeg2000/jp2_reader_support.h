// jp2_reader_support.h - helpers of the JPEG 2000 reader tests: a recording
// in-memory stream, opening images through the reader, GDAL-made JP2
// fixtures from the sample image and GDAL's own reading of their position.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "framework/QXIOStreamInf.h"
#include "support/jpeg2000/jp2_test_support.h"

class J2KImageReader;

namespace jp2test {

// A stream over bytes that records what is done to it. It can be told to
// fail its opens from some point on, or to fail reads past an offset.
class RecordingStream : public QXIOStreamInf {
public:
    explicit RecordingStream(bytes data, bool* deletedFlag = nullptr)
        : m_data(std::move(data)), m_deleted(deletedFlag) {}
    ~RecordingStream() override {
        if (m_deleted) *m_deleted = true;
    }

    bool isEOF() override { return m_eof; }
    bool isOpen() override { return m_open; }
    QXStatusCode open() override;
    QXStatusCode close() override;
    uint32_t read(void* buffer, uint32_t count) override;
    uint32_t write(const void*, uint32_t) override { return 0; }
    QXStatusCode seek(int64_t offset, QXIOSeekOrigin origin) override;
    int64_t tell() override { return m_open ? m_pos : -1; }
    QXIOStreamInf* duplicate() override { return nullptr; }
    int32_t getLastError() override { return m_lastError; }
    const char* getURI() override { return "recording:"; }

    int opens = 0;
    int closes = 0;
    int failOpensAfter = -1;   // opens allowed before they fail; -1 never
    int64_t failReadsFrom = -1;  // reads touching this offset fail; -1 never
    bool failSeeks = false;
    int64_t positionAtLastOpen = -1;

private:
    bytes m_data;
    bool* m_deleted;
    bool m_open = false;
    bool m_eof = false;
    int64_t m_pos = 0;
    int32_t m_lastError = 0;
};

// Owns a reader; the status of its open.
struct OpenedImage {
    OpenedImage() = default;
    OpenedImage(const OpenedImage&) = delete;
    OpenedImage& operator=(const OpenedImage&) = delete;
    ~OpenedImage();
    J2KImageReader* reader = nullptr;
    int32_t status = -1;
    explicit operator bool() const { return status == 0; }
};
void open_path(OpenedImage& image, const std::string& path, bool useWorldFile = true);
void open_stream(OpenedImage& image, QXIOStreamInf* stream);

// A JP2 made by gdal_translate from the sample image with the given extra
// arguments, once per build tree under the given name; "" without GDAL.
std::string gdal_jp2(const std::string& name, const std::string& arguments);

// A file made by opj_compress from the sample image with the given extra
// arguments, once per build tree under the given name (with its extension,
// which picks the kind); "" without the tool.
std::string opj_file(const std::string& name, const std::string& arguments);

// What `gdalinfo -json` reports for a file.
struct GdalGeo {
    double gt[6] = {};
    std::string wkt;
};
std::optional<GdalGeo> gdalinfo_geo(const std::string& path, const std::string& openOptions);
// The same for many (path, GEOREF_SOURCES value) pairs in one GDAL process
// (gdal.Info, the library behind gdalinfo); nullopt entries where it failed.
std::vector<std::optional<GdalGeo>> gdalinfo_geo_batch(
    const std::vector<std::pair<std::string, std::string>>& files);
// Whether two WKT texts name the same CRS (OGR's IsSame).
bool same_crs(const char* a, const char* b);

}  // namespace jp2test
