// jp2_output_box.cpp - the JP2-family box writer: buffering until the length
// is known, the three header forms, rubber lengths and overwrite sections.
#include "jpeg2000/jp2/jp2_output_box.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "jpeg2000/jp2/jp2_report.h"

namespace {
// Writes v big-endian, the inverse of be32 on the reading side.
void put_be32(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}
}  // namespace

// ---------------------------------------------------------------------------
// jp2_family_tgt

void jp2_family_tgt::open(vnu_compressed_target* target) {
    if (m_target)
        jp2_format_error("Attempting to open a `jp2_family_tgt' object which is already open.");
    // A fresh target starts at position 0 with no rubber box written.
    m_target = target;
    m_pos = 0;
    m_rubber_written = false;
}

void jp2_family_tgt::close() { m_target = nullptr; }

// ---------------------------------------------------------------------------
// jp2_output_box

void jp2_output_box::start(level lvl, uint32_t box_type) {
    // m_box_type != 0 marks an open box. m_declared -1 means the length is not yet known, and
    // m_restore_pos -1 means no overwrite section is active.
    if (m_box_type != 0)
        jp2_format_error("Attempting to open a `jp2_output_box' object which is already open.");
    m_box_type = box_type;
    m_level = lvl;
    m_tgt = nullptr;
    m_super = nullptr;
    m_rubber = false;
    m_written = 0;
    m_declared = -1;
    m_restore_pos = -1;
    m_buffer.clear();
    m_write_failed = false;
    m_header_written = false;
    m_header_last = false;
}

// A memory-level box only buffers what is written. set_target_size and set_rubber_length do
// nothing for it, and close discards the buffer without emitting anything.
void jp2_output_box::open(uint32_t box_type) { start(level::memory, box_type); }

void jp2_output_box::open(jp2_output_box* super_box, uint32_t box_type, bool rubber_length) {
    start(level::sub, box_type);
    m_super = super_box;
    // A rubber sub-box makes every container above it rubber as well, and its header goes out
    // immediately with length 0.
    if (rubber_length && super_box) {
        super_box->set_rubber_length();
        m_rubber = true;
        write_header();
    }
}

void jp2_output_box::open(jp2_family_tgt* tgt, uint32_t box_type, bool rubber_length) {
    if (m_box_type != 0)
        jp2_format_error("Attempting to open a `jp2_output_box' object which is already open.");
    // Rubber top-level boxes must come last, so nothing may open after one has closed on this
    // target.
    if (tgt && tgt->m_rubber_written)
        jp2_format_error(
            "Attempting to open a `jp2_output_box' to write to a `jp2_family_tgt' object which "
            "already contains a rubber length box.  Any rubber length box must be the last box in "
            "the data stream.");
    start(level::top, box_type);
    m_tgt = tgt;
    if (rubber_length) {
        m_rubber = true;
        write_header();
    }
}

void jp2_output_box::open_next(uint32_t box_type, bool rubber_length) {
    // Reuses the level and the container or target of the previous box; the closed box's fields
    // still hold them.
    if (m_level == level::sub)
        open(m_super, box_type, rubber_length);
    else if (m_level == level::top)
        open(m_tgt, box_type, rubber_length);
    else
        jp2_format_error(
            "You cannot call `jp2_output_box::open_next' on a box which has never been opened "
            "either as a sub-box of another box or as a top-level box within a valid "
            "`jp2_family_tgt' object.");
}

// Sends bytes one level down: into the container's write, which may buffer them, or straight to
// the target, advancing the target's position.
bool jp2_output_box::pass_on(const uint8_t* buf, int64_t num_bytes) {
    while (num_bytes > 0) {
        const int32_t chunk =
            int32_t(std::min<int64_t>(num_bytes, std::numeric_limits<int32_t>::max()));
        bool ok = false;
        if (m_level == level::sub && m_super) {
            ok = m_super->write(buf, chunk);
        } else if (m_level == level::top && m_tgt && m_tgt->m_target) {
            ok = m_tgt->m_target->write(buf, chunk);
            m_tgt->m_pos += chunk;
        }
        if (!ok)
            return false;
        buf += chunk;
        num_bytes -= chunk;
    }
    return true;
}

