// libFuzzer target: bytes as a raw code-stream through the test splitter
// into the parameter database (main header and tile-part headers), then full
// finalisation, typical-tile checks and the text of every object. Every
// input must end in a return or a codec exception, within the database's
// memory budget.
#include <cstdint>
#include <cstdlib>

#include "jpeg2000/codec/vnu_param_clusters.h"
#include "support/jpeg2000/vnu_test_header.h"

namespace {
constexpr int64_t kBudget = int64_t(64) << 20;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    vnu_handler_scope no_handlers(nullptr, nullptr);
    try {
        const vnu_test_codestream cs = vnu_split_codestream(data, size, true);
        std::unique_ptr<siz_params> root = vnu_read_params(cs, kBudget);
        root->finalize_all(true);
        const vnu_tile_grid g = vnu_get_tile_grid(root.get());
        for (int32_t t = 0; t < g.num_tiles && t < 16; ++t)
            root->check_typical_tile(t, (t & 1) ? "MCT:ATK" : nullptr);
        vnu_message sink;
        root->textualize_attributes(sink, -1, g.num_tiles, false);
        if (root->get_memory_used() > kBudget)
            std::abort();
    } catch (const vnu_codec_exception&) {
    }
    return 0;
}
