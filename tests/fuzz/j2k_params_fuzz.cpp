// libFuzzer target: bytes as a raw code-stream through the test splitter
// into the parameter database (main header and tile-part headers), then full
// finalisation, typical-tile checks and the text of every object; for the
// first tile-components, the subbands of every decomposition word and the
// quantisation value of each of those bands; then the multi-component
// transform stages of the main header and of the first tiles with needed
// components for a wanted list taken from the input, and every wavelet
// kernel that an ATK segment or a DWT block names, configured and asked for
// its weights and gains. Every input must end in a return or a codec
// exception, within the database's memory budget.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "jpeg2000/codec/params/cod_params.h"
#include "jpeg2000/codec/params/mct_params.h"
#include "jpeg2000/codec/params/qcd_params.h"
#include "jpeg2000/codec/wavelet/vn_kernel_lookup.h"
#include "jpeg2000/codec/components/vn_mct_stages.h"
#include "jpeg2000/codec/params/vnu_param_clusters.h"
#include "support/jpeg2000/vnu_test_database.h"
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

// Asks a configured kernel for what tile-components and quantisation ask.
void query(vnu_kernels& k, const uint8_t* data, size_t size) {
    const uint8_t path[4] = {uint8_t(size & 1), 1, 0, uint8_t(size > 2 ? data[2] & 1 : 0)};
    for (int32_t depth : {0, 1, 3, 6})
        for (int32_t m = 0; m <= 3; m += 3) {
            double lo, hi;
            k.get_energy_weight(depth, m, path);
            k.get_stability_gain(depth, m, path);
            k.get_stability_gains(depth, m, path, lo, hi);
        }
}

// Stages of one tile (or the main header), each stage error caught.
void stages_of(vnu_params* root, int32_t tile, const uint8_t* data, size_t size) {
    try {
        int32_t ncs = 0, nout = 0;
        root->get("Scomponents", 0, 0, ncs);
        const bool cbd = root->get("Mcomponents", 0, 0, nout) && nout > 0;
        if (!cbd)
            nout = ncs;
        std::vector<vn_mct_output_component> outs(static_cast<size_t>(nout));
        for (int32_t c = 0; c < nout; ++c) {
            const char* prec = cbd ? "Mprecision" : "Sprecision";
            if (!root->get(prec, c, 0, outs[size_t(c)].precision))
                root->get(prec, 0, 0, outs[size_t(c)].precision);
            outs[size_t(c)].apparent_idx = c;
        }
        vn_mct_stages stages;
        vn_build_mct_stages(stages, root, tile, ncs, nout, outs.data());
        if (stages.empty())
            return;
        std::vector<int32_t> wanted;
        for (size_t i = 0; i < size && i < 8; ++i)
            wanted.push_back(int32_t(data[size - 1 - i]) % (nout + 1));
        vn_mark_needed_components(stages.last(), outs.data(), int32_t(wanted.size()), wanted.data());
        vn_mark_needed_components(stages.last(), outs.data(), int32_t(size % 5), nullptr);
        for (vn_mct_stage* s = stages.first(); s; s = s->next)
            for (const auto& b : s->blocks)
                if (b->kind == VN_MCC_DWT && !b->is_null) {
                    vnu_kernels k;
                    k.configure(int32_t(b->steps.size()), b->steps.data(), b->coefficients.data(),
                                b->symmetric, b->symmetric_extension, b->is_reversible);
                    query(k, data, size);
                }
    } catch (const vnu_codec_exception&) {
    }
}

// The kernel a tile-component's coding style names ("Ckernels", "Catk").
void coding_kernel(vnu_params* root, int32_t t, int32_t c, const uint8_t* data, size_t size) {
    vnu_params* cod = root->find_cluster("COD")->get_object(t, c, 0, true);
    int32_t kernel = VNU_KERNEL_W9X7, atk = 0;
    if (!cod || !cod->get("Ckernels", 0, 0, kernel))
        return;
    cod->get("Catk", 0, 0, atk);
    try {
        vnu_kernels k;
        vn_configure_kernels(k, vn_lookup_kernel(kernel, atk, root, t));
        query(k, data, size);
    } catch (const vnu_codec_exception&) {
    }
}

void atk_kernels(vnu_params* root, int32_t tile, const uint8_t* data, size_t size) {
    vnu_params* atk = root->find_cluster("ATK");
    if (!atk)
        return;
    for (int32_t idx = 2; idx <= 255; ++idx) {
        vnu_params* obj = atk->get_object(tile, -1, idx, true);
        if (!obj || obj->get_instance_idx() != idx)
            continue;
        try {
            vnu_kernels k;
            vn_configure_kernels(k, vn_lookup_kernel(VNU_KERNEL_ATK, idx, root, tile));
            query(k, data, size);
        } catch (const vnu_codec_exception&) {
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
        for (int32_t t = -1; t < g.num_tiles && t < 4; ++t)
            for (int32_t c = -1; c < g.num_components && c < 4; ++c)
                coding_kernel(root.get(), t, c, data, size);
        vnu_link_cod_standin(root.get());
        for (int32_t t = -1; t < g.num_tiles && t < 8; ++t) {
            stages_of(root.get(), t, data, size);
            atk_kernels(root.get(), t, data, size);
        }
        if (root->get_memory_used() > kBudget)
            std::abort();
    } catch (const vnu_codec_exception&) {
    }
    return 0;
}