// Picks among the rubber form (length 0), the 8-byte form and the 16-byte form. For example, 100
// declared bytes give a length of 108, while 0xFFFFFFF8 declared bytes no longer fit 32 bits with
// 8 added and take the 16-byte form.
void jp2_output_box::write_header() {
    uint8_t h[16];
    int len = 8;
    if (m_rubber) {
        put_be32(h, 0);
        put_be32(h + 4, m_box_type);
    } else {
        // Unsigned: a header-last box declares 2^63 - 1 bytes.
        const uint64_t declared = uint64_t(m_declared);
        const uint64_t with_short_header = declared + 8;
        // A header-last box always takes the 16-byte form, so its placeholder has room for any
        // final length.
        if (with_short_header <= 0xFFFFFFFFu && !m_header_last) {
            put_be32(h, uint32_t(with_short_header));
            put_be32(h + 4, m_box_type);
        } else {
            const uint64_t with_long_header = declared + 16;
            put_be32(h, 1);
            put_be32(h + 4, m_box_type);
            put_be32(h + 8, uint32_t(with_long_header >> 32));
            put_be32(h + 12, uint32_t(with_long_header));
            len = 16;
        }
    }
    m_header_written = true;
    if (!pass_on(h, len))
        m_write_failed = true;
}

bool jp2_output_box::write(const uint8_t* buf, int32_t num_bytes) {
    if (m_box_type == 0 || m_write_failed)
        return false;
    int64_t n = num_bytes;
    // In an overwrite section, bytes beyond the restore point are dropped. For example, with
    // restore 50 and written 46, writing 8 stores 4 and returns false.
    if (m_restore_pos >= 0)
        n = std::min(n, m_restore_pos - m_written);
    // Nothing fits: this succeeds only when nothing was asked for.
    if (n <= 0)
        return n == num_bytes;
    const int64_t at = m_written;
    m_written += n;
    if (m_declared >= 0 && m_written > m_declared)
        jp2_format_error(
            "Attempting to write more bytes to a JP2 output box than the number which was "
            "specified via a previous call to `jp2_output_box::set_target_size'.");
    // Once the header is out, bytes flow straight down. Until then they go into the buffer at
    // offset at, so an overwrite section replaces bytes already buffered.
    if (m_header_written) {
        if (!pass_on(buf, n))
            m_write_failed = true;
    } else {
        if (m_buffer.size() < size_t(at + n))
            m_buffer.resize(size_t(at + n));
        std::memcpy(m_buffer.data() + at, buf, size_t(n));
    }
    return !m_write_failed && n == num_bytes;
}

bool jp2_output_box::write_u32(uint32_t value) {
    uint8_t b[4];
    put_be32(b, value);
    return write(b, 4);
}

bool jp2_output_box::write_u16(uint16_t value) {
    const uint8_t b[2] = {uint8_t(value >> 8), uint8_t(value)};
    return write(b, 2);
}

// Only possible before any header has gone out. Once the length is fixed, the header is written
// and the buffered contents are flushed.
void jp2_output_box::set_target_size(int64_t num_bytes) {
    if (m_rubber)
        jp2_format_error(
            "Attempting to set the target size of a JP2 box which has already been assigned a "
            "rubber length.");
    if (m_header_written || m_declared >= 0)
        jp2_format_error(
            "Attempting to set the target size of a JP2 box whose content length is already "
            "known, or is to be written at the end.");
    if (m_restore_pos >= 0)
        jp2_format_error(
            "Attempting to set the target size of a JP2 box which is currently inside a rewrite "
            "section.");
    if (m_written > num_bytes)
        jp2_format_error(
            "Attempting to set the target size of a JP2 box to which a larger number of bytes has "
            "already been written.");
    if (m_level == level::memory)
        return;
    m_declared = num_bytes;
    write_header();
    if (!m_buffer.empty() && !pass_on(m_buffer.data(), int64_t(m_buffer.size())))
        m_write_failed = true;
    // Swapping with an empty vector releases the buffer's capacity, not just its contents.
    std::vector<uint8_t>().swap(m_buffer);
}

void jp2_output_box::set_rubber_length() {
    if (m_level == level::memory || m_rubber)
        return;
    if (m_declared >= 0 || m_header_last || m_header_written)
        jp2_format_error(
            "Attempting to set a rubber length for a JP2 box whose total length has already been "
            "declared, or is to be written at the end.");
    if (m_restore_pos >= 0)
        jp2_format_error(
            "Attempting to set a rubber length for a JP2 box which is currently inside a rewrite "
            "section.");
    // Making a sub-box rubber makes its container's length unknown too, so the change goes up
    // first and containers write their headers before this one.
    if (m_level == level::sub && m_super)
        m_super->set_rubber_length();
    m_rubber = true;
    write_header();
    if (!m_buffer.empty() && !pass_on(m_buffer.data(), int64_t(m_buffer.size())))
        m_write_failed = true;
    std::vector<uint8_t>().swap(m_buffer);
}

