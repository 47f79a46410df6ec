// jpx_layer.cpp - compositing-layer records: header boxes, registration of
// code-streams and completion from the default JP2 header.
#include "jpeg2000/jp2/jpx_layer.h"

#include "jpeg2000/jp2/jp2_report.h"
#include "jpeg2000/jp2/jpx_codestream.h"
#include "jpeg2000/jp2/jpx_source_walk.h"

namespace {
// Box types for the colour group and codestream registration boxes.
constexpr uint32_t kCgrp = jp2_box_type("cgrp");
constexpr uint32_t kCreg = jp2_box_type("creg");

// ceil(v / d) for v >= 0, d > 0.
uint64_t ceil_div(uint64_t v, uint64_t d) { return v == 0 ? 0 : (v - 1) / d + 1; }
}  // namespace

// ---------------------------------------------------------------------------
// jpx_registration

void jpx_registration::parse_creg(jp2_input_box& box) {
    // Only one creg box is allowed per layer header; non-empty entries mean one was already read.
    if (!entries.empty())
        jp2_format_error(
            "JPX data source appears to contain multiple JPX Codestream Registration (creg) boxes "
            "within the same compositing layer header (jplh) box.");
    uint16_t xs16 = 0, ys16 = 0;
    if (!box.read_u16(xs16) || !box.read_u16(ys16) || xs16 == 0 || ys16 == 0)
        jp2_format_error(
            "Malformed Codestream Registration (creg) box found in JPX data source.  Insufficient "
            "or illegal fields encountered.");
    xs = xs16;
    ys = ys16;
    // After the two 16-bit denominators, each entry takes 6 bytes: a 16-bit codestream number,
    // then 8-bit resolutions and offsets.
    const int64_t remaining = box.get_remaining_bytes();
    if (remaining < 0 || remaining % 6 != 0)
        jp2_format_error(
            "Malformed Codestream Registration (creg) box found in JPX data source.  Box size does "
            "not seem to be equal to 4+6k where k must be the number of referenced codestreams.");
    // Entries grow as they are read; the stated length alone allocates nothing.
    for (int64_t k = remaining / 6; k > 0; --k) {
        uint16_t cdn = 0;
        uint8_t xr = 0, yr = 0, xo = 0, yo = 0;
        if (!(box.read_u16(cdn) && box.read_u8(xr) && box.read_u8(yr) && box.read_u8(xo) &&
              box.read_u8(yo)))
            jp2_format_error(
                "Malformed Codestream Registration (creg) box found in JPX data source.  Box size "
                "does not seem to be equal to 4+6k where k must be the number of referenced "
                "codestreams.");
        // A zero resolution is reported through vnu_error, with the codestream number in the
        // message.
        if (xr == 0 || yr == 0) {
            vnu_error e(kVnuFormatErrorBanner);
            e << "Malformed Codestream Registration (creg) box found in JPX data source.  Illegal "
                 "(zero-valued) resolution parameters found for codestream "
              << uint32_t(cdn) << ".";
        }
        // Offsets range from 0 to the denominator minus 1: with xs = 4, xo may be 0 to 3.
        if (xo >= xs || yo >= ys)
            jp2_format_error(
                "Malformed Codestream Registration (creg) box found in JPX data source.  Alignment "
                "offsets must be strictly less than the denominator (point density) parameters, as "
                "explained in the JPX standard (accounting for corrigenda).");
        // Stored in this order: codestream, y offset, x offset, y resolution, x resolution.
        entries.push_back({int32_t(cdn), yo, xo, yr, xr});
    }
    box.close();
}

void jpx_registration::set_default(int32_t codestream) {
    // Codestream n then covers the layer at full scale, with no offset.
    entries.assign(1, entry{codestream, 0, 0, 1, 1});
    xs = ys = 1;
}

// ---------------------------------------------------------------------------
// jpx_layer_state

jpx_layer_state::jpx_layer_state(jpx_source_walk* o, int32_t idx) : owner(o), index(idx) {}

