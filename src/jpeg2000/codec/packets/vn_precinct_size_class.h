// vn_precinct_size_class.h - where precinct records come from. A record is
// one allocation: the precinct's header, one band record and one packet
// band per subband, then its block states and tag-tree nodes. Records of
// the same shape (units of block state, subband count) form a size class
// with a free list, so a tile of many small precincts, or a run of tiles of
// one structure, reuses the same few records instead of going to the heap
// for every precinct. Precincts whose packets can be read again from their
// address may be parked on the pool's inactive list after their last block
// is released; they are unloaded (oldest first) when records are wanted
// while memory in use is above the pool's limit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

class vn_buffer_server;
struct vn_precinct_state;

struct vn_precinct_size_class {
    int32_t units = 0;  // block states and tag-tree nodes a record holds
    int32_t num_subbands = 0;
    size_t bands_offset = 0, packet_bands_offset = 0, nodes_offset = 0;
    size_t record_bytes = 0;
    vn_precinct_state* free_list = nullptr;  // linked through next_inactive
    int64_t num_made = 0;
    int64_t num_free = 0;
};

// Its members are defined in packets/vn_precinct.cpp: they lay out, link
// and unload the precinct records they hand out.
class vn_precinct_pool {
public:
    vn_precinct_pool() = default;
    ~vn_precinct_pool();
    vn_precinct_pool(const vn_precinct_pool&) = delete;
    vn_precinct_pool& operator=(const vn_precinct_pool&) = delete;

    // A fresh record of the class (units, num_subbands), charged to the
    // server; parked precincts are unloaded first while the server's memory
    // in use is above the limit. Raises the codec's error when the charge
    // or the heap refuses.
    vn_precinct_state* allocate(vn_buffer_server& server, int64_t units, int32_t num_subbands);
    // Puts a record back on its class's free list and refunds its charge.
    void recycle(vn_precinct_state* p);
    // Adds a record to the inactive list (newest first) / takes it off.
    void park(vn_precinct_state* p);
    void unpark(vn_precinct_state* p);

    // Memory in use above which parked precincts are unloaded; 0 unloads
    // them all whenever a record is wanted.
    void set_memory_limit(int64_t bytes) { m_limit = bytes; }
    int64_t get_memory_limit() const { return m_limit; }

    int64_t get_num_parked() const { return m_num_parked; }
    int64_t get_num_classes() const { return int64_t(m_classes.size()); }
    int64_t get_records_made() const;
    int64_t get_records_free() const;

private:
    vn_precinct_size_class& class_for(int32_t units, int32_t num_subbands);

    std::vector<std::unique_ptr<vn_precinct_size_class>> m_classes;  // newest last
    vn_precinct_size_class* m_last = nullptr;
    vn_precinct_state* m_newest = nullptr;
    vn_precinct_state* m_oldest = nullptr;
    int64_t m_num_parked = 0;
    int64_t m_limit = 0;
};
