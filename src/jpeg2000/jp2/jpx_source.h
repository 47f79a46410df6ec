// jpx_source.h - a JP2 or JPX file opened for reading. jpx_source checks
// the first boxes (signature, file type, reader requirements), then walks
// the top-level boxes lazily and files what it meets: code-stream boxes and
// fragment tables, code-stream and layer headers, the default JP2 header,
// data references, the composition and the metadata tree. Code-streams and
// compositing layers are reached through the light handles declared in
// jpx_codestream.h and jpx_layer.h.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "jpeg2000/jp2/j2_component_map.h"
#include "jpeg2000/jp2/jp2_channels.h"
#include "jpeg2000/jp2/jp2_colour.h"
#include "jpeg2000/jp2/jp2_data_references.h"
#include "jpeg2000/jp2/jp2_dimensions.h"
#include "jpeg2000/jp2/jp2_input_box.h"
#include "jpeg2000/jp2/jp2_palette.h"
#include "jpeg2000/jp2/jp2_resolution.h"
#include "jpeg2000/jp2/jpx_codestream.h"
#include "jpeg2000/jp2/jpx_compatibility.h"
#include "jpeg2000/jp2/jpx_composition.h"
#include "jpeg2000/jp2/jpx_layer.h"
#include "jpeg2000/jp2/jpx_metadata.h"
#include "jpeg2000/jp2/jpx_source_walk.h"

class jpx_source_state final : public jpx_source_walk {
public:
    jpx_source_state(jp2_family_src* src);
    ~jpx_source_state();

    bool parse_next_box(bool already_open = false) override;
    // Whether the default JP2 header is final (read, or the walk ended).
    bool parse_jp2_header();
    const jp2_dimensions* get_default_dimensions() override;
    const jp2_palette* get_default_palette() override;
    const j2_component_map* get_default_component_map() override;
    const jp2_channels* get_default_channels() override;
    const std::vector<jp2_colour>* get_default_colours() override;
    const jp2_resolution_info* get_default_resolution();

    jpx_codestream_state* get_codestream(int32_t idx) override;

    int32_t src_open_count = 0;
    bool signature_ok = false, ftyp_ok = false, rreq_read = false, opened = false;
    bool in_dispatch = false;
    int32_t num_codestreams = 0, num_layers = 0;
    jp2_input_box top_box;

    jp2_input_box jp2h_box;
    bool have_jp2h = false, jp2h_parsed = false;
    jp2_dimensions default_dims;
    jp2_palette default_palette;
    j2_component_map default_cmap;
    jp2_channels default_channels;
    std::vector<jp2_colour> default_colours;

    bool have_dtbl = false;

    std::vector<std::unique_ptr<jpx_codestream_state>> codestreams;
    int32_t header_cursor = -1, stream_cursor = -1;
    std::vector<std::unique_ptr<jpx_layer_state>> layers;

    jpx_compatibility compatibility;
    jpx_composition composition;

    // Opens the top-level box after the last one dispatched. While the file
    // is still being told from other data (`quiet`), a header with an illegal
    // length answers false instead of raising an error.
    bool open_top_box(bool quiet = false);
    // Why the finished walk found no code-stream box, when the data tell
    // more than that: empty, or a sentence beginning with two spaces.
    const std::string& get_walk_end_note() const { return m_walk_end_note; }

private:
    jpx_codestream_state* advance_cursor(int32_t& cursor);
    void end_walk();
    std::string overrun_note();
    int64_t m_next_pos = 0;
    bool m_after_rubber = false;
    // The last top-level box opened: its type and where it starts.
    uint32_t m_last_type = 0;
    int64_t m_last_pos = -1;
    std::string m_walk_end_note;
    void add_layer();
};

class jpx_source {
public:
    jpx_source() = default;
    virtual ~jpx_source();
    jpx_source(const jpx_source&) = delete;
    jpx_source& operator=(const jpx_source&) = delete;

    // 1 opened; -1 not a JP2-family file (only with return_if_incompatible,
    // else an error). Never 0: every box here is complete.
    virtual int open(jp2_family_src* src, bool return_if_incompatible = false);
    virtual bool close();

    bool exists() const { return m_state != nullptr; }
    bool get_num_codestreams(uint32_t& count);
    jpx_codestream_source get_codestream(int32_t idx, bool need_main_header = true);
    jpx_compositing_layer get_compositing_layer(int32_t idx, bool need_stream_headers = true);

    // What the rest of the file declares (null before a completed open).
    const jpx_compatibility* access_compatibility() const;
    const jpx_composition* access_composition();
    jpx_metadata_manager* access_metadata();
    const jp2_data_reference_table* access_data_references() const;

private:
    void fail(bool quiet, const char* message, int& result);
    std::unique_ptr<jpx_source_state> m_state;
};