void jpx_layer_state::parse_header_box(jp2_input_box& box) {
    have_header_locator = true;
    header_locator = box.get_locator();
    read_header(box);
    // finish may return false here; the layer then stays unfinished, keeping what it has gathered.
    finish();
}

void jpx_layer_state::read_header(jp2_input_box& jplh) {
    // The group outlives the sub-box opened inside it: an error unwinding
    // from a sub-box's parse closes the sub-box first, into a live group.
    jp2_input_box cgrp, sub;
    bool in_group = false;
    while (true) {
        // Sub-boxes come from the group while one is open, otherwise from jplh. The end of a group
        // returns to jplh, and the end of jplh ends the loop.
        jp2_input_box& container = in_group ? cgrp : jplh;
        if (!sub.open(&container)) {
            if (!in_group)
                break;
            cgrp.close();
            in_group = false;
            continue;
        }
        const uint32_t t = sub.get_box_type();
        // Only one level of grouping is entered: a cgrp inside a cgrp is not opened as a group.
        if (t == kCgrp && !in_group) {
            cgrp.transplant(sub);
            in_group = true;
            continue;
        }
        if (t == jp2_channel_definition_4cc || t == jp2_opacity_4cc)
            channels.parse_cdef_or_opct_box(sub);
        else if (t == jp2_colour_4cc) {
            if (!in_group)
                jp2_format_warning(
                    "Colour description (colr) box found inside a compositing layer header (jplh) "
                    "box, but not wrapped by a colour group (cgrp) box.  This is technically a "
                    "violation of the JPX standard, but we will parse the box anyway.");
            colours.emplace_back();
            colours.back().parse_colr_box(sub);
        } else if (t == kCreg)
            registration.parse_creg(sub);
        else if (t == jp2_resolution_4cc) {
            resolution.parse_res_box(sub);
            have_resolution = true;
        } else if (owner->metadata.accepts(t)) {
            // The first metadata box creates a node numbered by this layer's index, and each such
            // box becomes a child of it.
            if (!metanode)
                metanode = owner->metadata.get_root()->add_number_list({}, {index}, false);
            metanode->add_child()->parse_box(sub);
        }
        // Some parsers close the sub-box themselves; parse_creg does.
        if (sub.exists())
            sub.close();
    }
    jplh.close();
}

