// jpx_source.cpp - opening a JP2-family file and the lazy top-level walk.
#include "jpeg2000/jp2/jpx_source.h"

#include <cstdio>

#include "jpeg2000/jp2/jp2_report.h"

namespace {
constexpr uint32_t kFtbl = jp2_box_type("ftbl");
constexpr uint32_t kJpch = jp2_box_type("jpch");
constexpr uint32_t kJplh = jp2_box_type("jplh");
constexpr uint32_t kComp = jp2_box_type("comp");
constexpr uint32_t kRreq = jp2_box_type("rreq");

const char* kNoSignature =
    "Data source supplied to `jpx_source::open' does not commence with a valid JP2-family "
    "signature box.";
const char* kNoFtyp =
    "Data source supplied to `jpx_source::open' does not contain a correctly positioned file-type "
    "(ftyp) box.";
const char* kBadBrands =
    "Data source supplied to `jpx_source::open' contains a correctly positioned file-type box, "
    "but that box does not identify either JP2 or JPX as a compatible file type.";
const char* kNoRreq =
    "Data source supplied to `jpx_source::open' does not contain a correctly positioned reader "
    "requirements box.";
}  // namespace

// ---------------------------------------------------------------------------
// jpx_source_state

jpx_source_state::jpx_source_state(jp2_family_src* s)
    : jpx_source_walk(s), src_open_count(s ? s->get_open_count() : 0) {}

jpx_source_state::~jpx_source_state() {
    // Records hold boxes of the family source; they go before it is touched again.
    layers.clear();
    codestreams.clear();
}

// After a rubber box, whose body runs to the end of the data, no further top-level box can follow.
bool jpx_source_state::open_top_box(bool quiet) {
    if (m_after_rubber)
        return false;
    if (!top_box.open_top_level(src, m_next_pos, quiet))
        return false;
    m_after_rubber = top_box.is_rubber();
    m_last_type = top_box.get_box_type();
    m_last_pos = top_box.get_locator().file_pos;
    // The next box starts right after this one's stated length, which may lie past the real end of
    // the data.
    m_next_pos = m_last_pos + top_box.get_box_length();
    return true;
}

void jpx_source_state::end_walk() {
    walk_complete = true;
    // A file with no layer headers gets one implicit layer for each code-stream found.
    if (num_layers == 0)
        for (int32_t i = 0; i < num_codestreams; ++i)
            add_layer();
    if (num_codestreams == 0)
        m_walk_end_note = overrun_note();
}

std::string jpx_source_state::overrun_note() {
    // A box whose stated length runs past the end of the data hides whatever
    // was meant to follow it: its last byte cannot be read. Only a seekable
    // source can be asked about a byte behind the walk.
    uint8_t last;
    // Returns empty unless the last box's final byte, just before m_next_pos, cannot be read from
    // a seekable source. The note opens with two spaces because it is added to the end of another
    // message.
    if (m_after_rubber || m_last_pos < 0 || !src->is_seekable() || src->read_at(m_next_pos - 1, &last, 1) == 1)
        return {};
    char type[5] = {};
    for (int i = 0; i < 4; ++i) {
        const char c = char(m_last_type >> (24 - 8 * i));
        // Bytes outside printable ASCII become '?' so the box type can be shown safely in text.
        type[i] = c >= 0x20 && c < 0x7F ? c : '?';
    }
    char note[200];
    std::snprintf(note, sizeof note,
                  "  The top-level `%s' box at byte %lld declares a length of %lld bytes, which runs past "
                  "the end of the data.",
                  type, static_cast<long long>(m_last_pos), static_cast<long long>(m_next_pos - m_last_pos));
    return note;
}

