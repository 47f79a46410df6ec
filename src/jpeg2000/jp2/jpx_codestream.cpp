// jpx_codestream.cpp - code-stream records: header boxes, code-stream boxes
// and fragment tables, and the handle that hands the code-stream out.
#include "jpeg2000/jp2/jpx_codestream.h"

#include "jpeg2000/jp2/jp2_report.h"
#include "jpeg2000/jp2/jpx_source_walk.h"

namespace {
constexpr uint32_t kFtbl = jp2_box_type("ftbl");
constexpr uint32_t kFlst = jp2_box_type("flst");
}  // namespace

jpx_codestream_state::jpx_codestream_state(jpx_source_walk* o, int32_t idx) : owner(o), index(idx) {}

// JP2-only files skip code-stream header boxes. Otherwise the box is taken over, its locator kept,
// and finish(false) parses it and completes it from the default header.
void jpx_codestream_state::parse_header_box(jp2_input_box& box) {
    if (owner->jp2_only) {
        box.close();
        return;
    }
    header_box.transplant(box);
    have_header_locator = true;
    header_locator = header_box.get_locator();
    finish(false);
}

bool jpx_codestream_state::set_stream_box(jp2_input_box& box) {
    // The record takes over the caller's box, which is left open so open_stream can hand it out
    // directly.
    stream_box.transplant(box);
    have_stream_locator = true;
    stream_locator = stream_box.get_locator();
    stream_is_ftbl = stream_box.get_box_type() == kFtbl;
    if (stream_is_ftbl)
        read_fragment_table();
    // A contiguous stream is ready at once; a fragment table is ready only once its list has been
    // read.
    ready = !stream_is_ftbl || fragments != nullptr;
    return true;
}

// Scans the table for the first flst sub-box and parses it. It then reopens stream_box as a view
// over the fragments, typed as a contiguous code-stream, so readers see one stream. Sub-boxes of
// other types are skipped.
bool jpx_codestream_state::read_fragment_table() {
    if (fragments)
        return true;
    if (!stream_box.exists())
        return false;
    jp2_input_box sub;
    for (bool found = sub.open(&stream_box); found; found = sub.open_next()) {
        if (sub.get_box_type() != kFlst) {
            sub.close();
            continue;
        }
        auto list = std::make_unique<jpx_fragment_list>();
        list->parse_flst(sub);
        stream_box.close();
        fragments = std::move(list);
        stream_box.open_as(fragments.get(), &owner->dtbl, owner->src, jp2_codestream_4cc);
        return true;
    }
    // The whole table was read: without a list, the code-stream is nowhere.
    jp2_format_error("Fragment table (ftbl) box holds no fragment list (flst) box, so the code-stream it "
                     "stands for cannot be found.");
}

// A fragment table whose list is still unread is retried here; otherwise a stream box that exists
// makes the record ready.
bool jpx_codestream_state::stream_ready() {
    if (stream_is_ftbl && !fragments) {
        ready = read_fragment_table();
        return ready;
    }
    if (ready || !stream_box.exists())
        return ready;
    ready = true;
    return true;
}

