// jp2_input_box.h - reading the boxes of a JP2-family file (JP2, JPX).
//
// jp2_family_src is the file as a whole: it reads through one compressed-data
// source and remembers where that source stands, so that any number of boxes
// can share it. jp2_input_box reads one box: it parses the header (8-byte,
// extended-length and rubber forms), confines reads and seeks to the box's
// contents, opens sub-boxes and walks to the next box at its level. A box is
// itself a compressed-data source, so a code-stream box can feed the
// code-stream reader directly.
#pragma once

#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "jpeg2000/codec/codestream/vnu_compressed.h"

// Box types are their four characters as a big-endian number.
constexpr uint32_t jp2_box_type(const char (&t)[5]) {
    return (uint32_t(uint8_t(t[0])) << 24) | (uint32_t(uint8_t(t[1])) << 16) |
           (uint32_t(uint8_t(t[2])) << 8) | uint32_t(uint8_t(t[3]));
}

inline constexpr uint32_t jp2_signature_4cc = jp2_box_type("jP  ");
inline constexpr uint32_t jp2_file_type_4cc = jp2_box_type("ftyp");
inline constexpr uint32_t jp2_header_4cc = jp2_box_type("jp2h");
inline constexpr uint32_t jp2_image_header_4cc = jp2_box_type("ihdr");
inline constexpr uint32_t jp2_bits_per_component_4cc = jp2_box_type("bpcc");
inline constexpr uint32_t jp2_colour_4cc = jp2_box_type("colr");
inline constexpr uint32_t jp2_palette_4cc = jp2_box_type("pclr");
inline constexpr uint32_t jp2_component_mapping_4cc = jp2_box_type("cmap");
inline constexpr uint32_t jp2_channel_definition_4cc = jp2_box_type("cdef");
inline constexpr uint32_t jp2_opacity_4cc = jp2_box_type("opct");
inline constexpr uint32_t jp2_resolution_4cc = jp2_box_type("res ");
inline constexpr uint32_t jp2_capture_resolution_4cc = jp2_box_type("resc");
inline constexpr uint32_t jp2_display_resolution_4cc = jp2_box_type("resd");
inline constexpr uint32_t jp2_codestream_4cc = jp2_box_type("jp2c");
inline constexpr uint32_t jp2_association_4cc = jp2_box_type("asoc");
inline constexpr uint32_t jp2_label_4cc = jp2_box_type("lbl ");
inline constexpr uint32_t jp2_xml_4cc = jp2_box_type("xml ");
inline constexpr uint32_t jp2_uuid_4cc = jp2_box_type("uuid");
inline constexpr uint32_t jp2_dtbl_4cc = jp2_box_type("dtbl");
inline constexpr uint32_t jp2_url_4cc = jp2_box_type("url ");
inline constexpr uint32_t jp2_placeholder_4cc = jp2_box_type("phld");

// Where a box header begins. The data-bin fields belong to cached sources,
// which this library never builds; they stay -1.
struct jp2_locator {
    int64_t file_pos = 0;
    int64_t bin_id = -1;
    int32_t bin_pos = -1;

    jp2_locator() = default;
    explicit jp2_locator(int64_t pos) : file_pos(pos) {}
};

class jp2_family_src {
public:
    jp2_family_src() = default;
    virtual ~jp2_family_src() { close(); }
    jp2_family_src(const jp2_family_src&) = delete;
    jp2_family_src& operator=(const jp2_family_src&) = delete;

    // Brackets every access to the source; one thread reads a family here.
    virtual void lock() {}
    virtual void unlock() {}

    void open(vnu_compressed_source* source);
    void close();
    bool exists() const { return m_source != nullptr; }
    bool is_seekable() const { return m_seekable; }
    bool is_complete() const { return true; }
    int32_t get_open_count() const { return m_open_count; }

    // The directory of the file this source reads, with its trailing
    // separator; empty for streams and embedded data. Whoever opens a file by
    // path sets it after `open`; fragment files are found only beside it.
    void set_directory(const std::string& dir) {
        m_directory = dir;
        if (!m_directory.empty() && m_directory.back() != '/')
            m_directory += '/';
    }
    const std::string& get_directory() const { return m_directory; }

    // Reads up to num_bytes at a file position. Answers 0 when the position
    // cannot be reached (a failed seek, or behind a sequential source),
    // never bytes from wherever the source stood.
    int64_t read_at(int64_t file_pos, uint8_t* buf, int64_t num_bytes);

private:
    friend class jp2_input_box;

