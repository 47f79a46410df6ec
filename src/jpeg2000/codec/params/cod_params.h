// cod_params.h - coding style of a code-stream: what COD segments say for the
// image or a tile and COC segments for one component of either (layers,
// progression, wavelet kernel, DWT levels and their decomposition words,
// precincts, code-blocks, block-coder modes), and the decomposition words
// themselves: their text form, the subbands one level produces, and their
// rebuilding from DFS and ADS tables.
#pragma once

#include "jpeg2000/codec/params/vnu_params.h"

class cod_params : public vnu_params {
public:
    cod_params();
    std::unique_ptr<vnu_params> make_instance() const override;
    bool claims_marker(uint16_t code, int32_t num_bytes, const uint8_t* bytes,
                       int32_t& idx) const override;
    bool read_segment(uint16_t code, int32_t num_bytes, const uint8_t* bytes,
                      int32_t tpart_idx) override;
    // The text forms of "Cdecomp" words (these two are defined in
    // params/cod_decomposition.cpp, with the words).
    bool parse_custom_field(const char* text, const char* attr_name, int field_idx,
                            int32_t& value) override;
    void textualize_custom_field(vnu_message& out, const char* attr_name, int field_idx,
                                 int32_t value) override;
    void finalize(bool after_reading) override;

    // --- decomposition words (defined in params/cod_decomposition.cpp) --
    // Band descriptors of one level, low-pass band first; `bands` holds at
    // least VN_MAX_LEVEL_SUBBANDS entries. Returns how many (1 to 49).
    static int list_level_subbands(int32_t decomp_word, int16_t* bands);
    // The word with the horizontal and vertical directions exchanged.
    static int32_t swap_decomp_axes(int32_t decomp_word);
    // Whether the word may stand for every level after the last record.
    static bool decomp_word_can_repeat(int32_t decomp_word);
    // Text form, NUL-terminated, into a buffer of at least 24 characters.
    static void decomp_word_to_text(int32_t decomp_word, char* buf);
    // Parses a text form; returns characters consumed (0 and word 0 on failure).
    static int parse_decomp_text(const char* text, int32_t& decomp_word);

    // Rebuilds "Cdecomp" from the tables (either may be null).
    void rebuild_decomp_from_tables(vnu_params* dfs, vnu_params* ads);
    void check_dfs_table(int32_t dfs_idx);
    void check_ads_table(int32_t ads_idx);

private:
    static const vn_attr_schema& attributes();
    int32_t num_components() const;
    void finalize_kernel();
};

inline constexpr uint16_t VN_MARKER_COD = 0xFF52;
inline constexpr uint16_t VN_MARKER_COC = 0xFF53;

inline constexpr int VN_MAX_LEVEL_SUBBANDS = 49;
inline constexpr int32_t VN_MAX_DWT_LEVELS = 32;

// "Cmodes" bits.
inline constexpr int32_t VN_MODE_BYPASS = 1, VN_MODE_RESET = 2, VN_MODE_RESTART = 4,
                         VN_MODE_CAUSAL = 8, VN_MODE_ERTERM = 16, VN_MODE_SEGMARK = 32;

// Band descriptor fields.
inline int vn_band_hsplits(int16_t d) { return d & 3; }
inline int vn_band_hidx(int16_t d) { return (d >> 2) & 0x3F; }
inline int vn_band_vsplits(int16_t d) { return (d >> 8) & 3; }
inline int vn_band_vidx(int16_t d) { return (uint16_t(d) >> 10) & 0x3F; }
