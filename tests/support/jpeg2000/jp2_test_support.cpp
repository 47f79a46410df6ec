// jp2_test_support.cpp - helpers of the JP2 box tests.
#include "support/jpeg2000/jp2_test_support.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>

#include "support/jpeg2000/vnu_test_source.h"
#include "support/TestPaths.h"

namespace jp2test {

bytes be16(uint16_t v) { return {uint8_t(v >> 8), uint8_t(v)}; }
bytes be32(uint32_t v) { return {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)}; }
bytes be64(uint64_t v) { return cat({be32(uint32_t(v >> 32)), be32(uint32_t(v))}); }
bytes text(const std::string& s) { return bytes(s.begin(), s.end()); }

bytes cat(std::initializer_list<bytes> parts) {
    bytes out;
    for (const auto& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

bytes box(const char* type, const bytes& contents) {
    return box_lbox(uint32_t(contents.size() + 8), type, contents);
}

bytes box_lbox(uint32_t lbox, const char* type, const bytes& contents) {
    return cat({be32(lbox), text(std::string(type, 4)), contents});
}

bytes box_xl(uint64_t xlbox, const char* type, const bytes& contents) {
    return cat({be32(1), text(std::string(type, 4)), be64(xlbox), contents});
}

bytes icc(const char* cls, const char* space, const char* pcs, const std::vector<icc_tag>& tags,
          int64_t count_override) {
    bytes head(128, 0);
    std::memcpy(&head[12], cls, 4);
    std::memcpy(&head[16], space, 4);
    std::memcpy(&head[20], pcs, 4);
    bytes table = be32(count_override >= 0 ? uint32_t(count_override) : uint32_t(tags.size()));
    bytes data;
    const size_t data_start = 132 + 12 * tags.size();
    for (const auto& t : tags) {
        const uint32_t off = t.offset >= 0 ? uint32_t(t.offset) : uint32_t(data_start + data.size());
        const uint32_t size = t.size >= 0 ? uint32_t(t.size) : uint32_t(t.data.size());
        table = cat({table, text(t.sig), be32(off), be32(size)});
        data = cat({data, t.data});
    }
    bytes p = cat({head, table, data});
    const bytes sz = be32(uint32_t(p.size()));
    std::copy(sz.begin(), sz.end(), p.begin());
    return p;
}

bytes curv(uint32_t n) { return cat({text("curv"), be32(0), be32(n), bytes(2 * size_t(n), 0x11)}); }
bytes xyz() { return cat({text("XYZ "), be32(0), bytes(12, 0x22)}); }

std::string error_of(const std::function<void()>& f) {
    try {
        f();
    } catch (const vnu_codec_exception& e) {
        return e.what();
    }
    return "";
}

std::string strip_banner(const std::string& msg) {
    const std::string banner = kVnuFormatErrorBanner;
    return msg.compare(0, banner.size(), banner) == 0 ? msg.substr(banner.size()) : msg;
}

warning_recorder::warning_recorder()
    : m_prev_warning(vnu_get_warning_handler()), m_prev_error(vnu_get_error_handler()) {
    vnu_set_warning_handler(this);
}

warning_recorder::~warning_recorder() {
    vnu_set_warning_handler(m_prev_warning);
    vnu_set_error_handler(m_prev_error);
}

bool memory_target::write(const uint8_t* buf, int32_t n) {
    ++writes;
    if (n <= 0)
        return n == 0;
    if (data.size() < size_t(m_pos + n))
        data.resize(size_t(m_pos + n));
    std::memcpy(data.data() + m_pos, buf, size_t(n));
    m_pos += n;
    return true;
}

bool memory_target::start_overwrite(int64_t n) {
    if (!overwrite_allowed || m_restore >= 0 || n < 0 || n > m_pos)
        return false;
    m_restore = m_pos;
    m_pos -= n;
    return true;
}

bool memory_target::end_overwrite() {
    if (m_restore < 0)
        return false;
    m_pos = m_restore;
    m_restore = -1;
    return true;
}

void parse_jp2h(jp2_input_box& jp2h, jp2_header& h) {
    jp2_input_box sub;
    for (bool found = sub.open(&jp2h); found; found = sub.open_next()) {
        const uint32_t type = sub.get_box_type();
        if (type == jp2_image_header_4cc)
            h.dims.parse_ihdr_box(sub);
        else if (type == jp2_bits_per_component_4cc)
            h.dims.parse_bpcc_box(sub);
        else if (type == jp2_palette_4cc)
            h.palette.parse_pclr_box(sub);
        else if (type == jp2_component_mapping_4cc)
            h.cmap.parse_cmap_box(sub);
        else if (type == jp2_channel_definition_4cc || type == jp2_opacity_4cc)
            h.channels.parse_cdef_or_opct_box(sub);
        else if (type == jp2_colour_4cc) {
            if (!h.colour.is_initialized())
                h.colour.parse_colr_box(sub);
            else {
                h.extra_colours.emplace_back();
                h.extra_colours.back().parse_colr_box(sub);
            }
        } else if (type == jp2_resolution_4cc) {
            h.resolution.parse_res_box(sub);
            h.has_resolution = true;
        } else
            sub.close();
    }
    jp2h.close();
    h.dims.validate();
    h.palette.validate();
    h.cmap.resolve(&h.dims, &h.palette);
    h.channels.finalize(h.colour.get_num_colours(), false);
    h.channels.resolve_component_map(h.cmap, 0);
    h.colour.finalize(h.channels);
    h.resolution.finalize();
}

void read_jp2_file(const bytes& file, jp2_file_info& info, uint32_t flags, int32_t max_read) {
    vnu_test_source src(file, flags, max_read);
    jp2_family_src family;
    family.open(&src);
    jp2_input_box box;
    for (bool found = box.open(&family); found; found = box.open_next()) {
        const uint32_t type = box.get_box_type();
        info.top_level_types.push_back(
            std::string{char(type >> 24), char(type >> 16), char(type >> 8), char(type)});
        if (type == jp2_header_4cc)
            parse_jp2h(box, info.header);
        else if (type == jp2_codestream_4cc && info.jp2c_start < 0)
            info.jp2c_start = box.get_contents_start();
        box.close();
    }
}

bytes read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void write_file(const std::string& path, const bytes& data) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
}

std::optional<std::string> run(const std::string& command) {
    FILE* p = popen((command + " 2>/dev/null").c_str(), "r");
    if (!p)
        return std::nullopt;
    std::string out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        out.append(buf, n);
    if (pclose(p) != 0)
        return std::nullopt;
    return out;
}

bool have_tool(const char* name) {
    return run(std::string("command -v ") + name + " >/dev/null").has_value();
}

const std::string& scratch_dir() {
    static const std::string dir = [] {
        auto d = std::filesystem::current_path() / ("jp2_fixtures_" + std::to_string(getpid()));
        std::filesystem::create_directories(d);
        // Fixtures live only as long as the test process.
        std::atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(std::filesystem::current_path() /
                                            ("jp2_fixtures_" + std::to_string(getpid())),
                                        ec);
        });
        return d.string();
    }();
    return dir;
}