    vnu_compressed_source* m_source = nullptr;
    int64_t m_last_read_pos = 0;
    bool m_seekable = false;
    int32_t m_open_count = 0;
    std::string m_directory;
};

class jp2_input_box : public vnu_compressed_source {
public:
    // An unbounded contents end (rubber boxes).
    static constexpr int64_t kUnbounded = std::numeric_limits<int64_t>::max();

    jp2_input_box() = default;
    ~jp2_input_box() override;
    jp2_input_box(const jp2_input_box&) = delete;
    jp2_input_box& operator=(const jp2_input_box&) = delete;

    // vnu_compressed_source
    bool close() override;
    uint32_t get_capability_flags() override { return m_capabilities; }
    int32_t read(uint8_t* buf, int32_t num_bytes) override;
    // Offset within the contents; clamped to them.
    bool seek(int64_t offset) override;
    int64_t get_pos() override;
    const uint8_t* get_memory_block(int64_t& pos, const uint8_t*& lim) override;

    virtual bool open(jp2_input_box* super_box);
    virtual bool open(jp2_family_src* src, jp2_locator loc = jp2_locator());
    virtual bool open_next();
    // Opens the top-level box whose header is at a file position, walking on
    // as open_next does: boxes of type 0 are passed over, and one of them
    // without a length covers the rest of the data, so nothing is opened.
    // With `quiet`, a header whose length field is illegal is no box either
    // (for a caller still telling whether the data are JP2-family at all).
    bool open_top_level(jp2_family_src* src, int64_t file_pos, bool quiet = false);
    virtual void transplant(jp2_input_box& donor);
    virtual bool load_into_memory(uint32_t max_bytes = std::numeric_limits<uint32_t>::max());
    virtual bool select_codestream(int32_t /*stream_idx*/) { return false; }

    bool exists() const { return m_is_open; }
    uint32_t get_box_type() const { return m_is_open ? m_box_type : 0; }
    jp2_locator get_locator() const { return m_locator; }
    // The whole box as stored (0 for rubber) and its header length.
    int64_t get_box_length() const { return m_box_length; }
    int64_t get_header_length() const { return m_header_length; }
    // File position of the first contents byte.
    int64_t get_contents_start() const { return m_contents_start; }
    bool is_rubber() const { return m_rubber; }
    int64_t get_remaining_bytes() const;
    bool is_complete() const { return m_is_open; }

    bool read_u8(uint8_t& value);
    bool read_u16(uint16_t& value);
    bool read_u32(uint32_t& value);

protected:
    // Opens the box on contents that come from elsewhere (a subclass reads
    // them): no family source, no container, contents [0, length).
    void open_detached(uint32_t box_type, int64_t length, uint32_t capabilities);
    // The read position within the contents of a detached box.
    void set_detached_pos(int64_t pos) { m_pos = pos; }

private:
    // False when no header is there; an illegal length is an error, or with
    // `quiet` no header either.
    bool read_header(int64_t header_pos, bool quiet = false);
    // Opens the first box with a type at or after a top-level position.
    bool open_top_level_at(int64_t file_pos, bool quiet);
    void set_capabilities();
    // Reads from the family source (or the shared memory) at a file position
    // up to a limit; loops over short reads until the data ends.
    int64_t fetch(int64_t file_pos, uint8_t* buf, int64_t num_bytes, bool for_header = false);
    bool complete_word(int need);
    void reset_state();

    jp2_family_src* m_src = nullptr;
    jp2_input_box* m_super = nullptr;
    jp2_locator m_locator;
    uint32_t m_box_type = 0;
    int64_t m_box_length = 0;
    int64_t m_header_length = 0;
    bool m_rubber = false;
    int64_t m_contents_start = 0;
    int64_t m_contents_lim = 0;
    int64_t m_pos = 0;
    bool m_is_open = false;
    bool m_is_locked = false;
    bool m_ever_opened = false;
    uint32_t m_capabilities = 0;

    // Contents held in memory: owned by the box that loaded them and shared
    // by its sub-boxes; they map the file range [m_mem_start, m_mem_end).
    std::shared_ptr<const std::vector<uint8_t>> m_mem;
    int64_t m_mem_start = 0;
    int64_t m_mem_end = 0;
    bool m_mem_owner = false;

    uint8_t m_partial_word[4] = {};
    int m_partial_bytes = 0;
    int m_partial_need = 4;
};