jpx_codestream_state* jpx_source_state::advance_cursor(int32_t& cursor) {
    // Code-stream boxes and code-stream header boxes each move their own cursor. Whichever reaches
    // an index first creates that record, so the nth stream box and the nth header box fill the
    // same record whatever their order in the file.
    ++cursor;
    if (cursor >= num_codestreams) {
        codestreams.push_back(std::make_unique<jpx_codestream_state>(this, num_codestreams));
        ++num_codestreams;
    }
    return codestreams[size_t(cursor)].get();
}

void jpx_source_state::add_layer() {
    layers.push_back(std::make_unique<jpx_layer_state>(this, num_layers));
    ++num_layers;
}

jpx_codestream_state* jpx_source_state::get_codestream(int32_t idx) {
    while (idx >= num_codestreams && parse_next_box()) {
    }
    return idx >= 0 && idx < num_codestreams ? codestreams[size_t(idx)].get() : nullptr;
}

bool jpx_source_state::parse_next_box(bool already_open) {
    // in_dispatch stops a box handler from reentering the walk. The guard below clears the flag on
    // every exit path, including exceptions.
    if (walk_complete || in_dispatch)
        return false;
    if (!already_open && !open_top_box()) {
        end_walk();
        return false;
    }
    in_dispatch = true;
    struct clear_mark {
        bool& flag;
        ~clear_mark() { flag = false; }
    } guard{in_dispatch};
    const uint32_t t = top_box.get_box_type();
    if (t == jp2_dtbl_4cc) {
        if (have_dtbl)
            jp2_format_error(
                "JP2-family data source appears to contain more than one data reference (dtbl) "
                "box.  At most one should be found in the file.");
        have_dtbl = true;
        jp2_input_box b;
        b.transplant(top_box);
        dtbl.parse_dtbl_box(b);
    } else if (t == jp2_header_4cc) {
        if (have_jp2h)
            jp2_format_error(
                "JP2-family data source contains more than one top-level JP2 header (jp2h) box.");
        have_jp2h = true;
        jp2h_box.transplant(top_box);
        // The flag is dropped before the header is read, so the default-header parse runs outside
        // the dispatch guard.
        in_dispatch = false;
        parse_jp2_header();
    } else if (t == jp2_codestream_4cc || t == kFtbl) {
        advance_cursor(stream_cursor)->set_stream_box(top_box);
    } else if (t == kJpch) {
        advance_cursor(header_cursor)->parse_header_box(top_box);
    } else if (t == kJplh && !jp2_only) {
        add_layer();
        layers.back()->parse_header_box(top_box);
    } else if (t == kComp) {
        composition.take_box(top_box);
    } else if (metadata.accepts(t)) {
        metadata.get_root()->add_child()->parse_box(top_box);
    } else {
        top_box.close();
    }
    // Covers every handler that leaves the box open, so the next call always starts from a closed
    // top box.
    if (top_box.exists())
        top_box.close();
    // A JP2-only file has exactly one implicit layer, added once the first code-stream appears.
    if (jp2_only && num_codestreams > 0 && num_layers == 0)
        add_layer();
    return true;
}

bool jpx_source_state::parse_jp2_header() {
    if (jp2h_parsed)
        return true;
    while (!have_jp2h && parse_next_box()) {
    }
    // With no jp2h box, the result is true only once the walk has ended, so the defaults stay
    // empty. It is false when the walk stopped early, for example when this is called during a
    // dispatch.
    if (!have_jp2h)
        return walk_complete;
    jp2_input_box sub;
    for (bool found = sub.open(&jp2h_box); found; found = sub.open_next()) {
        const uint32_t t = sub.get_box_type();
        if (t == jp2_image_header_4cc)
            default_dims.parse_ihdr_box(sub);
        else if (t == jp2_bits_per_component_4cc)
            default_dims.parse_bpcc_box(sub);
        else if (t == jp2_colour_4cc) {
            default_colours.emplace_back();
            default_colours.back().parse_colr_box(sub);
        } else if (t == jp2_palette_4cc)
            default_palette.parse_pclr_box(sub);
        else if (t == jp2_component_mapping_4cc)
            default_cmap.parse_cmap_box(sub);
        else if (t == jp2_channel_definition_4cc)
            default_channels.parse_cdef_or_opct_box(sub);
        else if (t == jp2_resolution_4cc) {
            default_resolution.parse_res_box(sub);
            have_default_resolution = true;
        }
        // Sub-boxes left open by an unrecognised type are closed here so open_next can move on.
        if (sub.exists())
            sub.close();
    }
    jp2h_box.close();
    // Runs once, after every sub-box, so a resolution box anywhere in the header is taken into
    // account.
    default_resolution.finalize();
    jp2h_parsed = true;
    return true;
}

