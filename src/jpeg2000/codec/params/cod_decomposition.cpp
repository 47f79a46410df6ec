// cod_decomposition.cpp - decomposition words of cod_params: the subbands a
// level produces, text forms, transposition, the rule for a word that stands
// for all further levels, and the rebuilding and checking of words against
// DFS and ADS tables.
#include <cstring>

#include "jpeg2000/codec/params/cod_params.h"
#include "jpeg2000/codec/codestream/vn_raise.h"

namespace {

// Characters for the 2-bit splitting codes: 0 no split, 1 H, 2 V, 3 B. A word holds its primary
// code in bits 0-1, then up to three 10-bit sub-descriptions starting at bit 2+10*s. Each
// sub-description is a first code followed by up to four child codes.
constexpr char kCodeChars[4] = {'-', 'H', 'V', 'B'};

// Returns the 2-bit code of a text character. Any character outside kCodeChars gives -1, which the
// parser treats as a syntax error.
int code_of(char ch) {
    for (int c = 0; c < 4; ++c)
        if (kCodeChars[c] == ch)
            return c;
    return -1;
}

// Gives how many primary detail subbands, and so sub-descriptions, a primary code yields: none for
// '-', one for H or V, three for B. Only the low two bits of word are read.
int num_primary_details(int32_t word) {
    static constexpr int kCount[4] = {0, 1, 1, 3};
    return kCount[word & 3];
}

// Codes that follow code 0 of a sub-description: 2 after H or V, 4 after B.
int num_children(int code) { return code == 0 ? 0 : (code == 3 ? 4 : 2); }

// Packs a subband descriptor: horizontal split count in bits 0-1, horizontal index from bit 2,
// vertical split count in bits 8-9, vertical index from bit 10.
int16_t descriptor(int hsplits, int hidx, int vsplits, int vidx) {
    return int16_t(hsplits | (hidx << 2) | (vsplits << 8) | (vidx << 10));
}

// Successive values of a several-record attribute whose last record stands
// for the rest.
struct vn_record_stream {
    vnu_params* obj = nullptr;
    const char* name = nullptr;
    // Number of records found. It is 0 when there is no object, so the stream counts as ended from
    // the start and value keeps the caller's default.
    int32_t num = 0;
    int32_t pos = 0;
    // Holds the caller's default until a record is read. It keeps the last record once records run
    // out, so later take calls keep returning it.
    int32_t value = 0;
    bool ended = true;

    vn_record_stream(vnu_params* o, const char* n, int32_t start) : obj(o), name(n), value(start) {
        num = o ? o->get_num_records(n) : 0;
        ended = num == 0;
    }
    // Current record, then on to the next (the split stream's way).
    int32_t take() {
        if (pos < num) {
            obj->get(name, pos, 0, value, false, false);
            if (++pos == num)
                ended = true;
        }
        return value;
    }
    // The value for the first level, before any advance.
    void start() {
        if (num > 0) {
            obj->get(name, 0, 0, value, false, false);
            pos = 1;
        }
    }
    // Moves to the next level's record; past the last one the stream ends.
    void advance() {
        // take marks the stream ended as soon as its last record is read. advance does so only on
        // the call after that, once a level has been built from the last record.
        if (pos < num) {
            obj->get(name, pos, 0, value, false, false);
            ++pos;
        } else {
            ended = true;
        }
    }
};

}  // namespace