std::string conformance_file(const std::string& name) {
    return std::string(QXI_TEST_SHARED_DIR) + "/testdata/j2k-conformance/input/" + name;
}

std::string sample_ppm() { return std::string(QXI_TEST_SOURCE_DIR) + "/data/sample.ppm"; }

std::vector<std::string> peer_fixture_names() {
    return {"opj",       "gdal",       "gdal_geojp2", "gdal_gmljp2", "gdal_both",
            "gdal_alpha", "gdal_int16", "gdal_uint12", "gdal_palette"};
}

namespace {

// Python with GDAL's bindings: the system interpreter, not a user's shim.
const char* kPython = "/usr/bin/python3";

bool make_palette_tif(const std::string& out) {
    const std::string in = sample_ppm();
    if (have_tool("rgb2pct.py") &&
        run("GDAL_PAM_ENABLED=NO rgb2pct.py -n 16 '" + in + "' '" + out + "' >/dev/null"))
        return true;
    // The same through the bindings directly.
    const std::string script =
        "import sys\nfrom osgeo import gdal\n"
        "s=gdal.Open(sys.argv[1]); r,g,b=[s.GetRasterBand(i) for i in (1,2,3)]\n"
        "ct=gdal.ColorTable(); gdal.ComputeMedianCutPCT(r,g,b,16,ct)\n"
        "d=gdal.GetDriverByName('GTiff').Create(sys.argv[2],s.RasterXSize,s.RasterYSize,1)\n"
        "d.GetRasterBand(1).SetRasterColorTable(ct)\n"
        "gdal.DitherRGB2PCT(r,g,b,d.GetRasterBand(1),ct); d=None\n";
    const std::string py = scratch_dir() + "/pct.py";
    write_file(py, text(script));
    return run(std::string("GDAL_PAM_ENABLED=NO ") + kPython + " '" + py + "' '" + in + "' '" + out + "'")
        .has_value();
}

}  // namespace

