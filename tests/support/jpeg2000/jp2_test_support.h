// jp2_test_support.h - helpers of the JP2 box tests: byte builders for
// hand-made boxes, a memory target, capture of codec errors and warnings,
// a reader of a file's JP2 header into its descriptions, and fixtures made
// by the peer tools (GDAL, the opj_* tools) at test time.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "jpeg2000/codec/codestream/vnu_compressed.h"
#include "jpeg2000/codec/codestream/vnu_messages.h"
#include "jpeg2000/jp2/j2_component_map.h"
#include "jpeg2000/jp2/jp2_channels.h"
#include "jpeg2000/jp2/jp2_colour.h"
#include "jpeg2000/jp2/jp2_dimensions.h"
#include "jpeg2000/jp2/jp2_input_box.h"
#include "jpeg2000/jp2/jp2_palette.h"
#include "jpeg2000/jp2/jp2_resolution.h"

namespace jp2test {

using bytes = std::vector<uint8_t>;

bytes be16(uint16_t v);
bytes be32(uint32_t v);
bytes be64(uint64_t v);
bytes text(const std::string& s);
bytes cat(std::initializer_list<bytes> parts);
// A box with an 8-byte header (LBox = 8 + contents unless given).
bytes box(const char* type, const bytes& contents);
bytes box_lbox(uint32_t lbox, const char* type, const bytes& contents);
bytes box_xl(uint64_t xlbox, const char* type, const bytes& contents);

// An ICC profile: header fields, then the tag table, then the tag data;
// a tag's offset and size may be forced.
struct icc_tag {
    std::string sig;
    bytes data;
    int64_t offset = -1;
    int64_t size = -1;
};
bytes icc(const char* cls, const char* space, const char* pcs, const std::vector<icc_tag>& tags,
          int64_t count_override = -1);
bytes curv(uint32_t n);
bytes xyz();

// Runs f; answers the codec error's text ("" when none was raised).
std::string error_of(const std::function<void()>& f);
// The text after the file-format error banner.
std::string strip_banner(const std::string& msg);

// Records the warnings raised on this thread while it lives.
class warning_recorder : public vnu_message {
public:
    warning_recorder();
    ~warning_recorder() override;
    void add_text(const char* text) override { m_current += text; }
    void flush(bool end) override {
        if (end) {
            warnings.push_back(m_current);
            m_current.clear();
        }
    }
    std::vector<std::string> warnings;

private:
    std::string m_current;
    vnu_message* m_prev_warning;
    vnu_message* m_prev_error;
};

class memory_target : public vnu_compressed_target {
public:
    bool write(const uint8_t* buf, int32_t n) override;
    bool start_overwrite(int64_t n) override;
    bool end_overwrite() override;
    bytes data;
    int64_t writes = 0;
    bool overwrite_allowed = true;

private:
    int64_t m_pos = 0;
    int64_t m_restore = -1;
};

// Everything a JP2 header box describes.
struct jp2_header {
    jp2_dimensions dims;
    jp2_palette palette;
    j2_component_map cmap;
    jp2_channels channels;
    jp2_colour colour;
    std::vector<jp2_colour> extra_colours;
    jp2_resolution_info resolution;
    bool has_resolution = false;
};

// Walks the top-level boxes of a JP2 file: parses its jp2h into `header`
// (and completes the descriptions) and reports the jp2c contents start.
struct jp2_file_info {
    jp2_header header;
    int64_t jp2c_start = -1;
    std::vector<std::string> top_level_types;
};
void read_jp2_file(const bytes& file, jp2_file_info& info, uint32_t flags = VNU_SOURCE_CAP_SEEKABLE,
                   int32_t max_read = 0);
void parse_jp2h(jp2_input_box& jp2h, jp2_header& header);

bytes read_file(const std::string& path);
void write_file(const std::string& path, const bytes& data);
// Runs a shell command; its standard output, or nullopt when it failed.
std::optional<std::string> run(const std::string& command);
bool have_tool(const char* name);
// A scratch directory for this test process.
const std::string& scratch_dir();
std::string conformance_file(const std::string& name);
std::string sample_ppm();

// Peer-made JP2 fixtures by name (generated once per process); "" when the
// tools are missing. Names: opj, gdal, gdal_geojp2, gdal_gmljp2,
// gdal_both, gdal_alpha, gdal_int16, gdal_uint12, gdal_palette.
std::string peer_fixture(const std::string& name);
std::vector<std::string> peer_fixture_names();

}  // namespace jp2test
