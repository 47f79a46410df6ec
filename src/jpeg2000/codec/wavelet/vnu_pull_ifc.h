// vnu_pull_ifc.h - the interface through which the inverse wavelet tree
// pulls rows: a synthesis node pulls from its children without knowing
// whether a child is another node or a subband decoder. Rows are handed
// over one at a time, strictly in order, each written at the puller's
// chosen offset into the caller's line.
#pragma once

#include <cstdint>

#include "jpeg2000/codec/engine/vnu_sample_pool.h"

class vnu_thread_entity;

class vnu_pull_ifc_base {
public:
    virtual ~vnu_pull_ifc_base() = default;
    // Creates what was reserved and starts; later calls do nothing.
    virtual void begin_pulling(vnu_thread_entity* env) = 0;
    // Writes the next row into `line`, starting at this object's pull
    // offset. The line must have this object's sample form and room for its
    // width after the offset (plus the group room of its layout).
    virtual void fetch_line(vnu_line_buffer& line, vnu_thread_entity* env) = 0;
    // The same into raw memory: `row` is where the row's first sample goes
    // (the offset already applied), with group room past the width.
    virtual void fetch_row(void* row, vnu_thread_entity* env) = 0;
    // Samples per row and the form of the rows delivered.
    virtual int32_t row_width() const = 0;
    virtual bool uses_16bit() const = 0;
    virtual bool holds_integers() const = 0;
};
