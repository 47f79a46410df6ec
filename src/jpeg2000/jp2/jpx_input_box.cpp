// jpx_input_box.cpp - fragment lists and reading a code-stream through them.
#include "jpeg2000/jp2/jpx_input_box.h"

#include <algorithm>
#include <cstring>

#include "jpeg2000/jp2/jp2_data_references.h"
#include "jpeg2000/jp2/jp2_report.h"

namespace {
// The largest file position an int64_t holds: 2^63 - 1.
constexpr uint64_t kMaxFilePos = uint64_t(INT64_MAX);
}

// ---------------------------------------------------------------------------
// jpx_fragment_list

void jpx_fragment_list::reset() {
    m_frags.clear();
    m_total = 0;
}

void jpx_fragment_list::add_fragment(int32_t data_ref, uint64_t offset, uint64_t length) {
    // reachable means every byte of the fragment lies below 2^63. len is clipped so that m_total
    // never passes 2^63 - 1.
    const bool reachable = offset < kMaxFilePos && length <= kMaxFilePos - offset;
    const int64_t len = int64_t(std::min(length, kMaxFilePos - uint64_t(m_total)));
    if (!m_frags.empty()) {
        jpx_fragment& last = m_frags.back();
        // The fragment merges into the previous one when both use the same data reference and it
        // starts exactly where that one ends. (ref 0, 100, 50) followed by (ref 0, 150, 20)
        // becomes one fragment of 70 bytes.
        if (reachable && last.offset >= 0 && last.data_ref == data_ref &&
            uint64_t(last.offset) + uint64_t(last.length) == offset &&
            uint64_t(last.length) + uint64_t(len) <= kMaxFilePos - uint64_t(last.offset)) {
            last.length += len;
            m_total += len;
            return;
        }
    }
    jpx_fragment f;
    // An unreachable fragment keeps its length, so the code-stream positions of later fragments
    // stay right.
    f.offset = reachable ? int64_t(offset) : -1;
    f.length = len;
    f.data_ref = data_ref;
    f.start = m_total;
    m_frags.push_back(f);
    m_total += len;
}

bool jpx_fragment_list::parse_flst(jp2_input_box& box) {
    reset();
    uint16_t nf = 0;
    if (!box.read_u16(nf))
        jp2_format_error(
            "Error encountered reading fragment list (flst) box.  Unable to read the initial "
            "fragment count.");
    // Each entry is 14 bytes: a 64-bit offset as two 32-bit halves, a 32-bit length and a 16-bit
    // data reference.
    for (uint32_t i = 0; i < nf; ++i) {
        uint32_t hi = 0, lo = 0, len = 0;
        uint16_t dr = 0;
        if (!(box.read_u32(hi) && box.read_u32(lo) && box.read_u32(len) && box.read_u16(dr)))
            jp2_format_error(
                "Error encountered reading fragment list (flst) box.  Contents of box terminated "
                "prematurely.");
        add_fragment(dr, (uint64_t(hi) << 32) | lo, len);
    }
    return box.close();
}

int jpx_fragment_list::locate(int64_t pos, int64_t& offset) const {
    if (pos < 0 || pos >= m_total)
        return -1;
    // Fragments are in code-stream order; the last one starting at or before pos.
    auto it = std::upper_bound(m_frags.begin(), m_frags.end(), pos,
                               [](int64_t p, const jpx_fragment& f) { return p < f.start; });
    if (it == m_frags.begin())
        return -1;
    // Example: lengths 10 and 5 give starts 0 and 10. pos 12 lands on the second fragment, with
    // offset 2.
    --it;
    if (pos - it->start >= it->length)
        return -1;
    offset = pos - it->start;
    return int(it - m_frags.begin());
}

// ---------------------------------------------------------------------------
// jpx_input_box

jpx_input_box::~jpx_input_box() { close(); }

bool jpx_input_box::open_as(const jpx_fragment_list* list, const jp2_data_reference_table* dtbl,
                            jp2_family_src* ultimate_src, uint32_t box_type) {
    if (exists())
        jp2_format_error("Attempting to call `jpx_input_box::open_as' without first closing the box.");
    if (!ultimate_src)
        jp2_format_error(
            "You must supply a non-NULL `ultimate_src' argument to `jpx_input_box::open_as'.");
    // The box length is the whole code-stream. A null list reads as an empty one, of length 0.
    open_detached(box_type, list ? list->get_total_length() : 0,
                  VNU_SOURCE_CAP_SEQUENTIAL | VNU_SOURCE_CAP_SEEKABLE);
    static const jpx_fragment_list empty;
    m_list = list ? list : &empty;
    m_dtbl = dtbl;
    m_ultimate = ultimate_src;
    m_read_pos = 0;
    // A fragment index of -1 makes the first read locate its fragment.
    m_frag_idx = -1;
    m_file_ref = -1;
    return true;
}

void jpx_input_box::close_file() {
    if (m_file)
        std::fclose(m_file);
    m_file = nullptr;
    m_file_ref = -1;
    m_file_known_pos = 0;
}

bool jpx_input_box::close() {
    if (!m_list)
        return jp2_input_box::close();
    close_file();
    m_list = nullptr;
    m_dtbl = nullptr;
    m_ultimate = nullptr;
    m_frag_idx = -1;
    // The contents are read through the fragments; nothing unread counts.
    set_detached_pos(get_box_length());
    jp2_input_box::close();
    return true;
}