void jp2_output_box::write_header_last() {
    if (m_box_type == 0)
        jp2_format_error("You cannot use `jp2_output_box::write_header_last' unless the box is open.");
    if (m_header_written || m_header_last)
        return;
    // An empty overwrite probes whether the target can rewrite earlier bytes, which close needs
    // later.
    vnu_compressed_target* target = (m_level == level::top && m_tgt) ? m_tgt->m_target : nullptr;
    if (!target || !target->start_overwrite(0) || !target->end_overwrite())
        jp2_format_error(
            "You cannot use `jp2_output_box::write_header_last' unless this is a top level box and "
            "the underlying `jp2_family_tgt' object represents a file.");
    m_header_last = true;
    set_target_size(std::numeric_limits<int64_t>::max());
}

// For a sub-box, the overwrite section is opened in the container; for a top-level box, in the
// target, whose position moves back.
bool jp2_output_box::move_below_back(int64_t num_bytes) {
    if (m_level == level::sub && m_super)
        return m_super->start_overwrite(num_bytes);
    if (m_level == level::top && m_tgt && m_tgt->m_target && m_tgt->m_target->start_overwrite(num_bytes)) {
        m_tgt->m_pos -= num_bytes;
        return true;
    }
    return false;
}

bool jp2_output_box::move_below_forward(int64_t num_bytes) {
    if (m_level == level::sub && m_super)
        return m_super->end_overwrite();
    if (m_level == level::top && m_tgt && m_tgt->m_target && m_tgt->m_target->end_overwrite()) {
        m_tgt->m_pos += num_bytes;
        return true;
    }
    return false;
}

bool jp2_output_box::start_overwrite(int64_t num_bytes) {
    // Refused when no box is open, when a section is already active, or when the count is negative
    // or exceeds what has been written.
    if (m_box_type == 0 || m_restore_pos >= 0 || num_bytes < 0 || num_bytes > m_written)
        return false;
    m_restore_pos = m_written;
    // For example, with 100 written, start_overwrite(8) sets written to 92 and restore to 100, so
    // up to 8 bytes may then be rewritten.
    m_written -= num_bytes;
    // While the header is not yet out, the bytes live in the buffer and no lower level needs to
    // move.
    if (m_header_written && !move_below_back(num_bytes)) {
        m_written = m_restore_pos;
        m_restore_pos = -1;
        return false;
    }
    return true;
}

bool jp2_output_box::end_overwrite() {
    if (m_restore_pos < 0)
        return false;
    // delta is how far below the restore point the section ended, and the lower level is moved
    // forward by the same amount.
    const int64_t delta = m_restore_pos - m_written;
    m_written = m_restore_pos;
    m_restore_pos = -1;
    if (m_header_written)
        return move_below_forward(delta);
    return true;
}

bool jp2_output_box::close() {
    if (m_box_type == 0)
        return true;
    if (m_restore_pos >= 0)
        end_overwrite();
    // A box with no declared length, or a header-last box, takes as its length what was written.
    if (m_declared < 0 || m_header_last)
        m_declared = m_written;
    else if (m_written < m_declared)
        jp2_format_error(
            "Attempting to close an output JP2 box whose length was defined ahead of time, having "
            "written less bytes than indicated by that length value.");
    if (m_level == level::memory) {
        std::vector<uint8_t>().swap(m_buffer);
        m_box_type = 0;
        return !m_write_failed;
    }
    // Now that the length is known, the header goes out in 8 or 16 bytes, followed by the buffered
    // contents.
    if (!m_header_written) {
        write_header();
        if (!m_buffer.empty() && !pass_on(m_buffer.data(), int64_t(m_buffer.size())))
            m_write_failed = true;
        std::vector<uint8_t>().swap(m_buffer);
    } else if (m_header_last) {
        // Go back over the contents and the placeholder header and put the
        // real length in.
        vnu_compressed_target* target = m_tgt ? m_tgt->m_target : nullptr;
        // Steps back over the contents and the 16-byte placeholder; for example, 1000 written
        // bytes mean stepping back 1016.
        const int64_t back = m_written + 16;
        if (target && target->start_overwrite(back)) {
            m_tgt->m_pos -= back;
            write_header();
            if (!target->end_overwrite())
                m_write_failed = true;
            // write_header advanced the position by 16, so adding back - 16 returns it to the
            // box's end.
            m_tgt->m_pos += back - 16;
        } else {
            m_write_failed = true;
        }
    }
    // Records that a rubber top-level box has closed, so open refuses any further top-level boxes
    // on this target.
    if (m_rubber && m_level == level::top && m_tgt)
        m_tgt->m_rubber_written = true;
    m_box_type = 0;
    return !m_write_failed;
}
