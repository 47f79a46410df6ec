// vn_level_scan.cpp - the tile-part header walk for decomposition levels.
#include "jpeg2000/codec/codestream/vn_level_scan.h"

#include <algorithm>
#include <cstring>

#include "jpeg2000/codec/codestream/vn_codestream_state.h"
#include "jpeg2000/codec/codestream/vn_compressed_input.h"
#include "jpeg2000/codec/codestream/vnu_compressed.h"
#include "jpeg2000/codec/params/vnu_params.h"

namespace {

constexpr uint16_t kCOD = 0xFF52;
constexpr uint16_t kCOC = 0xFF53;
constexpr int32_t kMaxLevels = 32;

// How a fetch or a walk ended.
enum class walk_state { more, end_of_data, stopped };

// Reads of a few bytes at a time served from one small window of the
// source, so that a header costs one seek and one read in the usual case.
class header_window {
public:
    header_window(vnu_compressed_source& source, int64_t limit) : m_source(source), m_limit(limit) {}

    // `more` with the bytes in out; `end_of_data` when the data (or the
    // byte limit) end first; `stopped` when the source refuses the seek.
    walk_state fetch(int64_t address, int32_t count, uint8_t* out) {
        if (address + count > m_limit)
            return walk_state::end_of_data;
        if (address < m_start || address + count > m_start + m_filled) {
            if (!m_source.seek(address))
                return walk_state::stopped;
            const int64_t room = std::min<int64_t>(kBytes, m_limit - address);
            int32_t got = 0;
            while (got < room) {
                const int32_t n = m_source.read(m_bytes + got, int32_t(room) - got);
                if (n <= 0)
                    break;
                got += n;
            }
            m_start = address;
            m_filled = got;
            if (count > got)
                return walk_state::end_of_data;
        }
        std::memcpy(out, m_bytes + (address - m_start), size_t(count));
        return walk_state::more;
    }

private:
    static constexpr int32_t kBytes = 256;
    vnu_compressed_source& m_source;
    int64_t m_limit;
    int64_t m_start = 0;
    int32_t m_filled = 0;
    uint8_t m_bytes[kBytes];
};

uint16_t big16(const uint8_t* b) { return uint16_t((b[0] << 8) | b[1]); }

// The levels a COD or COC body gives, or -1 when it is too short or
// names more levels than a code-stream may have.
int32_t levels_of(uint16_t code, const uint8_t* body, int32_t length, bool wide_index) {
    const int32_t at = code == kCOD ? 5 : (wide_index ? 3 : 2);
    if (length <= at)
        return -1;
    return body[at] <= kMaxLevels ? body[at] : -1;
}

// Lowers `fewest` by the COD and COC segments of the tile-part header
// starting after the SOT segment at `address`, ending before `end`.
// `more` when the header ends with its SOD marker.
walk_state scan_header(header_window& in, int64_t address, int64_t end, bool wide_index, int32_t& fewest) {
    uint8_t b[16];
    for (;;) {
        if (address + 2 > end)
            return walk_state::stopped;
        walk_state got = in.fetch(address, 2, b);
        if (got != walk_state::more)
            return got;
        const uint16_t code = big16(b);
        if (code == VN_MARKER_SOD)
            return walk_state::more;
        if (code < 0xFF00)
            return walk_state::stopped;
        if ((got = in.fetch(address + 2, 2, b)) != walk_state::more)
            return got;
        const int32_t length = big16(b);
        if (length < 2 || address + 2 + length + 2 > end)
            return walk_state::stopped;
        if (code == kCOD || code == kCOC) {
            const int32_t n = std::min(length - 2, int32_t(sizeof b));
            if ((got = in.fetch(address + 4, n, b)) != walk_state::more)
                return got;
            const int32_t levels = levels_of(code, b, n, wide_index);
            if (levels >= 0)
                fewest = std::min(fewest, levels);
        }
        address += 2 + length;
    }
}

// Walks the tile-parts from the first SOT marker; `end_of_data` when it
// met the end of what the code-stream can read.
walk_state walk(vn_codestream_state& st, header_window& in, int32_t max_tile_parts, int32_t& fewest) {
    const int64_t total_tiles = int64_t(st.num_tiles.y) * st.num_tiles.x;
    const bool wide_index = st.num_components > 256;
    int64_t address = st.first_sot;
    for (int32_t part = 0; part < max_tile_parts; ++part) {
        uint8_t sot[12];
        walk_state got = in.fetch(address, 2, sot);
        if (got != walk_state::more)
            return got;
        if (big16(sot) == VN_MARKER_EOC)
            return walk_state::end_of_data;
        if ((got = in.fetch(address, 12, sot)) != walk_state::more)
            return got;
        const vn_sot_fields fields = vn_read_sot_body(sot + 4);
        if (big16(sot) != VN_MARKER_SOT || big16(sot + 2) != 10 || fields.tile >= total_tiles)
            return walk_state::stopped;
        const int64_t psot = fields.length;
        if (psot != 0 && psot < 14)
            return walk_state::stopped;
        const int64_t end = psot ? address + psot : vn_compressed_input::kMaxLimit;
        if ((got = scan_header(in, address + 12, end, wide_index, fewest)) != walk_state::more)
            return got;
        if (psot == 0)
            return walk_state::end_of_data;  // the last tile-part runs to the end
        address = end;
    }
    return walk_state::stopped;
}

}  // namespace

int32_t vn_main_header_fewest_levels(vn_codestream_state& st) {
    int32_t fewest = 100;
    vnu_params* cod = st.siz->find_cluster("COD");
    if (!cod)
        return fewest;
    for (int32_t c = 0; c < st.num_components; ++c) {
        vnu_params* obj = cod->get_object(-1, c, 0, true);
        int32_t levels = 0;
        if ((obj ? obj : cod)->get("Clevels", 0, 0, levels) && levels >= 0)
            fewest = std::min(fewest, levels);
    }
    return fewest;
}

bool vn_scan_tile_part_levels(vn_codestream_state& st, vnu_compressed_source& source,
                              int32_t max_tile_parts) {
    if (st.first_sot < 0)
        return true;
    if (!(source.get_capability_flags() & VNU_SOURCE_CAP_SEEKABLE))
        return false;
    const int64_t resume = source.get_pos();
    if (resume < 0)
        return false;
    header_window in(source, st.input->get_byte_limit());
    int32_t fewest = st.fewest_dwt_levels;
    const walk_state ended = walk(st, in, max_tile_parts, fewest);
    st.fewest_dwt_levels = std::min(st.fewest_dwt_levels, fewest);
    source.seek(resume);
    return ended == walk_state::end_of_data;
}
