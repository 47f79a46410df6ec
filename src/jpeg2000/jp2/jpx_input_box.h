// jpx_input_box.h - a code-stream box that may be stored in pieces. A JPX
// fragment table ("ftbl") lists where the pieces of a code-stream lie: in
// the file itself or in files beside it named by the data-reference table.
// jpx_fragment_list holds that list; jpx_input_box reads it back as one
// contiguous, seekable code-stream (and otherwise behaves as jp2_input_box).
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "jpeg2000/jp2/jp2_input_box.h"

class jp2_data_reference_table;

struct jpx_fragment {
    int64_t offset = 0;   // in its file; -1 when it cannot be reached
    int64_t length = 0;
    int32_t data_ref = 0; // 0: the file holding the table
    int64_t start = 0;    // position within the code-stream
};

class jpx_fragment_list {
public:
    void reset();
    // Offsets and lengths come straight from the file: a fragment whose
    // bytes would lie at or beyond 2^63 keeps its place in the code-stream
    // but cannot be read.
    void add_fragment(int32_t data_ref, uint64_t offset, uint64_t length);
    // Reads a fragment list ("flst") box and closes it.
    bool parse_flst(jp2_input_box& box);

    int64_t get_total_length() const { return m_total; }
    int get_num_fragments() const { return int(m_frags.size()); }
    const jpx_fragment& get_fragment(int idx) const { return m_frags.at(size_t(idx)); }
    // The fragment holding code-stream position pos and the offset within
    // it; -1 outside every fragment.
    int locate(int64_t pos, int64_t& offset) const;

private:
    std::vector<jpx_fragment> m_frags;
    int64_t m_total = 0;
};

class jpx_input_box : public jp2_input_box {
public:
    jpx_input_box() = default;
    ~jpx_input_box() override;

    // Opens the box on the code-stream the fragment list describes. The
    // list and the table must outlive the box.
    bool open_as(const jpx_fragment_list* list, const jp2_data_reference_table* dtbl,
                 jp2_family_src* ultimate_src, uint32_t box_type);
    bool is_fragmented() const { return m_list != nullptr; }

    bool close() override;
    int32_t read(uint8_t* buf, int32_t num_bytes) override;
    bool seek(int64_t offset) override;
    int64_t get_pos() override;
    const uint8_t* get_memory_block(int64_t& pos, const uint8_t*& lim) override;
    bool open_next() override;
    bool load_into_memory(uint32_t max_bytes) override;

    // Whether a fragment URL may be opened: relative, with no ".." element.
    static bool is_safe_relative_url(const char* url);

private:
    bool open_fragment_file(const char* url);
    void close_file();

    const jpx_fragment_list* m_list = nullptr;
    const jp2_data_reference_table* m_dtbl = nullptr;
    jp2_family_src* m_ultimate = nullptr;
    int64_t m_read_pos = 0;
    int m_frag_idx = -1;
    int64_t m_frag_start = 0;
    int64_t m_frag_end = 0;
    int64_t m_file_pos = 0;
    FILE* m_file = nullptr;
    int32_t m_file_ref = -1;
    int64_t m_file_known_pos = 0;
};
