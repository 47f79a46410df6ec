// vnu_compressed.h - the abstract compressed-data source the code-stream
// reads from, and the target the box writers write to.
//
// Every operation but the data transfer has a default, so an implementation
// overrides only what it can do and announces it in its capability flags;
// the code-stream relies on nothing beyond plain sequential reading unless
// the flags say so.
#pragma once

#include <cstdint>

// Capability flags of vnu_compressed_source::get_capability_flags.
inline constexpr uint32_t VNU_SOURCE_CAP_SEQUENTIAL = 1;
inline constexpr uint32_t VNU_SOURCE_CAP_SEEKABLE = 2;
inline constexpr uint32_t VNU_SOURCE_CAP_CACHED = 4;
inline constexpr uint32_t VNU_SOURCE_CAP_IN_MEMORY = 8;

class vnu_compressed_source {
public:
    virtual ~vnu_compressed_source() = default;
    virtual bool close() { return true; }
    virtual uint32_t get_capability_flags() { return VNU_SOURCE_CAP_SEQUENTIAL; }
    // Delivers up to num_bytes; 0 only at the end of the data.
    virtual int32_t read(uint8_t* buf, int32_t num_bytes) = 0;
    // Absolute offset from the code-stream's first byte.
    virtual bool seek(int64_t /*offset*/) { return false; }
    virtual int64_t get_pos() { return -1; }
    // The memory holding the whole code-stream: its first byte, the position
    // of the next unread byte and the address just past the last byte.
    virtual const uint8_t* get_memory_block(int64_t& pos, const uint8_t*& lim) {
        pos = -1;
        lim = nullptr;
        return nullptr;
    }
    virtual bool select_tile_header(int32_t /*tnum*/, int32_t /*num_tiles*/) { return false; }
    virtual bool select_precinct(int64_t /*unique_id*/, int32_t /*tnum*/, int32_t /*comp_idx*/) {
        return false;
    }
};

class vnu_compressed_target {
public:
    virtual ~vnu_compressed_target() = default;
    virtual bool close() { return true; }
    // Moves the write position back by num_bytes; end_overwrite returns it.
    virtual bool start_overwrite(int64_t /*num_bytes*/) { return false; }
    virtual bool end_overwrite() { return false; }
    // True when every byte was written.
    virtual bool write(const uint8_t* buf, int32_t num_bytes) = 0;
    virtual void set_target_size(int64_t /*num_bytes*/) {}
};
