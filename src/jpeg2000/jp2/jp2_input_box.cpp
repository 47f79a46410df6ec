// jp2_input_box.cpp - the JP2-family box walker: header parsing, contents
// confined to their box (and a sub-box to its container), sequential and
// seekable sources, contents held in memory.
#include "jpeg2000/jp2/jp2_input_box.h"

#include <algorithm>
#include <cstring>

#include "jpeg2000/jp2/jp2_report.h"

namespace {

// Decodes four bytes as a big-endian number; for example 00 00 01 2C gives 300. Box lengths and
// types are read this way.
uint32_t be32(const uint8_t* p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

// Holds the family source's lock for one scope, so every return path out of a read releases it.
struct family_lock {
    jp2_family_src* src;
    explicit family_lock(jp2_family_src* s) : src(s) { src->lock(); }
    ~family_lock() { src->unlock(); }
};

const char* kSequentialOnly =
    "Non-seekable JP2 sources must be read sequentially.  You are attempting to read from "
    "multiple boxes simultaneously.";
const char* kIllegalLength = "Illegal box length field encountered in JP2 file.";

}  // namespace

// ---------------------------------------------------------------------------
// jp2_family_src

void jp2_family_src::open(vnu_compressed_source* source) {
    // A second open is refused while a source is attached; close must come first.
    if (m_source)
        jp2_format_error("Attempting to open a `jp2_family_src' object which is already open.");
    // The count is raised before the capability check, so it also counts a call that then fails
    // that check. close never lowers it.
    ++m_open_count;
    if (!source || !(source->get_capability_flags() & VNU_SOURCE_CAP_SEQUENTIAL))
        jp2_format_error(
            "The `vnu_compressed_source' object supplied to `jp2_family_src::open' must support "
            "sequential reading.");
    m_source = source;
    m_last_read_pos = 0;
    // Seekability is recorded once here, and read_at and fetch choose between seeking and
    // discarding bytes based on it.
    m_seekable = (source->get_capability_flags() & VNU_SOURCE_CAP_SEEKABLE) != 0;
}

// Clears the source and the shared read position but keeps m_open_count.
void jp2_family_src::close() {
    m_source = nullptr;
    m_last_read_pos = 0;
    m_seekable = false;
    m_directory.clear();
}

// Positions the source at file_pos, then collects up to num_bytes. m_last_read_pos is the shared
// record of where the source stands, so a read that continues on from the last one needs no seek.
int64_t jp2_family_src::read_at(int64_t file_pos, uint8_t* buf, int64_t num_bytes) {
    if (!m_source || file_pos < 0 || num_bytes <= 0)
        return 0;
    family_lock guard(this);
    if (m_last_read_pos != file_pos) {
        if (m_seekable) {
            if (!m_source->seek(file_pos))
                return 0;
            m_last_read_pos = file_pos;
        } else {
            // A sequential source can only move forward by reading and discarding. For example,
            // standing at 100 and wanting 600 discards 256 and then 244 bytes. A position behind
            // the source cannot be reached, so the loop is skipped and 0 is returned.
            uint8_t scratch[256];
            while (m_last_read_pos < file_pos) {
                const int32_t want =
                    static_cast<int32_t>(std::min<int64_t>(sizeof scratch, file_pos - m_last_read_pos));
                const int32_t got = m_source->read(scratch, want);
                if (got <= 0)
                    break;
                // Counts no more than was asked for, even if the source reports a larger number.
                m_last_read_pos += std::min(got, want);
            }
            if (m_last_read_pos != file_pos)
                return 0;
        }
    }
    int64_t total = 0;
    // Short reads are retried until the request is met or the source returns nothing. Each request
    // is capped at the int32_t range that read accepts.
    while (total < num_bytes) {
        const int32_t want = static_cast<int32_t>(
            std::min<int64_t>(num_bytes - total, std::numeric_limits<int32_t>::max()));
        const int32_t got = m_source->read(buf + total, want);
        if (got <= 0)
            break;
        total += std::min(got, want);
    }
    // Advances the shared position by what actually arrived, so the next read knows where the
    // source now stands.
    m_last_read_pos += total;
    return total;
}

// ---------------------------------------------------------------------------
// jp2_input_box

jp2_input_box::~jp2_input_box() { close(); }

// Returns every field to the closed, unattached state and drops this box's reference to any shared
// memory.
void jp2_input_box::reset_state() {
    m_src = nullptr;
    m_super = nullptr;
    m_locator = jp2_locator();
    m_box_type = 0;
    m_box_length = m_header_length = 0;
    m_rubber = false;
    m_contents_start = m_contents_lim = m_pos = 0;
    m_is_open = m_is_locked = m_ever_opened = false;
    m_capabilities = 0;
    m_mem.reset();
    m_mem_start = m_mem_end = 0;
    m_mem_owner = false;
    m_partial_bytes = 0;
}

// Contents held in memory can be seeked even when the family source is sequential.
void jp2_input_box::set_capabilities() {
    if (m_mem)
        m_capabilities = VNU_SOURCE_CAP_SEQUENTIAL | VNU_SOURCE_CAP_SEEKABLE | VNU_SOURCE_CAP_IN_MEMORY;
    else
        m_capabilities =
            VNU_SOURCE_CAP_SEQUENTIAL | (m_src->is_seekable() ? VNU_SOURCE_CAP_SEEKABLE : 0);
}

// Memory comes first. Only bytes inside [m_mem_start, m_mem_end) are served; for example, with
// memory covering 1000..1500, a request for 200 bytes at 1400 copies 100.
int64_t jp2_input_box::fetch(int64_t file_pos, uint8_t* buf, int64_t num_bytes, bool for_header) {
    if (num_bytes <= 0)
        return 0;
    if (m_mem) {
        if (file_pos < m_mem_start || file_pos >= m_mem_end)
            return 0;
        const int64_t n = std::min(num_bytes, m_mem_end - file_pos);
        std::memcpy(buf, m_mem->data() + (file_pos - m_mem_start), static_cast<size_t>(n));
        return n;
    }
    // Every box on a family shares one source and its cursor, m_last_read_pos. Updating it through
    // the reference keeps all boxes in agreement.
    vnu_compressed_source* source = m_src->m_source;
    if (!source)
        return 0;
    family_lock guard(m_src);
    int64_t& at = m_src->m_last_read_pos;
    if (m_src->m_seekable) {
        if (at != file_pos) {
            if (!source->seek(file_pos))
                return 0;
            at = file_pos;
        }
    } else if (at != file_pos) {
        // Discard up to the wanted position; a source that runs dry first
        // must not keep us spinning.
        uint8_t scratch[24];
        // Discards up to the wanted position in small pieces, stopping when the source returns
        // nothing.
        while (at < file_pos) {
            const int32_t want = static_cast<int32_t>(std::min<int64_t>(sizeof scratch, file_pos - at));
            const int32_t got = source->read(scratch, want);
            if (got <= 0)
                break;
            at += std::min(got, want);
        }
        // A header beyond the end of the data is simply no box.
        if (for_header && at < file_pos)
            return 0;
        // Reached when the source already stands past the position (some other box read beyond it)
        // or ran dry before the contents. Both cases are reported as the sequential-only error.
        if (at != file_pos)
            jp2_format_error(kSequentialOnly);
    }
    int64_t total = 0;
    // The same short-read loop as in read_at; the shared position then advances by the total.
    while (total < num_bytes) {
        const int32_t want =
            static_cast<int32_t>(std::min<int64_t>(num_bytes - total, std::numeric_limits<int32_t>::max()));
        const int32_t got = source->read(buf + total, want);
        if (got <= 0)
            break;
        total += std::min(got, want);
    }
    at += total;
    return total;
}

// The type is cleared first, so any failed attempt leaves the box typeless. The header must lie
// wholly inside the container's contents.
bool jp2_input_box::read_header(int64_t header_pos, bool quiet) {
    m_box_type = 0;
    m_rubber = false;
    m_partial_bytes = 0;
    const int64_t limit = m_super ? m_super->m_contents_lim : kUnbounded;
    if (header_pos < 0 || header_pos >= limit)
        return false;
    const int64_t avail = limit - header_pos;
    uint8_t hdr[16];
    // A header needs 8 bytes inside the limit, and an extended one needs 16.
    if (avail < 8 || fetch(header_pos, hdr, 8, true) < 8)
        return false;
    // A length field of 1 means a 64-bit length follows the type; 0 means a rubber box that runs
    // to the end of its container or of the data.
    uint64_t length = be32(hdr);
    const uint32_t type = be32(hdr + 4);
    int64_t header_length = 8;
    if (length == 1) {
        if (avail < 16 || fetch(header_pos + 8, hdr + 8, 8, true) < 8)
            return false;
        // Joins the high and low words of the extended length; the header is then 16 bytes long.
        length = (uint64_t(be32(hdr + 8)) << 32) | be32(hdr + 12);
        header_length = 16;
    }
    bool rubber = length == 0;
    // Shorter than its own header, or ending beyond any file position.
    if (!rubber && (length < uint64_t(header_length) || length > uint64_t(kUnbounded - header_pos))) {
        if (quiet)
            return false;
        jp2_format_error(kIllegalLength);
    }
    m_box_type = type;
    m_header_length = header_length;
    m_contents_start = header_pos + header_length;
    if (rubber && m_super && m_super->m_mem) {
        // Within memory the container's end is known.
        rubber = false;
        // For example, with the container's memory ending at 5000 and the header at 4800, the box
        // gets length 200.
        length = uint64_t(std::min(m_super->m_mem_end, limit) - header_pos);
    }
    m_rubber = rubber;
    m_box_length = int64_t(length);
    // For example, a header at 100 with length 40 and an 8-byte header gives contents 108..140.
    m_contents_lim = rubber ? kUnbounded : header_pos + int64_t(length);
    // A sub-box never reaches past its container.
    m_contents_lim = std::min(m_contents_lim, limit);
    m_pos = m_contents_start;
    // open_next finds the following box at m_locator.file_pos + m_box_length, so both are kept
    // after close.
    m_locator.file_pos = header_pos;
    return true;
}

bool jp2_input_box::open(jp2_family_src* src, jp2_locator loc) {
    if (m_is_open)
        jp2_format_error("Attempting to call `jp2_input_box::open' without first closing the box.");
    reset_state();
    m_src = src;
    m_locator = loc;
    if (!src || !src->exists())
        return false;
    if (!read_header(loc.file_pos))
        return false;
    // A header can be read successfully and still carry type 0. Opening such a box through a
    // locator is an error rather than a skip.
    if (m_box_type == 0)
        jp2_format_error(
            "Unable to open the box identified by the `jp2_locator' object supplied to "
            "`jp2_input_box::open'.  The server is deliberately preventing access to the the box "
            "or any stream equivalent.");
    set_capabilities();
    m_is_open = m_ever_opened = true;
    return true;
}

bool jp2_input_box::open(jp2_input_box* super_box) {
    if (m_is_open)
        jp2_format_error("Attempting to call `jp2_input_box::open' without first closing the box.");
    if (!super_box || !super_box->m_is_open || super_box->m_is_locked)
        jp2_format_error(
            "Attempting to open a sub-box of a box which is not itself open, or which has already "
            "been locked by another open sub-box which has not yet been closed.");
    for (;;) {
        reset_state();
        m_src = super_box->m_src;
        m_super = super_box;
        // The sub-box inherits the container's memory, so sub-boxes of a loaded box read from
        // memory and can seek.
        m_mem = super_box->m_mem;
        m_mem_start = super_box->m_mem_start;
        m_mem_end = super_box->m_mem_end;
        // The header is read at the container's current position, which is where the previous
        // sub-box's close left it.
        if (!read_header(super_box->m_pos))
            return false;
        set_capabilities();
        m_is_open = m_ever_opened = true;
        // Locks the container, so read and seek on it raise errors until this sub-box closes.
        super_box->m_is_locked = true;
        if (m_box_type != 0)
            return true;
        // Boxes without a type are skipped; a rubber one ends the container.
        const bool was_rubber = m_rubber;
        // close moves the container past the typeless box, so the next pass reads the header after
        // it. Closing a rubber sub-box also closes the container, hence the m_is_open check.
        close();
        if (was_rubber || !super_box->m_is_open)
            return false;
    }
}

bool jp2_input_box::open_next() {
    if (!m_ever_opened || m_is_open)
        jp2_format_error(
            "You may not use `jp2_input_box::open_next' unless the object has been previously used "
            "to open and then close a box within the source.");
    // Nothing follows a box that extends to the end of its container.
    if (m_rubber)
        return false;
    // The container's position was already moved past the closed box, so reopening under it finds
    // the next sibling.
    if (m_super)
        return open(m_super);
    return open_top_level_at(m_locator.file_pos + m_box_length, false);
}

bool jp2_input_box::open_top_level(jp2_family_src* src, int64_t file_pos, bool quiet) {
    if (m_is_open)
        jp2_format_error("Attempting to call `jp2_input_box::open' without first closing the box.");
    reset_state();
    m_src = src;
    m_locator = jp2_locator(file_pos);
    if (!src || !src->exists())
        return false;
    return open_top_level_at(file_pos, quiet);
}

// Opens at file_pos, and if the box found there is typeless, moves on past it.
bool jp2_input_box::open_top_level_at(int64_t file_pos, bool quiet) {
    for (;;) {
        if (!read_header(file_pos, quiet))
            return false;
        set_capabilities();
        m_is_open = m_ever_opened = true;
        if (m_box_type != 0)
            return true;
        const bool was_rubber = m_rubber;
        close();
        if (was_rubber)
            return false;
        // For example, a typeless box at 0 with length 20 sends the search on to 20.
        file_pos = m_locator.file_pos + m_box_length;
    }
}

// Closing skips any unread contents and reports false in that case; for example, contents up to
// 140 with only 120 read. m_box_length and m_locator survive, for open_next.
bool jp2_input_box::close() {
    if (!m_is_open)
        return true;
    m_is_open = false;
    m_box_type = 0;
    m_capabilities = 0;
    m_partial_bytes = 0;
    bool result = true;
    if (!m_rubber && m_pos < m_contents_lim) {
        m_pos = m_contents_lim;
        result = false;
    }
    if (m_super) {
        m_super->m_is_locked = false;
        // A rubber sub-box runs to the container's end, so closing it also closes the container,
        // and the container's close result is returned.
        if (m_rubber) {
            m_super->m_pos = std::min(m_pos, m_super->m_contents_lim);
            result = m_super->close();
        } else {
            // Unlocks the container and moves it to this box's end, clamped to the container's own
            // end.
            m_super->m_pos = std::min(m_contents_lim, m_super->m_contents_lim);
        }
    }
    // Drops this box's reference; loaded contents are freed only when the last box sharing them
    // lets go.
    m_mem.reset();
    m_mem_owner = false;
    return result;
}

int32_t jp2_input_box::read(uint8_t* buf, int32_t num_bytes) {
    if (!m_is_open || m_is_locked)
        jp2_format_error(
            "Illegal attempt to read from a JP2 box which is either not open or else has an open "
            "sub-box.");
    if (num_bytes <= 0 || m_pos >= m_contents_lim)
        return 0;
    // A read never passes the contents end, so a box cannot read into its neighbour.
    const int64_t want = std::min<int64_t>(num_bytes, m_contents_lim - m_pos);
    const int64_t got = fetch(m_pos, buf, want);
    m_pos += got;
    if (got < want && m_rubber) {
        // The end of the data is the end of a rubber box.
        m_contents_lim = m_pos;
        // The box length becomes the real size, so open_next and get_remaining_bytes work from it
        // afterwards.
        m_box_length = m_contents_lim - m_locator.file_pos;
        m_rubber = false;
    }
    return static_cast<int32_t>(got);
}

// The offset counts from the first contents byte and is clamped to the contents. For example, with
// contents 108..140, seek(50) lands at 140 and seek(-3) at 108.
bool jp2_input_box::seek(int64_t offset) {
    if (!m_is_open || m_is_locked)
        jp2_format_error(
            "Attempting to seek inside a JP2 box which is not open, or is sharing its read pointer "
            "with an open sub-box.");
    // Without memory, a sequential source cannot seek; false is returned and the position does not
    // move.
    if (!m_mem && !m_src->is_seekable())
        return false;
    int64_t target;
    // Tests offset against kUnbounded - m_contents_start before adding, so the sum cannot
    // overflow.
    if (offset <= 0)
        target = m_contents_start;
    else if (offset > kUnbounded - m_contents_start)
        target = kUnbounded;
    else
        target = m_contents_start + offset;
    m_pos = std::min(target, m_contents_lim);
    // Bytes gathered for an unfinished word are thrown away, since the position has moved.
    m_partial_bytes = 0;
    return true;
}

// Capabilities come from the caller rather than from set_capabilities, because a detached box has
// no family source.
void jp2_input_box::open_detached(uint32_t box_type, int64_t length, uint32_t capabilities) {
    if (m_is_open)
        jp2_format_error("Attempting to call `jp2_input_box::open' without first closing the box.");
    reset_state();
    m_box_type = box_type;
    m_box_length = length;
    m_contents_start = 0;
    m_contents_lim = length;
    m_pos = 0;
    m_capabilities = capabilities;
    m_is_open = m_ever_opened = true;
}

// Bytes held for an unfinished word count as unread. For example, m_pos 112 with start 108 and 1
// partial byte gives 3.
int64_t jp2_input_box::get_pos() { return m_pos - m_partial_bytes - m_contents_start; }

// Returns -1 for a rubber box, whose end is not known. Partial-word bytes are counted as still to
// come.
int64_t jp2_input_box::get_remaining_bytes() const {
    if (m_rubber)
        return -1;
    return std::max<int64_t>(0, m_contents_lim - m_pos) + m_partial_bytes;
}

// Returns the first contents byte. pos becomes the current offset, and lim the end of the contents
// or of the loaded bytes, whichever comes first.
const uint8_t* jp2_input_box::get_memory_block(int64_t& pos, const uint8_t*& lim) {
    if (!m_mem || !m_is_open)
        return vnu_compressed_source::get_memory_block(pos, lim);
    const uint8_t* base = m_mem->data() + (m_contents_start - m_mem_start);
    pos = m_pos - m_contents_start;
    lim = m_mem->data() + (std::min(m_contents_lim, m_mem_end) - m_mem_start);
    return base;
}

bool jp2_input_box::load_into_memory(uint32_t max_bytes) {
    // The box already reads from memory, either its own or a container's.
    if (m_mem)
        return m_is_open;
    // Needs an open box with a known length on a seekable source.
    if (!m_is_open || m_rubber || !m_src->is_seekable())
        return false;
    const int64_t length = m_contents_lim - m_contents_start;
    if (length > int64_t(max_bytes))
        return false;
    // Grow with the bytes that actually arrive, never by the stated length.
    std::vector<uint8_t> bytes;
    int64_t total = 0;
    while (total < length) {
        // Reads in 64 KiB pieces and stops at the first short piece, so a bad length field cannot
        // make this allocate more than arrives.
        const int64_t want = std::min<int64_t>(length - total, 1 << 16);
        bytes.resize(size_t(total + want));
        const int64_t got = fetch(m_contents_start + total, bytes.data() + total, want);
        total += got;
        if (got < want)
            break;
    }
    // The buffer shrinks to what arrived, and m_mem_end follows it, so fetch returns 0 past the
    // loaded bytes.
    bytes.resize(size_t(total));
    m_mem = std::make_shared<const std::vector<uint8_t>>(std::move(bytes));
    m_mem_start = m_contents_start;
    m_mem_end = m_contents_start + total;
    m_mem_owner = true;
    // Capabilities are recomputed, so the box now reports in-memory and seekable.
    set_capabilities();
    return true;
}

// Moves an open box's entire state into this closed object, including a lock it holds on a
// container and its memory.
void jp2_input_box::transplant(jp2_input_box& donor) {
    if (m_is_open || !donor.m_is_open)
        jp2_format_error(
            "Attempting to invoke `jp2_input_box::transplant' on a box which is currently open, or "
            "using a donor which is not currently open.");
    m_src = donor.m_src;
    m_super = donor.m_super;
    m_locator = donor.m_locator;
    m_box_type = donor.m_box_type;
    m_box_length = donor.m_box_length;
    m_header_length = donor.m_header_length;
    m_rubber = donor.m_rubber;
    m_contents_start = donor.m_contents_start;
    m_contents_lim = donor.m_contents_lim;
    m_pos = donor.m_pos;
    m_is_open = true;
    m_is_locked = donor.m_is_locked;
    m_ever_opened = true;
    m_capabilities = donor.m_capabilities;
    m_mem = std::move(donor.m_mem);
    m_mem_start = donor.m_mem_start;
    m_mem_end = donor.m_mem_end;
    m_mem_owner = donor.m_mem_owner;
    std::memcpy(m_partial_word, donor.m_partial_word, sizeof m_partial_word);
    m_partial_bytes = donor.m_partial_bytes;
    // The donor's state, its lock on a container included, is ours now.
    donor.reset_state();
}

// Gathers bytes into m_partial_word across calls. When data run short, the bytes already gathered
// stay, and a later call resumes the same word.
bool jp2_input_box::complete_word(int need) {
    while (m_partial_bytes < need) {
        const int32_t got = read(m_partial_word + m_partial_bytes, need - m_partial_bytes);
        if (got <= 0)
            return false;
        m_partial_bytes += got;
    }
    return true;
}

bool jp2_input_box::read_u8(uint8_t& value) { return read(&value, 1) == 1; }

bool jp2_input_box::read_u16(uint16_t& value) {
    // Refused when a 4-byte word was left partly read, because those bytes cannot be part of a
    // 2-byte word.
    if (m_partial_bytes > 2 || (m_partial_bytes > 0 && m_partial_need == 4))
        jp2_format_error(
            "Attempting to read a 2-byte word from a JP2 box, after first reading a partial "
            "4-byte word!");
    m_partial_need = 2;
    if (!complete_word(2))
        return false;
    // Decodes the two gathered bytes as big-endian and clears the partial count for the next word.
    value = uint16_t((m_partial_word[0] << 8) | m_partial_word[1]);
    m_partial_bytes = 0;
    return true;
}

bool jp2_input_box::read_u32(uint32_t& value) {
    m_partial_need = 4;
    if (!complete_word(4))
        return false;
    // Decodes four gathered bytes as big-endian, as be32 does for headers.
    value = be32(m_partial_word);
    m_partial_bytes = 0;
    return true;
}
