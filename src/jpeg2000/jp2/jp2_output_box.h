// jp2_output_box.h - writing JP2-family boxes into a compressed-data target.
//
// jp2_family_tgt is the file being written; jp2_output_box writes one box
// into it, into a super box, or only into memory. A box keeps its contents
// in a buffer until its length is known (at close, or earlier through
// set_target_size or a rubber length), so the header in front of them can
// carry the exact length. The reader writes association boxes this way.
#pragma once

#include <cstdint>
#include <vector>

#include "jpeg2000/codec/codestream/vnu_compressed.h"

class jp2_family_tgt {
public:
    jp2_family_tgt() = default;
    virtual ~jp2_family_tgt() { close(); }
    jp2_family_tgt(const jp2_family_tgt&) = delete;
    jp2_family_tgt& operator=(const jp2_family_tgt&) = delete;

    void open(vnu_compressed_target* target);
    void close();
    bool exists() const { return m_target != nullptr; }
    // Bytes written to the target so far.
    int64_t get_bytes_written() const { return m_pos; }

private:
    friend class jp2_output_box;

    vnu_compressed_target* m_target = nullptr;
    int64_t m_pos = 0;
    bool m_rubber_written = false;
};

class jp2_output_box : public vnu_compressed_target {
public:
    jp2_output_box() = default;
    // Frees the buffer; does not close (a destructor must not raise).
    ~jp2_output_box() override = default;
    jp2_output_box(const jp2_output_box&) = delete;
    jp2_output_box& operator=(const jp2_output_box&) = delete;

    // vnu_compressed_target
    bool close() override;
    bool start_overwrite(int64_t num_bytes) override;
    bool end_overwrite() override;
    bool write(const uint8_t* buf, int32_t num_bytes) override;
    void set_target_size(int64_t num_bytes) override;

    // A box held only in memory.
    virtual void open(uint32_t box_type);
    virtual void open(jp2_output_box* super_box, uint32_t box_type, bool rubber_length = false);
    virtual void open(jp2_family_tgt* tgt, uint32_t box_type, bool rubber_length = false);
    virtual void open_next(uint32_t box_type, bool rubber_length = false);
    virtual void write_header_last();

    bool write_u32(uint32_t value);
    bool write_u16(uint16_t value);
    bool write_u8(uint8_t value) { return write(&value, 1); }
    void set_rubber_length();

    bool exists() const { return m_box_type != 0; }
    uint32_t get_box_type() const { return m_box_type; }
    // Contents still buffered (before the header is written).
    const std::vector<uint8_t>& get_contents() const { return m_buffer; }

private:
    enum class level { none, memory, sub, top };

    void start(level lvl, uint32_t box_type);
    void write_header();
    // Hands bytes to whatever lies below this box.
    bool pass_on(const uint8_t* buf, int64_t num_bytes);
    bool move_below_back(int64_t num_bytes);
    bool move_below_forward(int64_t num_bytes);

    uint32_t m_box_type = 0;
    bool m_rubber = false;
    level m_level = level::none;
    jp2_family_tgt* m_tgt = nullptr;
    jp2_output_box* m_super = nullptr;
    int64_t m_written = 0;
    int64_t m_declared = -1;
    int64_t m_restore_pos = -1;
    std::vector<uint8_t> m_buffer;
    bool m_write_failed = false;
    bool m_header_written = false;
    bool m_header_last = false;
};
