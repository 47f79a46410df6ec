// vnu_test_header.cpp - marker-segment splitter and database reader for
// codec tests and the parameter fuzzer.
#include "support/jpeg2000/vnu_test_header.h"

#include <fstream>
#include <iterator>

#include "jpeg2000/codec/codestream/vn_raise.h"
#include "jpeg2000/codec/params/vnu_param_clusters.h"

namespace {
constexpr uint16_t kSOC = 0xFF4F, kSOT = 0xFF90, kSOD = 0xFF93, kEOC = 0xFFD9;

// Reads n bytes big-endian into 32 bits; n is at most 4 at every call here.
uint32_t be(const uint8_t* p, int n) {
    uint32_t v = 0;
    for (int i = 0; i < n; ++i)
        v = (v << 8) | p[i];
    return v;
}

// Segments from pos up to (not including) a stop marker; pos is left at it.
// Returns false when the data ended or broke first.
bool walk(const uint8_t* data, size_t size, size_t& pos, std::vector<vnu_test_segment>& out,
          uint16_t stop1, uint16_t stop2) {
    // Each advance is checked against the remaining bytes first, so pos never passes size and the
    // unsigned subtraction cannot wrap.
    while (size - pos >= 2) {
        const uint16_t code = uint16_t(be(data + pos, 2));
        // EOC ends the walk as incomplete, so the caller reads no tile-parts after it.
        if (code == stop1 || code == stop2 || code == kEOC)
            return code != kEOC;
        // A value below 0xFF00 cannot be a marker, so the data are treated as broken.
        if (code < 0xFF00)
            return false;
        // These markers have no length field: only their two bytes are skipped and nothing is
        // recorded.
        if (code >= 0xFF30 && code <= 0xFF3F) {
            pos += 2;
            continue;
        }
        if (size - pos < 4)
            return false;
        const uint32_t len = be(data + pos + 2, 2);
        // The length counts its own two bytes: a length of 5 means 3 body bytes, and needs 5 bytes
        // after the marker.
        if (len < 2 || size - pos - 2 < len)
            return false;
        out.push_back({code, std::vector<uint8_t>(data + pos + 4, data + pos + 2 + len)});
        pos += 2 + len;
    }
    return false;
}
}  // namespace

vnu_test_codestream vnu_split_codestream(const uint8_t* data, size_t size, bool with_tile_parts) {
    if (size < 2 || be(data, 2) != kSOC)
        vn_raise_error("Code-stream must start with an SOC marker!");
    vnu_test_codestream cs;
    size_t pos = 2;
    // The main header alone is returned when tile-parts were not asked for or the header ended
    // before an SOT.
    if (!walk(data, size, pos, cs.main, kSOT, kSOT) || !with_tile_parts)
        return cs;
    // Tile-parts: SOT, their header segments up to SOD, then Psot bytes on.
    while (size - pos >= 12 && be(data + pos, 2) == kSOT && be(data + pos + 2, 2) == 10) {
        const size_t start = pos;
        vnu_test_tile_part tp;
        tp.tile_idx = int32_t(be(data + pos + 4, 2));
        const uint32_t psot = be(data + pos + 6, 4);
        tp.tpart_idx = data[pos + 10];
        pos += 12;
        // The tile-part is stored even when its header is cut short, so callers still see the
        // segments that were read.
        const bool complete = walk(data, size, pos, tp.segments, kSOD, kSOD);
        cs.tile_parts.push_back(std::move(tp));
        // Psot counts from the start of SOT, so the next tile-part starts at start + psot; a Psot
        // below 14 (SOT plus SOD), including 0, or past the data stops the loop.
        if (!complete || psot < 14 || psot > size - start)
            break;
        pos = start + psot;
    }
    return cs;
}

std::unique_ptr<siz_params> vnu_read_params(const vnu_test_codestream& cs, int64_t budget) {
    auto root = std::make_unique<siz_params>();
    root->set_memory_budget(budget);
    // The first main-header segment must be SIZ and be accepted, or the read fails.
    if (cs.main.empty() ||
        !root->dispatch_marker_segment(cs.main[0].code, int32_t(cs.main[0].body.size()),
                                       cs.main[0].body.data(), -1, 0))
        vn_raise_error("Code-stream must contain a valid SIZ marker segment, immediately after "
                       "the SOC marker!");
    root->finalize(true);
    const vnu_tile_grid grid = vnu_link_parameter_clusters(root.get());
    // The other main-header segments are dispatched only after linking, so that the linked classes
    // can claim them; unclaimed ones are dropped without error.
    for (size_t i = 1; i < cs.main.size(); ++i)
        root->dispatch_marker_segment(cs.main[i].code, int32_t(cs.main[i].body.size()),
                                      cs.main[i].body.data(), -1, 0);
    root->finalize_all(-1, true);
    for (const vnu_test_tile_part& tp : cs.tile_parts) {
        // A tile index outside the grid ends reading, so later tile-parts are ignored even when
        // valid.
        if (tp.tile_idx >= grid.num_tiles)
            break;
        for (const vnu_test_segment& s : tp.segments)
            root->dispatch_marker_segment(s.code, int32_t(s.body.size()), s.body.data(),
                                          tp.tile_idx, tp.tpart_idx);
        // A tile is finalised after each of its tile-parts, so a tile in several parts is
        // finalised more than once.
        root->finalize_all(tp.tile_idx, true);
    }
    return root;
}

std::vector<uint8_t> vnu_make_segment(uint16_t code, const std::vector<uint8_t>& body) {
    std::vector<uint8_t> out;
    out.reserve(body.size() + 4);
    // The length field counts its own two bytes; only the low 16 bits are written.
    const size_t len = body.size() + 2;
    for (size_t v : {size_t(code >> 8), size_t(code), len >> 8, len})
        out.push_back(uint8_t(v));
    for (uint8_t b : body)
        out.push_back(b);
    return out;
}

std::vector<uint8_t> vnu_make_siz_body(uint32_t width, uint32_t height, uint32_t tile_w,
                                       uint32_t tile_h, uint16_t num_comps, uint16_t rsiz) {
    std::vector<uint8_t> b;
    auto put = [&b](uint32_t v, int n) {
        for (int i = n - 1; i >= 0; --i)
            b.push_back(uint8_t(v >> (8 * i)));
    };
    put(rsiz, 2);
    for (uint32_t v : {width, height, 0u, 0u, tile_w, tile_h, 0u, 0u})
        put(v, 4);
    put(num_comps, 2);
    for (int c = 0; c < num_comps; ++c)
        put(0x070101, 3);
    return b;
}

std::unique_ptr<siz_params> vnu_read_header_segments(uint16_t num_comps,
                                                     std::vector<vnu_test_segment> main,
                                                     std::vector<vnu_test_tile_part> tile_parts,
                                                     uint16_t rsiz) {
    vnu_test_codestream cs;
    // Always a 64x64 image with 32x32 tiles, so four tiles, indices 0 to 3.
    cs.main.push_back({VN_MARKER_SIZ, vnu_make_siz_body(64, 64, 32, 32, num_comps, rsiz)});
    cs.main.insert(cs.main.end(), main.begin(), main.end());
    cs.tile_parts = std::move(tile_parts);
    return vnu_read_params(cs);
}

std::vector<uint8_t> vnu_read_file_bytes(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    // A file that cannot be opened yields an empty vector, not an error.
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}