// Writes one descriptor for each subband a level with word w produces, low band first, and returns
// the count. Detail bands follow in the order (vb,hb) = (0,1), (1,0), (1,1). A B primary whose
// every code is B gives 1+3*4*4 = 49 bands, so bands must have room for 49.
int cod_params::list_level_subbands(int32_t w, int16_t* bands) {
    const int h = w & 1, v = (w >> 1) & 1;
    int n = 0;
    bands[n++] = descriptor(h, 0, v, 0);
    int sub = 0;
    for (int vb = 0; vb <= v; ++vb)
        for (int hb = 0; hb <= h; ++hb) {
            if (vb == 0 && hb == 0)
                continue;
            // Sub-descriptions are used in order, one for each detail band that exists. A primary
            // H or V therefore uses only sub-description 0, and a primary B uses all three.
            const uint32_t desc = (uint32_t(w) >> (2 + 10 * sub++)) & 0x3FF;
            const int code0 = int(desc & 3);
            // Example: w = 3, B(-:-:-), gives h = v = 1 and four bands: descriptor(1,0,1,0), then
            // (1,1,1,0), (1,0,1,1) and (1,1,1,1).
            if (code0 == 0) {
                bands[n++] = descriptor(h, hb, v, vb);
                continue;
            }
            const int ch = code0 & 1, cv = code0 >> 1;
            int k = 1;
            for (int m = 0; m <= cv; ++m)
                for (int e = 0; e <= ch; ++e) {
                    const int code = int((desc >> (2 * k++)) & 3);
                    const int hs = h + ch, vs = v + cv;
                    // Each further split adds one to the split count and places the child's
                    // position bit above the bits already in the index. This keeps every index in
                    // a level distinct.
                    const int hi = hb | (e << h), vi = vb | (m << v);
                    if (code == 0) {
                        bands[n++] = descriptor(hs, hi, vs, vi);
                        continue;
                    }
                    // A nonzero child code splits that band once more. No deeper code is read past
                    // this point.
                    const int gh = code & 1, gv = code >> 1;
                    for (int gm = 0; gm <= gv; ++gm)
                        for (int ge = 0; ge <= gh; ++ge)
                            bands[n++] = descriptor(hs + gh, hi | (ge << hs), vs + gv,
                                                    vi | (gm << vs));
                }
        }
    return n;
}

// Returns the word for the transposed image. For a primary B, sub-descriptions 0 and 1 trade
// places, because bands (0,1) and (1,0) swap. Inside each B sub-description, children 2 and 3
// trade places for the same reason. Then every H becomes V and every V becomes H. Example: H(V--)
// becomes V(H--).
int32_t cod_params::swap_decomp_axes(int32_t word) {
    uint32_t w = uint32_t(word);
    if ((w & 3) == 3) {
        const uint32_t s1 = (w >> 2) & 0x3FF, s2 = (w >> 12) & 0x3FF;
        w = (w & ~(uint32_t(0xFFFFF) << 2)) | (s2 << 2) | (s1 << 12);
    }
    for (int s = 0; s < 3; ++s) {
        const int base = 2 + 10 * s;
        if (((w >> base) & 3) != 3)
            continue;
        const uint32_t c2 = (w >> (base + 4)) & 3, c3 = (w >> (base + 6)) & 3;
        w = (w & ~(uint32_t(0xF) << (base + 4))) | (c3 << (base + 4)) | (c2 << (base + 6));
    }
    uint32_t out = 0;
    // All 16 two-bit fields are flipped, which covers the primary code and every sub-description.
    for (int k = 0; k < 16; ++k) {
        uint32_t c = (w >> (2 * k)) & 3;
        if (c == 1 || c == 2)
            c ^= 3;
        out |= c << (2 * k);
    }
    return int32_t(out);
}

// Tells whether a word may stand for all further levels. A primary B needs its three
// sub-descriptions to be equal. The shared sub-description must be unsplit below its first code,
// or have children that all repeat that code. Examples: B(H--:H--:H--) and H(HHH) pass; B(-:H--:-)
// fails.
bool cod_params::decomp_word_can_repeat(int32_t word) {
    const uint32_t w = uint32_t(word);
    const uint32_t s1 = (w >> 2) & 0x3FF;
    if ((w & 3) == 3 && (s1 != ((w >> 12) & 0x3FF) || s1 != ((w >> 22) & 0x3FF)))
        return false;
    const uint32_t code0 = s1 & 3, rest = s1 >> 2;
    // With no child splits, or no first split, the sub-description repeats as it is.
    if (rest == 0 || code0 == 0)
        return true;
    if (code0 == 1)
        return (rest & 0xF) == 0x5;  // codes 1 and 2 both H
    if (code0 == 2)
        return (rest & 0xF) == 0xA;
    return rest == 0xFF;
}