const jp2_dimensions* jpx_source_state::get_default_dimensions() {
    return parse_jp2_header() ? &default_dims : nullptr;
}
const jp2_palette* jpx_source_state::get_default_palette() {
    return parse_jp2_header() ? &default_palette : nullptr;
}
const j2_component_map* jpx_source_state::get_default_component_map() {
    return parse_jp2_header() ? &default_cmap : nullptr;
}
const jp2_channels* jpx_source_state::get_default_channels() {
    return parse_jp2_header() ? &default_channels : nullptr;
}
const std::vector<jp2_colour>* jpx_source_state::get_default_colours() {
    return parse_jp2_header() ? &default_colours : nullptr;
}
const jp2_resolution_info* jpx_source_state::get_default_resolution() {
    return parse_jp2_header() ? &default_resolution : nullptr;
}

// ---------------------------------------------------------------------------
// jpx_source

jpx_source::~jpx_source() { close(); }

// The state is discarded before the error is reported, so a failed open never leaves a half-opened
// source. With quiet set, the caller sees only -1.
void jpx_source::fail(bool quiet, const char* message, int& result) {
    close();
    if (!quiet)
        jp2_format_error(message);
    result = -1;
}

int jpx_source::open(jp2_family_src* src, bool return_if_incompatible) {
    if (!m_state)
        m_state = std::make_unique<jpx_source_state>(src);
    if (m_state->opened)
        jp2_format_error(
            "Attempting invoke `jpx_source::open' on a JPX source object which has been completely "
            "opened, but not yet closed.");
    // A different source, or one reopened since this state was built, makes the saved positions
    // stale, so the state starts over.
    if (m_state->src != src || !src || m_state->src_open_count != src->get_open_count())
        m_state = std::make_unique<jpx_source_state>(src);
    jpx_source_state& st = *m_state;
    int result = 1;
    if (!st.signature_ok) {
        uint32_t word = 0;
        // The first box must be the signature box, holding exactly the fixed 4-byte word and
        // nothing after it.
        if (!src || !st.open_top_box(true) || st.top_box.get_box_type() != jp2_signature_4cc ||
            !st.top_box.read_u32(word) || word != 0x0D0A870Au || st.top_box.get_remaining_bytes() != 0) {
            fail(return_if_incompatible, kNoSignature, result);
            return result;
        }
        st.top_box.close();
        st.signature_ok = true;
    }
    if (!st.ftyp_ok) {
        if (!st.open_top_box(true) || st.top_box.get_box_type() != jp2_file_type_4cc) {
            fail(return_if_incompatible, kNoFtyp, result);
            return result;
        }
        if (!st.compatibility.parse_ftyp(st.top_box)) {
            fail(return_if_incompatible, kBadBrands, result);
            return result;
        }
        st.ftyp_ok = true;
        st.jp2_only = st.compatibility.is_jp2_only();
    }
    // JP2-only files have no reader requirements box, so opening stops here and the rest is walked
    // lazily.
    if (st.jp2_only) {
        st.opened = true;
        return 1;
    }
    if (!st.open_top_box(true)) {
        fail(return_if_incompatible, kNoRreq, result);
        return result;
    }
    // If the third box is not a reader requirements box, it is dispatched as an ordinary top-level
    // box rather than lost, and the open still succeeds.
    if (st.top_box.get_box_type() == kRreq) {
        st.compatibility.parse_rreq(st.top_box);
        st.rreq_read = true;
    } else {
        st.parse_next_box(true);
    }
    st.opened = true;
    return 1;
}

