// vn_stripe_tile_opener.cpp - the code-stream's tile opener: acquires the
// tile, builds its synthesis engine over the tile's queries, and closes the
// tile when the engine is done.
#include "jpeg2000/codec/engine/vn_stripe_tile_opener.h"

#include "jpeg2000/codec/tiles/vn_codestream_tile.h"

namespace {

// What the opener keeps per open tile.
struct open_record {
    vnu_tile_handle tile;
    std::unique_ptr<vn_codestream_tile> queries;
};

class codestream_opener : public vn_stripe_tile_opener {
public:
    explicit codestream_opener(vnu_codestream cs) : m_cs(cs) {}
    void open(vnu_point idx, bool force_32bit, bool keep_16bit, int32_t stripe_rows,
              vn_stripe_open_tile& t) override {
        auto rec = std::make_unique<open_record>();
        rec->tile = m_cs.acquire_tile(idx);
        t.handle = rec.get();
        t.tile_number = rec->tile.get_tile_number();
        rec->queries = std::make_unique<vn_codestream_tile>(m_cs, rec->tile, idx);
        // The record is released before the engine is built, so a failing
        // build leaves it to `close`.
        open_record* raw = rec.release();
        t.engine = vn_multi_synthesis::create(*raw->queries, force_32bit, false, keep_16bit, stripe_rows);
    }
    void close(vn_stripe_open_tile& t) override {
        t.engine.reset();
        std::unique_ptr<open_record> rec(static_cast<open_record*>(t.handle));
        t.handle = nullptr;
        if (rec && rec->tile.exists())
            rec->tile.close();
    }

private:
    vnu_codestream m_cs;
};

}  // namespace

std::unique_ptr<vn_stripe_tile_opener> vn_make_codestream_tile_opener(vnu_codestream codestream) {
    return std::make_unique<codestream_opener>(codestream);
}