// Writes the primary character and then the sub-descriptions in parentheses, separated by ':'.
// Each sub-description is written as its first code plus all its child codes, even when they are
// zero. Example: word 3 gives B(-:-:-). The longest form needs 21 bytes including the terminator.
void cod_params::decomp_word_to_text(int32_t word, char* buf) {
    const uint32_t w = uint32_t(word);
    char* p = buf;
    *p++ = kCodeChars[w & 3];
    *p++ = '(';
    for (int s = 0; s < num_primary_details(word); ++s) {
        if (s > 0)
            *p++ = ':';
        const uint32_t desc = (w >> (2 + 10 * s)) & 0x3FF;
        const int n = 1 + num_children(int(desc & 3));
        for (int k = 0; k < n; ++k)
            *p++ = kCodeChars[(desc >> (2 * k)) & 3];
    }
    *p++ = ')';
    *p = '\0';
}

// Returns the number of characters consumed, through the closing ')', or 0 on any syntax error
// with word left at 0. ',' is accepted as well as ':'. A sub-description may be just its first
// code, leaving its children at 0. Example: B(H:-:-) consumes 8 characters and sets word to 3 |
// 1<<2.
int cod_params::parse_decomp_text(const char* text, int32_t& word) {
    word = 0;
    const char* p = text;
    const int primary = code_of(*p);
    if (primary < 0 || p[1] != '(')
        return 0;
    p += 2;
    uint32_t w = uint32_t(primary);
    for (int s = 0; s < num_primary_details(primary); ++s) {
        if (s > 0) {
            if (*p != ':' && *p != ',')
                return 0;
            ++p;
        }
        const int code0 = code_of(*p);
        if (code0 < 0)
            return 0;
        ++p;
        w |= uint32_t(code0) << (2 + 10 * s);
        if (*p == ')' || *p == ',' || *p == ':')
            continue;
        // In the full form exactly num_children(code0) codes must follow before the next
        // separator.
        for (int k = 1; k <= num_children(code0); ++k, ++p) {
            const int c = code_of(*p);
            if (c < 0)
                return 0;
            w |= uint32_t(c) << (2 + 10 * s + 2 * k);
        }
    }
    if (*p != ')')
        return 0;
    word = int32_t(w);
    return int(p + 1 - text);
}

bool cod_params::parse_custom_field(const char* text, const char* attr_name, int field_idx,
                                    int32_t& value) {
    // Only field 0 of Cdecomp has this text form. Any other attribute, or text that fails to
    // parse, returns false.
    if (std::strcmp(attr_name, "Cdecomp") != 0 || field_idx != 0)
        return false;
    return parse_decomp_text(text, value) > 0;
}

void cod_params::textualize_custom_field(vnu_message& out, const char* attr_name, int field_idx,
                                         int32_t value) {
    if (std::strcmp(attr_name, "Cdecomp") != 0 || field_idx != 0)
        return;
    char buf[32];
    decomp_word_to_text(value, buf);
    out << buf;
}

// Without ADS, each level takes only its primary code from DSdfs, or 3 where a record can't be
// read. With ADS, three streams run in step: DSdfs gives the primary code (default 3), DOads the
// splitting depth (default 1), and DSads the split codes.
void cod_params::rebuild_decomp_from_tables(vnu_params* dfs, vnu_params* ads) {
    if (!ads) {
        const int32_t n = dfs ? dfs->get_num_records("DSdfs") : 0;
        for (int32_t i = 0; i < n; ++i) {
            int32_t code = 3;
            dfs->get("DSdfs", i, 0, code, false, false);
            set("Cdecomp", i, 0, code);
        }
        return;
    }
    vn_record_stream p(dfs, "DSdfs", 3), q(ads, "DOads", 1), s(ads, "DSads", 0);
    p.start();
    q.start();
    // Each input holds at most 255 values, so every level consumes a split
    // code until the inputs end; the bound only guards a stalled stream.
    constexpr int32_t kMaxRebuiltLevels = 1024;
    for (int32_t level = 0; level < kMaxRebuiltLevels; ++level) {
        uint32_t word = uint32_t(p.value & 3);
        // Sub-descriptions and their children are taken from DSads last first. DOads 1 adds no
        // sub-codes, 2 reads only each first code, and a larger value reads the children too.
        for (int sub = num_primary_details(p.value) - 1; sub >= 0 && q.value != 1; --sub) {
            const int base = 2 + 10 * sub;
            const int32_t code0 = s.take() & 3;
            word |= uint32_t(code0) << base;
            if (code0 == 0 || q.value == 2)
                continue;
            for (int k = num_children(code0); k >= 1; --k)
                word |= uint32_t(s.take() & 3) << (base + 2 * k);
        }
        set("Cdecomp", level, 0, int32_t(word));
        p.advance();
        q.advance();
        // A split stream that no later level can consume has ended too.
        const bool s_done =
            s.ended || q.value < 2 || (p.value & 3) == 0;
        // The loop stops only when every stream is spent and the last word may repeat. Otherwise
        // another level is built from the values the streams keep. Example: DSdfs [3], DOads [2],
        // DSads [0,1,0] gives B(-:H--:-), which can't repeat, so level 1 becomes B(-:-:-) and the
        // loop ends.
        if (p.ended && q.ended && s_done && decomp_word_can_repeat(int32_t(word)))
            return;
    }
}

