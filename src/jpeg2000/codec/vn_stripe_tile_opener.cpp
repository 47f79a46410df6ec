// vn_stripe_tile_opener.cpp - the code-stream's tile opener.
#include "jpeg2000/codec/vn_stripe_tile_opener.h"

#include "jpeg2000/codec/vn_raise.h"

namespace {

class codestream_opener : public vn_stripe_tile_opener {
public:
    explicit codestream_opener(vnu_codestream cs) : m_cs(cs) {}
    // Every request to open a tile raises an error, so no tile engine is built through this
    // opener.
    void open(vnu_point, bool, bool, int32_t, vn_stripe_open_tile&) override {
        vn_raise_error([](vnu_message& e) { e << "Tiles of this code-stream cannot be opened for decoding."; },
                       "Error in Vantle Stripe Decompressor:\n");
    }
    // Closing only resets the tile's engine pointer.
    void close(vn_stripe_open_tile& tile) override { tile.engine.reset(); }

private:
    vnu_codestream m_cs;
};

}  // namespace

std::unique_ptr<vn_stripe_tile_opener> vn_make_codestream_tile_opener(vnu_codestream codestream) {
    return std::make_unique<codestream_opener>(codestream);
}