bool jpx_layer_state::finish() {
    if (finished)
        return true;
    // In a JPX source, top-level boxes are pulled from the owner until this layer's header is seen
    // or none remain. A plain JP2 source goes on without a header.
    if (!owner->jp2_only)
        while (!have_header_locator && !owner->walk_complete && owner->parse_next_box()) {
        }
    // false means not yet. What has been gathered so far is kept, so a later call does only what
    // is still missing.
    if (!owner->jp2_only && !have_header_locator && !owner->walk_complete)
        return false;
    // Without a creg box, layer n uses codestream n.
    if (registration.empty())
        registration.set_default(index);
    for (const jpx_registration::entry& e : registration.entries) {
        jpx_codestream_state* cs = owner->get_codestream(e.codestream);
        if (!cs) {
            // A missing codestream may still appear while the walk goes on; once the walk is
            // complete, it is an error.
            if (!owner->walk_complete)
                return false;
            jp2_format_error(
                "Encountered a JPX compositing layer box which utilizes a non-existent codestream!");
        }
        if (!cs->finish(true))
            return false;
    }
    // The size comes from the codestreams: the smallest xr x width + xo over all entries, divided
    // by xs and rounded up. Width 100 with xr 3, xo 1 and xs 2 gives 301 / 2, which rounds up to
    // 151.
    if (registration.height == 0 || registration.width == 0) {
        uint64_t min_w = UINT64_MAX, min_h = UINT64_MAX;
        for (const jpx_registration::entry& e : registration.entries) {
            const jp2_dimensions& d = owner->get_codestream(e.codestream)->dims;
            min_w = std::min(min_w, uint64_t(e.xr) * d.get_width() + uint64_t(e.xo));
            min_h = std::min(min_h, uint64_t(e.yr) * d.get_height() + uint64_t(e.yo));
        }
        const uint64_t w = ceil_div(min_w, registration.xs);
        const uint64_t h = ceil_div(min_h, registration.ys);
        if (w > UINT32_MAX || h > UINT32_MAX)
            jp2_format_error(
                "Malformed Codestream Registration (creg) box found in JPX data source.  "
                "Insufficient or illegal fields encountered.");
        registration.width = uint32_t(w);
        registration.height = uint32_t(h);
    }
    // Missing colours and channels are copied from the owner's defaults. A null default means the
    // defaults are not there yet, so finish returns false. Anything already copied is no longer
    // empty and is skipped on the next call.
    if (colours.empty()) {
        const std::vector<jp2_colour>* dc = owner->get_default_colours();
        if (!dc)
            return false;
        for (const jp2_colour& c : *dc) {
            colours.emplace_back();
            colours.back().copy_from(c);
        }
    }
    if (!channels.is_initialized()) {
        const jp2_channels* dch = owner->get_default_channels();
        if (!dch)
            return false;
        if (dch->is_initialized())
            channels.copy_from(*dch);
    }
    if (!have_resolution && owner->have_default_resolution) {
        resolution = owner->default_resolution;
        have_resolution = true;
    }
    // The colour count comes from the first description that reports one, and is 0 if none does.
    int num_colours = 0;
    for (const jp2_colour& c : colours)
        if (c.get_num_colours() > 0) {
            num_colours = c.get_num_colours();
            break;
        }
    // Channels are finalized and mapped to every registered codestream's components before the
    // colours are finalized against them.
    channels.finalize(num_colours, false);
    for (const jpx_registration::entry& e : registration.entries)
        channels.resolve_component_map(owner->get_codestream(e.codestream)->cmap, e.codestream);
    if (!channels.all_sources_known())
        jp2_format_error(
            "JP2/JPX source is internally inconsistent.  Either an explicit channel mapping box, "
            "or the set of channels implicitly identified by a colour space box, cannot all be "
            "associated with available code-stream image components.");
    for (jp2_colour& c : colours)
        c.finalize(channels);
    finished = true;
    return true;
}

bool jpx_layer_state::streams_ready() {
    if (!finished)
        return false;
    // Ready only once finish has succeeded and every registered codestream reports its stream
    // ready. A failure leaves codestreams_ready as it was.
    for (const jpx_registration::entry& e : registration.entries) {
        jpx_codestream_state* cs = owner->get_codestream(e.codestream);
        if (!cs || !cs->stream_ready())
            return false;
    }
    codestreams_ready = true;
    return true;
}

// ---------------------------------------------------------------------------
// jpx_compositing_layer

int32_t jpx_compositing_layer::get_layer_id() const { return m_state ? m_state->index : -1; }

const jp2_channels* jpx_compositing_layer::get_channels() const {
    return m_state ? &m_state->channels : nullptr;
}

const jp2_colour* jpx_compositing_layer::get_colour(int32_t n) const {
    if (!m_state || n < 0)
        return nullptr;
    // With no colour description, an empty one is appended to the layer state, so n == 0 returns
    // it rather than null.
    if (m_state->colours.empty())
        m_state->colours.emplace_back();
    return size_t(n) < m_state->colours.size() ? &m_state->colours[size_t(n)] : nullptr;
}

const jpx_registration* jpx_compositing_layer::get_registration() const {
    return m_state ? &m_state->registration : nullptr;
}

void jpx_compositing_layer::get_layer_size(uint32_t& height, uint32_t& width) const {
    // Both are 0 without a layer state, and also before finish has computed the size.
    height = m_state ? m_state->registration.height : 0;
    width = m_state ? m_state->registration.width : 0;
}
