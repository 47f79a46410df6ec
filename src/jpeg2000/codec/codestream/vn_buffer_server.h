// vn_buffer_server.h - the code-stream's store of small fixed-size buffers
// for variable-length compressed data (packed packet headers, packet
// lengths, packet bodies) and its account of structure memory.
//
// Buffers come in groups of four carved from large blocks, so getting and
// releasing one touches only its group. Every allocation whose size follows
// from code-stream values is charged to the server first; beyond the
// structure ceiling, or when the heap refuses, the charge is a codec error,
// so a hostile header can never make the codec allocate without bound.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

// Default ceiling on the accounted structure bytes of one code-stream.
inline constexpr int64_t VN_STRUCTURE_MEMORY_CEILING = int64_t(1) << 30;

inline constexpr int VN_CODE_BUFFER_BYTES = 58;

struct vn_code_buffer {
    vn_code_buffer* next = nullptr;
    // Low 6 bits: position 0..3 in the group; top bit: in use.
    uint16_t word = 0;
    uint8_t data[VN_CODE_BUFFER_BYTES] = {};
};

class vn_buffer_server {
public:
    vn_buffer_server() = default;
    ~vn_buffer_server();
    vn_buffer_server(const vn_buffer_server&) = delete;
    vn_buffer_server& operator=(const vn_buffer_server&) = delete;

    vn_code_buffer* get();
    void release(vn_code_buffer* buf);
    // Returns a whole chain, following the links.
    void release_chain(vn_code_buffer* head);

    // Charges (positive) or refunds (negative) structure bytes; a charge
    // that takes them and the buffer blocks beyond the ceiling is a codec
    // error.
    void augment_structure_bytes(int64_t delta);
    void set_structure_ceiling(int64_t bytes) { m_ceiling = bytes; }
    int64_t get_structure_ceiling() const { return m_ceiling; }
    int64_t get_structure_bytes() const { return m_structure_bytes; }
    int64_t get_peak_structure_bytes() const { return m_peak_structure_bytes; }

    // 232 bytes for every group whose four buffers are all in use, plus
    // the structure bytes.
    int64_t get_memory_in_use() const { return 232 * m_full_groups + m_structure_bytes; }
    int64_t get_num_groups() const { return m_num_groups; }
    int64_t get_full_groups() const { return m_full_groups; }
    int64_t get_peak_full_groups() const { return m_peak_full_groups; }

    void attach() { ++m_refs; }
    // Deletes the server with its last reference.
    void detach();

private:
    void grow();
    static vn_code_buffer* group_of(vn_code_buffer* b) { return b - (b->word & 0x3F); }

    std::vector<std::unique_ptr<vn_code_buffer[]>> m_blocks;
    vn_code_buffer* m_free = nullptr;  // one buffer of each group with a free buffer
    int64_t m_num_groups = 0;
    int64_t m_full_groups = 0;
    int64_t m_peak_full_groups = 0;
    int64_t m_structure_bytes = 0;
    int64_t m_block_bytes = 0;  // counted against the ceiling with the structures
    int64_t m_peak_structure_bytes = 0;
    int64_t m_ceiling = VN_STRUCTURE_MEMORY_CEILING;
    int32_t m_refs = 1;
};

// Makes a charge last as long as an owner: charges at construction (or
// later through charge) and refunds everything at destruction.
class vn_structure_charge {
public:
    explicit vn_structure_charge(vn_buffer_server* server = nullptr) : m_server(server) {}
    ~vn_structure_charge() { reset(); }
    vn_structure_charge(const vn_structure_charge&) = delete;
    vn_structure_charge& operator=(const vn_structure_charge&) = delete;
    void set_server(vn_buffer_server* server) { reset(); m_server = server; }
    void charge(int64_t bytes);
    void reset();
    int64_t bytes() const { return m_bytes; }

private:
    vn_buffer_server* m_server;
    int64_t m_bytes = 0;
};