// Once the header is finished, only the stream-box requirement is checked. Otherwise the owner's
// walk is advanced until this record's header (and, if asked, its stream box) is located or the
// walk stops. The header's sub-boxes are then parsed. Metadata boxes go under a number-list node
// for this code-stream index, created on first use.
bool jpx_codestream_state::finish(bool need_stream_box) {
    if (header_finished)
        return !need_stream_box || have_stream_locator;
    if (!owner->jp2_only)
        while ((!have_header_locator || (need_stream_box && !have_stream_locator)) &&
               owner->parse_next_box()) {
        }
    if (header_box.exists()) {
        jp2_input_box sub;
        for (bool found = sub.open(&header_box); found; found = sub.open_next()) {
            const uint32_t t = sub.get_box_type();
            if (t == jp2_image_header_4cc)
                dims.parse_ihdr_box(sub);
            else if (t == jp2_bits_per_component_4cc) {
                dims.parse_bpcc_box(sub);
                have_bpcc = true;
            } else if (t == jp2_palette_4cc)
                palette.parse_pclr_box(sub);
            else if (t == jp2_component_mapping_4cc)
                cmap.parse_cmap_box(sub);
            else if (owner->metadata.accepts(t)) {
                if (!metanode)
                    metanode = owner->metadata.get_root()->add_number_list({index}, {}, false);
                metanode->add_child()->parse_box(sub);
            }
            // Sub-boxes a parser left open, or of types not handled, are closed here so open_next
            // can advance.
            if (sub.exists())
                sub.close();
        }
        header_box.close();
    }
    // Without its own header box, defaults may not be used until the walk is complete, since the
    // header could still come later; false asks the caller to retry.
    if (!owner->jp2_only && !have_header_locator && !owner->walk_complete)
        return false;
    if (!dims.is_initialized()) {
        // A null default means the default header is not yet available, so the call retries later;
        // a default that exists but lacks an image header is an error.
        const jp2_dimensions* d = owner->get_default_dimensions();
        if (!d)
            return false;
        if (!d->is_initialized())
            jp2_format_error(
                "JPX source contains no image header box for a codestream.  The image header "
                "(ihdr) box cannot be found in a codestream header (chdr) box, and does not exist "
                "within a default JP2 header (jp2h) box.");
        dims.copy_from(*d);
    }
    // A palette is optional, so a default is copied only if one was actually read.
    if (!palette.is_read()) {
        const jp2_palette* p = owner->get_default_palette();
        if (!p)
            return false;
        if (p->is_read())
            palette.copy_from(*p);
    }
    // A palette makes a component mapping mandatory, taken from this header or else from the
    // default one.
    if (palette.is_read() && !cmap.is_read()) {
        const j2_component_map* m = owner->get_default_component_map();
        if (!m)
            return false;
        if (!m->is_read())
            jp2_format_error(
                "JPX source contains a codestream with a palette (pclr) box, but no component "
                "mapping (cmap) box.  This illegal situation has been detected after examining both "
                "the codestream header (chdr) box, if any, for that codestream, and the default JP2 "
                "header (jp2h) box, if any.");
        cmap.copy_from(*m);
    }
    // Validation and mapping run once all parts are in place; header_finished then makes later
    // calls skip all parsing.
    dims.validate();
    palette.validate();
    cmap.resolve(&dims, &palette);
    header_finished = true;
    return !need_stream_box || have_stream_locator;
}

// ---------------------------------------------------------------------------
// jpx_codestream_source

int32_t jpx_codestream_source::get_codestream_id() const { return m_state ? m_state->index : -1; }

// With a null box, the first call returns the record's own open stream box. A later null call
// raises while that box is still open and reopens it once closed. A caller-supplied box is opened
// over the fragment list or at the stream locator.
jpx_input_box* jpx_codestream_source::open_stream(jpx_input_box* box) {
    jpx_codestream_state* s = m_state;
    if (!s || !s->stream_ready())
        return nullptr;
    if (!box) {
        if (!s->own_box_handed_out) {
            s->own_box_handed_out = true;
            if (s->stream_box.exists())
                return &s->stream_box;
        } else if (s->stream_box.exists()) {
            jp2_format_error(
                "Attempting to use `jpx_codestream_source::open_stream' a second time, to gain "
                "access to the same codestream, without first closing the box.  To maintain "
                "multiple open instances of the same codestream, you should supply your own "
                "`jpx_input_box' object, rather than attempting to use the internal resource "
                "multiple times concurrently.");
        }
        box = &s->stream_box;
    }
    if (s->fragments)
        box->open_as(s->fragments.get(), &s->owner->dtbl, s->owner->src, jp2_codestream_4cc);
    else
        box->open(s->owner->src, s->stream_locator);
    return box;
}

// Each accessor answers null for a handle without a record.
const jp2_dimensions* jpx_codestream_source::access_dimensions() const {
    return m_state ? &m_state->dims : nullptr;
}
const jp2_palette* jpx_codestream_source::access_palette() const {
    return m_state ? &m_state->palette : nullptr;
}
const j2_component_map* jpx_codestream_source::access_component_map() const {
    return m_state ? &m_state->cmap : nullptr;
}
const jpx_fragment_list* jpx_codestream_source::access_fragment_list() const {
    return m_state ? m_state->fragments.get() : nullptr;
}
