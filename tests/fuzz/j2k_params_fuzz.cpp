// libFuzzer target: bytes as a raw code-stream through the test splitter
// into the parameter database (main header and tile-part headers), then full
// finalisation, typical-tile checks and the text of every object; for the
// first tile-components, the subbands of every decomposition word and the
// quantisation value of each of those bands. Every input must end in a
// return or a codec exception, within the database's memory budget.
#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include "jpeg2000/codec/cod_params.h"
#include "jpeg2000/codec/qcd_params.h"
#include "jpeg2000/codec/vnu_param_clusters.h"
#include "support/jpeg2000/vnu_test_header.h"

namespace {
constexpr int64_t kBudget = int64_t(64) << 20;

// Decomposition words of one tile-component, their subbands, and the band
// values its quantisation gives (a missing one is a codec error).
void walk_bands(vnu_params* root, int32_t t, int32_t c) {
    vnu_params* cod = root->find_cluster("COD")->get_object(t, c, 0, true);
    auto* qcd = static_cast<qcd_params*>(root->find_cluster("QCD"));
    if (!cod)
        return;
    int32_t levels = 0;
    bool reversible = false;
    cod->get("Clevels", 0, 0, levels);
    cod->get("Creversible", 0, 0, reversible);
    int16_t bands[VN_MAX_LEVEL_SUBBANDS];
    int32_t band_idx = 0;
    for (int32_t lev = 0, word; lev <= std::min(levels, 40); ++lev) {
        if (!cod->get("Cdecomp", lev, 0, word))
            break;
        const int n = cod_params::list_level_subbands(word, bands);
        if (n < 1 || n > VN_MAX_LEVEL_SUBBANDS)
            std::abort();
        char text[32];
        cod_params::decomp_word_to_text(word, text);
        int32_t parsed = 0;
        if (cod_params::parse_decomp_text(text, parsed) == 0 ||
            cod_params::list_level_subbands(parsed, bands) != n)
            std::abort();
        if (cod_params::swap_decomp_axes(cod_params::swap_decomp_axes(word)) != word)
            std::abort();
        for (int b = 0; b < n; ++b, ++band_idx) {
            try {
                if (reversible)
                    qcd->get_band_range(t, c, band_idx);
                else
                    qcd->get_band_step(t, c, band_idx);
            } catch (const vnu_codec_exception&) {
            }
        }
    }
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    vnu_handler_scope no_handlers(nullptr, nullptr);
    try {
        const vnu_test_codestream cs = vnu_split_codestream(data, size, true);
        std::unique_ptr<siz_params> root = vnu_read_params(cs, kBudget);
        root->finalize_all(true);
        const vnu_tile_grid g = vnu_get_tile_grid(root.get());
        for (int32_t t = 0; t < g.num_tiles && t < 16; ++t)
            root->check_typical_tile(t, (t & 1) ? "MCT:ATK" : nullptr);
        for (int32_t t = -1; t < g.num_tiles && t < 4; ++t)
            for (int32_t c = -1; c < g.num_components && c < 4; ++c)
                walk_bands(root.get(), t, c);
        vnu_message sink;
        root->textualize_attributes(sink, -1, g.num_tiles, false);
        if (root->get_memory_used() > kBudget)
            std::abort();
    } catch (const vnu_codec_exception&) {
    }
    return 0;
}