// Uses DFS table dfs_idx at main-header scope. A table with no DSdfs records is filled with each
// Cdecomp primary code. Otherwise every record must equal that code.
void cod_params::check_dfs_table(int32_t dfs_idx) {
    vnu_params* head = find_cluster("DFS");
    vnu_params* dfs = head ? head->get_object(-1, -1, dfs_idx, true) : nullptr;
    if (!dfs)
        return;
    const bool has_table = dfs->get_num_records("DSdfs") > 0;
    // Runs until Cdecomp has no record i.
    for (int32_t i = 0, word; get("Cdecomp", i, 0, word, true, false); ++i) {
        if (!has_table) {
            dfs->set("DSdfs", i, 0, int32_t(word & 3));
            continue;
        }
        int32_t code;
        if (!dfs->get("DSdfs", i, 0, code, false, true) || code != (word & 3))
            vn_raise_error("Incompatible `DSdfs' and `Cdecomp' values seem to have been created.  "
                           "Should not be possible.");
    }
}

// Works like check_dfs_table, but at the tile's scope and with whole words in Ddecomp. An ADS
// table shared by tile-components must therefore agree with each one's words.
void cod_params::check_ads_table(int32_t ads_idx) {
    vnu_params* head = find_cluster("ADS");
    vnu_params* ads = head ? head->get_object(get_tile_idx(), -1, ads_idx, true) : nullptr;
    if (!ads)
        return;
    const bool has_table = ads->get_num_records("Ddecomp") > 0;
    // 3 is B(-:-:-), which can repeat, so a Cdecomp with no records passes the final test.
    int32_t last = 3;
    for (int32_t i = 0, word; get("Cdecomp", i, 0, word, true, false); ++i) {
        last = word;
        if (!has_table) {
            ads->set("Ddecomp", i, 0, word);
            continue;
        }
        int32_t held;
        if (!ads->get("Ddecomp", i, 0, held, false, false) || held != word)
            vn_raise_error(
                "Unacceptable interaction between ADS (Arbitrary Decomposition Style) and DFS "
                "(Downsampling Factor Styles) information in Part-2 codestream.  It makes no "
                "sense to use the same ADS table for two tile-components which have different "
                "downsampling factor styles, since downsampling styles have a strong effect on "
                "the interpretation of information recorded in the ADS marker segment.");
    }
    if (!decomp_word_can_repeat(last))
        vn_raise_error([last](vnu_message& e) {
            char text[32];
            decomp_word_to_text(last, text);
            e << "Encountered invalid terminal `Cdecomp' attribute value, \"" << text
              << "\".  Terminal splitting styles must have identical splitting instructions for "
                 "all primary detail subbands (i.e., identical colon-separated sub-strings), in "
                 "each of which all 2-bit splitting codes must be identical (i.e., sub-strings "
                 "must consist of identical characters from the set, `-', `H', `V' and `B'.  The "
                 "only exception to this rule is that where each primary subband is split only "
                 "once, in which case it is sufficient for all primary subbands to be split once "
                 "in the same direction (i.e., all `-', all `H--', all `V--' or all `B----').  "
                 "These rules derive from the way in which Part-2 of the JPEG2000 standard "
                 "extrapolates information found in ADS and DFS marker segments.";
        });
}