bool jpx_source::close() {
    if (!m_state)
        return false;
    const bool was_open = m_state->opened;
    m_state.reset();
    return was_open;
}

bool jpx_source::get_num_codestreams(uint32_t& count) {
    if (!m_state || !m_state->opened) {
        count = 0;
        return false;
    }
    // Walks the whole file. The result is false when the walk did not finish, for example during a
    // reentrant call, in which case the count may be short.
    while (m_state->parse_next_box()) {
    }
    count = uint32_t(m_state->num_codestreams);
    return m_state->walk_complete;
}

jpx_codestream_source jpx_source::get_codestream(int32_t idx, bool need_main_header) {
    if (!m_state || !m_state->opened || idx < 0)
        return {};
    jpx_source_state& st = *m_state;
    while (idx >= st.num_codestreams && st.parse_next_box()) {
    }
    if (idx >= st.num_codestreams) {
        // Only a request for stream 0 in a file with no streams at all is an error. The message
        // carries the overrun note when a box length ran past the end.
        if (idx == 0 && st.num_codestreams == 0)
            jp2_format_error(
                ("JPX data source appears to contain no codestreams at all." + st.get_walk_end_note()).c_str());
        return {};
    }
    jpx_codestream_state* cs = st.codestreams[size_t(idx)].get();
    if (!cs->finish(true)) {
        // An unfinished stream gets an empty handle while the walk can still supply its missing
        // box. It also gets one when both header and stream were found and finish failed for
        // another reason. Only a stream that still lacks its header or its body at the end of the
        // walk is reported as an error.
        if (!st.walk_complete || (cs->header_finished && cs->have_stream_locator))
            return {};
        jp2_format_error(
            "JPX data source appears to contain an incomplete codestream.  Specifically, this "
            "either means that an embedded contiguous or fragmented codestream has been found "
            "without sufficient descriptive metadata, or that a codestream header box has been "
            "found without any matching embedded contiguous or fragmented codestream.  Both of "
            "these conditions are illegal for JPX and JP2 data sources.");
    }
    if (need_main_header && !cs->stream_ready())
        return {};
    return jpx_codestream_source(cs);
}

jpx_compositing_layer jpx_source::get_compositing_layer(int32_t idx, bool need_stream_headers) {
    // A JP2-only file exposes just layer 0.
    if (!m_state || !m_state->opened || idx < 0 || (m_state->jp2_only && idx != 0))
        return {};
    jpx_source_state& st = *m_state;
    while (idx >= st.num_layers && st.parse_next_box()) {
    }
    if (idx >= st.num_layers)
        return {};
    jpx_layer_state* layer = st.layers[size_t(idx)].get();
    if (!layer->finish())
        return {};
    // The cached codestreams_ready flag spares a second check of the layer's streams.
    if (need_stream_headers && !layer->codestreams_ready && !layer->streams_ready())
        return {};
    return jpx_compositing_layer(layer);
}

const jpx_compatibility* jpx_source::access_compatibility() const {
    return m_state && m_state->opened ? &m_state->compatibility : nullptr;
}

const jpx_composition* jpx_source::access_composition() {
    if (!m_state || !m_state->opened)
        return nullptr;
    // Walks forward only until the composition box is complete or the file ends, so the returned
    // composition may be empty.
    while (!m_state->composition.is_finished() && m_state->parse_next_box()) {
    }
    return &m_state->composition;
}

jpx_metadata_manager* jpx_source::access_metadata() {
    return m_state && m_state->opened ? &m_state->metadata : nullptr;
}

const jp2_data_reference_table* jpx_source::access_data_references() const {
    return m_state && m_state->opened ? &m_state->dtbl : nullptr;
}
