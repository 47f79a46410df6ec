// jpx_source_walk.h - what the code-stream and compositing-layer records of
// a JPX file see of the source that files them: one more step of the lazy
// top-level walk, how far the walk has got, whether the file is plain JP2,
// the default JP2 header, the data references and the metadata tree. The
// source builds and owns the records, so they reach it only through this
// narrow view and never depend on the source itself.
#pragma once

#include <cstdint>
#include <vector>

#include "jpeg2000/jp2/j2_component_map.h"
#include "jpeg2000/jp2/jp2_channels.h"
#include "jpeg2000/jp2/jp2_colour.h"
#include "jpeg2000/jp2/jp2_data_references.h"
#include "jpeg2000/jp2/jp2_dimensions.h"
#include "jpeg2000/jp2/jp2_input_box.h"
#include "jpeg2000/jp2/jp2_palette.h"
#include "jpeg2000/jp2/jp2_resolution.h"
#include "jpeg2000/jp2/jpx_metadata.h"

class jpx_codestream_state;

class jpx_source_walk {
public:
    jpx_source_walk(const jpx_source_walk&) = delete;
    jpx_source_walk& operator=(const jpx_source_walk&) = delete;

    // Dispatches the next top-level box; false when there is none.
    virtual bool parse_next_box(bool already_open = false) = 0;
    // Walks as far as needed to reach code-stream `idx`; null when absent.
    virtual jpx_codestream_state* get_codestream(int32_t idx) = 0;
    // Parts of the default JP2 header, null until it is final.
    virtual const jp2_dimensions* get_default_dimensions() = 0;
    virtual const jp2_palette* get_default_palette() = 0;
    virtual const j2_component_map* get_default_component_map() = 0;
    virtual const jp2_channels* get_default_channels() = 0;
    virtual const std::vector<jp2_colour>* get_default_colours() = 0;

    jp2_family_src* src;
    bool jp2_only = false;
    bool walk_complete = false;
    jp2_resolution_info default_resolution;
    bool have_default_resolution = false;
    jp2_data_reference_table dtbl;
    jpx_metadata_manager metadata;

protected:
    explicit jpx_source_walk(jp2_family_src* s) : src(s) {}
    ~jpx_source_walk() = default;
};
