// vn_tlm_store.cpp - TLM ordering and address lists.
#include "jpeg2000/codec/codestream/vn_tlm_store.h"

#include "jpeg2000/codec/codestream/vn_raise.h"

namespace {
// Returned by reference for a tile number out of range, so callers always get a valid empty list.
const std::vector<int64_t> kNoAddresses;
}  // namespace

// length counts the bytes after the length field: Ztlm, then Stlm, then the records. Adding a
// segment clears m_complete, so build must run again before the lists count as complete.
void vn_tlm_store::add_segment(const uint8_t* bytes, int32_t length) {
    if (length < 4)
        vn_raise_error("TLM marker segments must be at least 6 bytes long!");
    m_complete = false;
    m_charge.charge(64 + int64_t(length));
    vn_stored_segment seg;
    seg.code = 0xFF55;
    seg.bytes.assign(bytes, bytes + length);
    seg.index = bytes[0];
    auto it = m_segments.begin();
    while (it != m_segments.end() && it->index <= seg.index)
        ++it;
    if (it != m_segments.begin() && std::prev(it)->index == seg.index)
        vn_raise_error("Found multiple TLM marker segments with identical Ztlm indices within "
                       "the main header!");
    m_segments.insert(it, std::move(seg));
}

// Walks the segments in Ztlm order. Each record gives a tile number and a tile-part length, and
// the address grows by each length, so every entry is the start of a tile-part. For example, with
// the first SOT at 200 and lengths 1000 and 500, the recorded addresses are 200 and 1200.
void vn_tlm_store::build(int64_t address, int32_t num_tiles) {
    if (num_tiles < 0)
        num_tiles = 0;
    m_charge.charge(int64_t(num_tiles) * int64_t(sizeof(std::vector<int64_t>)));
    m_lists.assign(size_t(num_tiles), {});
    m_from_segments = !m_segments.empty();
    int64_t prev_tile = -1;
    bool stop = false;
    while (!m_segments.empty() && !stop) {
        const vn_stored_segment& seg = m_segments.front();
        const uint8_t stlm = seg.bytes[1];
        // Bits 4-5 of Stlm give the bytes used for the tile number (0, 1 or 2), and bit 6 chooses
        // 4-byte lengths over 2-byte ones. For example, Stlm 0x50 gives 1 tile byte and 4 length
        // bytes, so 5 bytes per record.
        const int tile_bytes = (stlm >> 4) & 3;
        if (tile_bytes == 3)
            vn_raise_error("Illegal Stlm field encountered in TLM marker segment!");
        const int len_bytes = (stlm & 0x40) ? 4 : 2;
        const int64_t e = tile_bytes + len_bytes;
        const int64_t seg_len = int64_t(seg.bytes.size());
        // With 5-byte records, a segment of 12 bytes holds n = 2 records and 2 + 10 = 12 checks
        // out. A segment of 13 bytes fails the check.
        const int64_t n = (seg_len - 2) / e;
        if (n <= 0 || seg_len != 2 + n * e)
            vn_raise_error("Malformed TLM marker segment encountered in main header.  Segment "
                           "length is inconsistent with the number of bytes used to represent "
                           "pointer info for each tile-part.");
        const uint8_t* p = seg.bytes.data() + 2;
        for (int64_t r = 0; r < n; ++r) {
            // With no tile field, tile numbers run on from the previous record: 0, 1, 2 and so on.
            // Each tile then gets exactly one tile-part.
            int64_t t = prev_tile + 1;
            if (tile_bytes == 1)
                t = *p++;
            else if (tile_bytes == 2) {
                t = (int64_t(p[0]) << 8) | p[1];
                p += 2;
            }
            if (t >= num_tiles)
                vn_raise_error("Illegal TLM marker segment data encountered in main header.  An "
                               "illegal tile number has been identified, either explicitly or "
                               "implicitly (through the rule that missing tile identifiers are "
                               "legal only when tiles appear in order with only one tile-part "
                               "each).");
            prev_tile = t;
            m_charge.charge(int64_t(sizeof(int64_t)));
            m_lists[size_t(t)].push_back(address);
            int64_t ptlm = 0;
            for (int i = 0; i < len_bytes; ++i)
                ptlm = (ptlm << 8) | *p++;
            // The address of this tile-part is already in its list. Only its length is refused, so
            // the walk stops, and the loop below discards the segments not yet read.
            if (ptlm < 14) {
                vnu_warning w(kVnuCoreWarningBanner);
                w << "TLM marker segments contain one or more illegal lengths (< 14 bytes).  "
                     "Proceeding with incomplete tile-part length information.";
                stop = true;
                break;
            }
            address += ptlm;
        }
        m_charge.charge(-(64 + seg_len));
        m_segments.pop_front();
    }
    // Frees the segments left after an early stop and refunds their charges, so m_segments is
    // always empty once build returns.
    while (!m_segments.empty()) {
        m_charge.charge(-(64 + int64_t(m_segments.front().bytes.size())));
        m_segments.pop_front();
    }
    // With no TLM segments, m_from_segments is false and every list starts empty, so is_recording
    // becomes true and record fills the lists as tile-part headers are read.
    m_complete = true;
}

const std::vector<int64_t>& vn_tlm_store::addresses(int32_t tile) const {
    if (tile < 0 || size_t(tile) >= m_lists.size())
        return kNoAddresses;
    return m_lists[size_t(tile)];
}

void vn_tlm_store::append_address(int32_t tile, int64_t address) {
    if (m_complete || tile < 0 || size_t(tile) >= m_lists.size())
        return;
    m_charge.charge(int64_t(sizeof(int64_t)));
    m_lists[size_t(tile)].push_back(address);
}

// The m_tile_complete flags are sized on first use, to match the lists that build made.
void vn_tlm_store::record(int32_t tile, int32_t tpart, int32_t num_tparts, int64_t address,
                          bool to_end) {
    if (!is_recording() || tile < 0 || size_t(tile) >= m_lists.size())
        return;
    if (m_tile_complete.size() != m_lists.size())
        m_tile_complete.assign(m_lists.size(), 0);
    std::vector<int64_t>& list = m_lists[size_t(tile)];
    // Entry k is tile-part k: only the next one in sequence is taken, so a
    // tile-part met again (or out of sequence) never adds an entry.
    if (m_tile_complete[size_t(tile)] || tpart != int32_t(list.size()))
        return;
    m_charge.charge(int64_t(sizeof(int64_t)));
    list.push_back(address);
    // A tile is complete once a tile-part runs to the end of the code-stream, or once as many
    // entries are held as TNsot gives. For example, with TNsot 3 the tile is complete after
    // tile-parts 0, 1 and 2 are recorded.
    if (to_end || (num_tparts > 0 && int32_t(list.size()) >= num_tparts))
        m_tile_complete[size_t(tile)] = 1;
}

// When the lists are not being recorded (they came from TLM segments, or build has not run), every
// tile counts as complete.
bool vn_tlm_store::is_tile_complete(int32_t tile) const {
    if (!is_recording())
        return true;
    return tile >= 0 && size_t(tile) < m_tile_complete.size() && m_tile_complete[size_t(tile)];
}
