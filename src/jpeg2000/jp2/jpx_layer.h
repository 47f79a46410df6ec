// jpx_layer.h - one compositing layer of a JPX file: its header box
// ("jplh") with colour groups, channel and opacity definitions, code-stream
// registration ("creg") and resolution, completed from the default JP2
// header. jpx_compositing_layer is the handle callers hold.
#pragma once

#include <cstdint>
#include <vector>

#include "jpeg2000/jp2/jp2_channels.h"
#include "jpeg2000/jp2/jp2_colour.h"
#include "jpeg2000/jp2/jp2_input_box.h"
#include "jpeg2000/jp2/jp2_resolution.h"

class jpx_source_walk;
class jpx_metanode;

class jpx_registration {
public:
    struct entry {
        int32_t codestream = 0;
        int32_t yo = 0, xo = 0, yr = 1, xr = 1;
    };
    void parse_creg(jp2_input_box& box);
    void set_default(int32_t codestream);
    bool empty() const { return entries.empty(); }

    std::vector<entry> entries;
    uint32_t ys = 1, xs = 1;
    uint32_t height = 0, width = 0;
};

class jpx_layer_state {
public:
    jpx_layer_state(jpx_source_walk* owner, int32_t idx);

    void parse_header_box(jp2_input_box& box);
    bool finish();
    bool streams_ready();

    jpx_source_walk* owner;
    int32_t index;
    bool finished = false;
    bool codestreams_ready = false;
    bool have_header_locator = false;
    jp2_locator header_locator;
    jp2_resolution_info resolution;
    bool have_resolution = false;
    jp2_channels channels;
    std::vector<jp2_colour> colours;
    jpx_registration registration;
    jpx_metanode* metanode = nullptr;

private:
    void read_header(jp2_input_box& box);
};

class jpx_compositing_layer {
public:
    jpx_compositing_layer() = default;
    explicit jpx_compositing_layer(jpx_layer_state* s) : m_state(s) {}
    bool exists() const { return m_state != nullptr; }
    int32_t get_layer_id() const;
    const jp2_channels* get_channels() const;
    // Colour description n; the first always exists (it may be empty).
    const jp2_colour* get_colour(int32_t n) const;
    const jpx_registration* get_registration() const;
    void get_layer_size(uint32_t& height, uint32_t& width) const;

private:
    jpx_layer_state* m_state = nullptr;
};
