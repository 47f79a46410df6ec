// jpx_codestream.h - one code-stream of a JPX file: its header box ("jpch")
// completed from the default JP2 header, and its code-stream box, either
// contiguous ("jp2c") or a fragment table ("ftbl"). jpx_codestream_source is
// the handle callers hold; it hands out the box the code-stream is read from.
#pragma once

#include <cstdint>
#include <memory>

#include "jpeg2000/jp2/j2_component_map.h"
#include "jpeg2000/jp2/jp2_dimensions.h"
#include "jpeg2000/jp2/jp2_palette.h"
#include "jpeg2000/jp2/jpx_input_box.h"

class jpx_source_walk;
class jpx_metanode;

class jpx_codestream_state {
public:
    jpx_codestream_state(jpx_source_walk* owner, int32_t idx);

    void parse_header_box(jp2_input_box& box);
    bool set_stream_box(jp2_input_box& box);
    bool finish(bool need_stream_box);
    bool stream_ready();
    bool read_fragment_table();

    jpx_source_walk* owner;
    int32_t index;
    bool header_finished = false;
    bool ready = false;
    bool own_box_handed_out = false;
    jp2_input_box header_box;
    jp2_dimensions dims;
    bool have_bpcc = false;
    jp2_palette palette;
    j2_component_map cmap;
    bool have_header_locator = false;
    jp2_locator header_locator;
    jpx_metanode* metanode = nullptr;
    bool have_stream_locator = false;
    jp2_locator stream_locator;
    jpx_input_box stream_box;
    bool stream_is_ftbl = false;
    std::unique_ptr<jpx_fragment_list> fragments;
};

class jpx_codestream_source {
public:
    jpx_codestream_source() = default;
    explicit jpx_codestream_source(jpx_codestream_state* s) : m_state(s) {}
    bool exists() const { return m_state != nullptr; }
    int32_t get_codestream_id() const;

    // The box the code-stream is read from, positioned at its first byte;
    // null when the code-stream is not ready. With box null the record's
    // own box is answered (once while open).
    jpx_input_box* open_stream(jpx_input_box* box = nullptr);
    const jp2_dimensions* access_dimensions() const;
    const jp2_palette* access_palette() const;
    const j2_component_map* access_component_map() const;
    const jpx_fragment_list* access_fragment_list() const;

private:
    jpx_codestream_state* m_state = nullptr;
};