std::string peer_fixture(const std::string& name) {
    static std::mutex mu;
    static std::map<std::string, std::string> made;
    std::lock_guard<std::mutex> lock(mu);
    if (auto it = made.find(name); it != made.end())
        return it->second;
    // Made once for all test processes of the build tree: each makes its
    // copy in its own scratch directory and renames it into place.
    const std::filesystem::path shared = qxtest::fixtureCacheDir() / "jp2_fixtures";
    const std::filesystem::path final_path = shared / (name + ".jp2");
    std::error_code ec;
    if (std::filesystem::file_size(final_path, ec) > 0 && !ec)
        return made[name] = final_path.string();
    const std::string dir = scratch_dir();
    const std::string in = sample_ppm();
    const std::string out = dir + "/" + name + ".jp2";
    const std::string gdal = "gdal_translate -q --config GDAL_PAM_ENABLED NO -of JP2OpenJPEG ";
    const std::string geo = "-a_srs EPSG:4326 -a_ullr 10 50 11 49 ";
    bool ok = false;
    if (name == "opj")
        ok = have_tool("opj_compress") &&
             run("opj_compress -i '" + in + "' -o '" + out + "' >/dev/null").has_value();
    else if (!have_tool("gdal_translate"))
        ok = false;
    else if (name == "gdal")
        ok = run(gdal + geo + "-co GeoJP2=NO -co GMLJP2=NO '" + in + "' '" + out + "'").has_value();
    else if (name == "gdal_geojp2")
        ok = run(gdal + geo + "-co GeoJP2=YES -co GMLJP2=NO '" + in + "' '" + out + "'").has_value();
    else if (name == "gdal_gmljp2")
        ok = run(gdal + geo + "-co GeoJP2=NO -co GMLJP2=YES '" + in + "' '" + out + "'").has_value();
    else if (name == "gdal_both")
        ok = run(gdal + geo + "-co GeoJP2=YES -co GMLJP2=YES '" + in + "' '" + out + "'").has_value();
    else if (name == "gdal_int16")
        ok = run(gdal + "-ot Int16 '" + in + "' '" + out + "'").has_value();
    else if (name == "gdal_uint12")
        ok = run(gdal + "-ot UInt16 -co NBITS=12 '" + in + "' '" + out + "'").has_value();
    else if (name == "gdal_alpha") {
        const std::string png = dir + "/rgba.png";
        ok = run("gdal_translate -q --config GDAL_PAM_ENABLED NO -of PNG -b 1 -b 2 -b 3 -b 1 "
                 "-colorinterp_4 alpha '" + in + "' '" + png + "'") &&
             run(gdal + "-co ALPHA=YES '" + png + "' '" + out + "'");
    } else if (name == "gdal_palette") {
        const std::string tif = dir + "/pct.tif";
        ok = make_palette_tif(tif) && run(gdal + "'" + tif + "' '" + out + "'");
    }
    if (ok) {
        std::filesystem::create_directories(shared, ec);
        std::filesystem::rename(out, final_path, ec);
        ok = !ec;
    }
    made[name] = ok ? final_path.string() : "";
    return made[name];
}

}  // namespace jp2test