bool jpx_input_box::open_next() {
    // A fragmented box has no sub-boxes to open and is never loaded into memory.
    if (m_list)
        return false;
    return jp2_input_box::open_next();
}

bool jpx_input_box::load_into_memory(uint32_t max_bytes) {
    if (m_list)
        return false;
    return jp2_input_box::load_into_memory(max_bytes);
}

const uint8_t* jpx_input_box::get_memory_block(int64_t& pos, const uint8_t*& lim) {
    if (m_list)
        return vnu_compressed_source::get_memory_block(pos, lim);
    return jp2_input_box::get_memory_block(pos, lim);
}

int64_t jpx_input_box::get_pos() {
    if (m_list)
        return m_read_pos;
    return jp2_input_box::get_pos();
}

bool jpx_input_box::seek(int64_t offset) {
    if (!m_list)
        return jp2_input_box::seek(offset);
    if (offset == m_read_pos)
        return true;
    offset = std::clamp<int64_t>(offset, 0, m_list->get_total_length());
    // Inside the current fragment, only the file position moves. Anywhere else, including exactly
    // at its end, the next read locates the fragment again.
    if (m_frag_idx >= 0 && offset >= m_frag_start && offset < m_frag_end)
        m_file_pos += offset - m_read_pos;
    else
        m_frag_idx = -1;
    m_read_pos = offset;
    set_detached_pos(offset);
    return true;
}

int32_t jpx_input_box::read(uint8_t* buf, int32_t num_bytes) {
    if (!m_list)
        return jp2_input_box::read(buf, num_bytes);
    int32_t total = 0;
    bool stopped = false;
    while (num_bytes > 0) {
        if (m_frag_idx < 0 || m_read_pos >= m_frag_end) {
            int64_t within = 0;
            const int idx = m_list->locate(m_read_pos, within);
            // Reading stops at a position outside every fragment, or in a fragment that cannot be
            // reached.
            if (idx < 0 || m_list->get_fragment(idx).offset < 0) {
                stopped = true;
                break;
            }
            const jpx_fragment& f = m_list->get_fragment(idx);
            m_frag_idx = idx;
            m_frag_start = f.start;
            m_frag_end = f.start + f.length;
            m_file_pos = f.offset + within;
            // Data reference 0 opens no file and reads through ultimate_src. Other references open
            // the file the table names; an empty URL also leaves reads on ultimate_src.
            if (f.data_ref != m_file_ref) {
                close_file();
                if (f.data_ref != 0) {
                    const char* url = m_dtbl ? m_dtbl->get_url(f.data_ref) : nullptr;
                    if (!url || (*url && !open_fragment_file(url))) {
                        stopped = true;
                        break;
                    }
                }
                m_file_ref = f.data_ref;
                m_file_known_pos = 0;
            }
        }
        // Each step stays inside the current fragment. A short read loops again from where it
        // ended.
        const int32_t m = int32_t(std::min<int64_t>(num_bytes, m_frag_end - m_read_pos));
        int64_t got = 0;
        if (m_file) {
            // m_file_known_pos tracks where the FILE really stands, so back-to-back reads skip
            // fseeko.
            if (m_file_known_pos != m_file_pos) {
                if (fseeko(m_file, off_t(m_file_pos), SEEK_SET) != 0) {
                    stopped = true;
                    break;
                }
                m_file_known_pos = m_file_pos;
            }
            got = int64_t(std::fread(buf, 1, size_t(m), m_file));
        } else {
            got = m_ultimate->read_at(m_file_pos, buf, m);
        }
        if (got <= 0) {
            stopped = true;
            break;
        }
        buf += got;
        num_bytes -= int32_t(got);
        total += int32_t(got);
        m_read_pos += got;
        m_file_pos += got;
        m_file_known_pos += got;
    }
    // The total may fall short of num_bytes. The next read locates its fragment again and seeks
    // the file anew.
    if (stopped) {
        m_frag_idx = -1;
        if (m_file)
            m_file_known_pos = -1;  // unknown after a failed seek or read
    }
    set_detached_pos(m_read_pos);
    return total;
}

bool jpx_input_box::is_safe_relative_url(const char* url) {
    if (!url || !*url)
        return false;
    // url[1] is read only once url is known to be non-empty, so at worst it is the terminator.
    // This rejects a leading slash or backslash and drive forms such as "C:x".
    if (url[0] == '/' || url[0] == '\\' || (url[1] == ':'))
        return false;
    const char* p = url;
    while (true) {
        const char* e = p;
        while (*e && *e != '/' && *e != '\\')
            ++e;
        // Elements are split on either slash. "a/../b" is rejected, while "a/..b" passes.
        if (e - p == 2 && p[0] == '.' && p[1] == '.')
            return false;
        if (!*e)
            break;
        p = e + 1;
    }
    return true;
}

bool jpx_input_box::open_fragment_file(const char* url) {
    // Only files beside the one holding the table are reachable; a source
    // without a file (a stream) reaches none.
    const std::string& dir = m_ultimate->get_directory();
    if (dir.empty() || !is_safe_relative_url(url))
        return false;
    // The URL is joined to the directory string exactly as it stands.
    const std::string path = dir + url;
    m_file = std::fopen(path.c_str(), "rbe");
    m_file_known_pos = 0;
    return m_file != nullptr;
}
