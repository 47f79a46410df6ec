// jp2_reader_support.cpp - recording stream, reader opening, GDAL fixtures.
#include "support/jpeg2000/jp2_reader_support.h"

#include <ogr_spatialref.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <sstream>

#include "framework/QXFileSpec.h"
#include "jpeg2000/reader/J2KImageReader.h"
#include "support/TestPaths.h"

namespace jp2test {

QXStatusCode RecordingStream::open() {
    if (failOpensAfter >= 0 && opens >= failOpensAfter) return 145002;
    ++opens;
    m_open = true;
    m_eof = false;
    m_pos = 0;
    positionAtLastOpen = m_pos;
    return 0;
}

QXStatusCode RecordingStream::close() {
    if (m_open) ++closes;
    m_open = false;
    return 0;
}

uint32_t RecordingStream::read(void* buffer, uint32_t count) {
    if (!m_open) return 0;
    if (failReadsFrom >= 0 && m_pos + int64_t(count) > failReadsFrom) {
        m_lastError = 145006;
        return 0;
    }
    const int64_t left = int64_t(m_data.size()) - m_pos;
    const uint32_t n = left <= 0 ? 0 : (int64_t(count) < left ? count : uint32_t(left));
    if (n) std::memcpy(buffer, m_data.data() + m_pos, n);
    m_pos += n;
    if (n < count) {
        m_eof = true;
        m_lastError = 0;
    }
    return n;
}

QXStatusCode RecordingStream::seek(int64_t offset, QXIOSeekOrigin origin) {
    if (!m_open || failSeeks) return 145011;
    int64_t base = origin == QXIOSeekBegin ? 0 : origin == QXIOSeekCurrent ? m_pos : int64_t(m_data.size());
    const int64_t target = base + offset;
    if (target < 0) return 145011;
    m_pos = target;
    m_eof = false;
    return 0;
}

OpenedImage::~OpenedImage() {
    if (reader) reader->release();
}

void open_path(OpenedImage& image, const std::string& path, bool useWorldFile) {
    image.reader = J2KImageReader::create();
    image.status = image.reader->initializeFromFile(QXFileSpec(path.c_str(), QXFileSpec::kEncodingAnsi),
                                                    true, -1.0f, useWorldFile);
}

void open_stream(OpenedImage& image, QXIOStreamInf* stream) {
    image.reader = J2KImageReader::create();
    image.status = image.reader->initializeFromStream(stream, true, -1.0f, true);
}

std::string gdal_jp2(const std::string& name, const std::string& arguments) {
    static std::mutex mu;
    std::lock_guard<std::mutex> lock(mu);
    if (!have_tool("gdal_translate")) return "";
    const std::filesystem::path dir = qxtest::fixtureCacheDir() / "jp2_reader_fixtures";
    const std::filesystem::path final_path = dir / (name + ".jp2");
    std::error_code ec;
    if (std::filesystem::file_size(final_path, ec) > 0 && !ec) return final_path.string();
    const std::string out = scratch_dir() + "/" + name + ".jp2";
    if (!run("gdal_translate -q --config GDAL_PAM_ENABLED NO -of JP2OpenJPEG " + arguments + " '" +
             sample_ppm() + "' '" + out + "'"))
        return "";
    std::filesystem::create_directories(dir, ec);
    std::filesystem::rename(out, final_path, ec);
    return ec ? "" : final_path.string();
}

std::string opj_file(const std::string& name, const std::string& arguments) {
    static std::mutex mu;
    std::lock_guard<std::mutex> lock(mu);
    if (!have_tool("opj_compress")) return "";
    const std::filesystem::path dir = qxtest::fixtureCacheDir() / "jp2_reader_fixtures";
    const std::filesystem::path final_path = dir / name;
    std::error_code ec;
    if (std::filesystem::file_size(final_path, ec) > 0 && !ec) return final_path.string();
    const std::string out = scratch_dir() + "/" + name;
    if (!run("opj_compress -i '" + sample_ppm() + "' -o '" + out + "' " + arguments + " >/dev/null"))
        return "";
    std::filesystem::create_directories(dir, ec);
    std::filesystem::rename(out, final_path, ec);
    return ec ? "" : final_path.string();
}

std::optional<GdalGeo> gdalinfo_geo(const std::string& path, const std::string& openOptions) {
    const std::string script =
        "import json,sys\nd=json.load(sys.stdin)\n"
        "print(' '.join(repr(v) for v in d['geoTransform']))\n"
        "print(d.get('coordinateSystem',{}).get('wkt','').replace('\\n',' '))\n";
    const std::string py = scratch_dir() + "/gt.py";
    write_file(py, text(script));
    const auto out = run("GDAL_PAM_ENABLED=NO gdalinfo -json " + openOptions + " '" + path +
                         "' | /usr/bin/python3 '" + py + "'");
    if (!out) return std::nullopt;
    std::istringstream in(*out);
    GdalGeo geo;
    for (double& v : geo.gt)
        if (!(in >> v)) return std::nullopt;
    in >> std::ws;
    std::getline(in, geo.wkt);
    return geo;
}

std::vector<std::optional<GdalGeo>> gdalinfo_geo_batch(
    const std::vector<std::pair<std::string, std::string>>& files) {
    const std::string script =
        "import sys\nfrom osgeo import gdal\ngdal.UseExceptions()\n"
        "gdal.SetConfigOption('GDAL_PAM_ENABLED','NO')\n"
        "args=sys.argv[1:]\n"
        "for i in range(0,len(args),2):\n"
        "  try:\n"
        "    d=gdal.Info(args[i],format='json',options=['-oo','GEOREF_SOURCES='+args[i+1]])\n"
        "    print(' '.join(repr(v) for v in d['geoTransform']))\n"
        "    print(d.get('coordinateSystem',{}).get('wkt','').replace('\\n',' '))\n"
        "  except Exception:\n"
        "    print('failed')\n    print('')\n";
    const std::string py = scratch_dir() + "/gt_batch.py";
    write_file(py, text(script));
    std::string command = "/usr/bin/python3 '" + py + "'";
    for (const auto& f : files) command += " '" + f.first + "' '" + f.second + "'";
    std::vector<std::optional<GdalGeo>> out(files.size());
    const auto printed = run(command);
    if (!printed) return out;
    std::istringstream in(*printed);
    for (auto& entry : out) {
        std::string numbers, wkt;
        if (!std::getline(in, numbers) || !std::getline(in, wkt)) break;
        std::istringstream n(numbers);
        GdalGeo geo;
        bool ok = true;
        for (double& v : geo.gt) ok = ok && bool(n >> v);
        geo.wkt = wkt;
        if (ok) entry = geo;
    }
    return out;
}

bool same_crs(const char* a, const char* b) {
    if (!a || !b) return false;
    OGRSpatialReference ra, rb;
    if (ra.importFromWkt(a) != OGRERR_NONE || rb.importFromWkt(b) != OGRERR_NONE) return false;
    return ra.IsSame(&rb);
}

}  // namespace jp2test
