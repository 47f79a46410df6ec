// vn_compressed_input.h - buffered byte readers over compressed data.
//
// vn_input is the reader that markers, headers and packets are parsed
// from. vn_compressed_input reads a code-stream from its compressed source
// (seeking when the source allows, honouring a byte limit, reading in place
// from memory-resident sources); vn_pph_input replays packed packet headers
// that PPM and PPT segments carried. While packet data are read the reader
// can watch for genuine SOP and SOT markers, so that a damaged packet never
// runs into the next one: such a marker is put back and thrown as a
// vn_marker_code.
#pragma once

#include <cstdint>

#include "jpeg2000/codec/codestream/vnu_compressed.h"

class vn_buffer_server;
struct vn_code_buffer;

inline constexpr uint16_t VN_MARKER_SOC = 0xFF4F;
inline constexpr uint16_t VN_MARKER_SOT = 0xFF90;
inline constexpr uint16_t VN_MARKER_SOP = 0xFF91;
inline constexpr uint16_t VN_MARKER_EPH = 0xFF92;
inline constexpr uint16_t VN_MARKER_SOD = 0xFF93;
inline constexpr uint16_t VN_MARKER_EOC = 0xFFD9;

// The fields of an SOT marker segment's 8-byte body (after its length).
struct vn_sot_fields {
    int32_t tile;     // Isot
    int64_t length;   // Psot: 0 runs to the end of the code-stream
    int32_t part;     // TPsot
    int32_t parts;    // TNsot: 0 not said
};
inline vn_sot_fields vn_read_sot_body(const uint8_t* b) {
    return {(int32_t(b[0]) << 8) | b[1],
            (int64_t(b[2]) << 24) | (int64_t(b[3]) << 16) | (int64_t(b[4]) << 8) | int64_t(b[5]), b[6], b[7]};
}

// A genuine SOP or SOT marker met inside packet data; the marker is back
// in the input when this is caught.
struct vn_marker_code {
    uint16_t code;
};

class vn_input {
public:
    vn_input();
    virtual ~vn_input() = default;
    vn_input(const vn_input&) = delete;
    vn_input& operator=(const vn_input&) = delete;

    bool get(uint8_t& byte) {
        if (m_next == m_end && !load_buffer())
            return false;
        byte = *m_next++;
        if (m_marker_detect) {
            if (m_prev_ff && byte >= 0x90)
                handle_unexpected_marker(byte);
            m_prev_ff = byte == 0xFF;
        }
        return true;
    }
    // Stops early only when the data are exhausted.
    int64_t read(uint8_t* buf, int64_t count);
    // Appends to a chain of code buffers from the server, starting at
    // `current` (filled up to `fill`); answers the bytes read.
    int64_t read_to_chain(vn_code_buffer*& current, int& fill, vn_buffer_server& server,
                          int64_t count);
    // In-place sources only: the next `count` bytes where they lie in the
    // source's memory; `got` says how many there are (fewer at the end of
    // the data). Watched for markers like any other read.
    const uint8_t* take_in_place(int64_t count, int64_t& got);
    // Puts the last bytes read back in front of the next unread byte.
    void putback(uint16_t code);
    void putback(uint8_t byte);
    // Never moves backwards; answers the bytes skipped.
    virtual int64_t skip(int64_t count);

    void enable_marker_detection() {
        m_marker_detect = true;
        m_prev_ff = false;
    }
    // True when the last byte read was not 0xFF (a clean end).
    bool disable_marker_detection() {
        m_marker_detect = false;
        if (m_exhausted)
            m_prev_ff = false;
        return !m_prev_ff;
    }
    // After a 0xFF: whether the bytes that follow complete a genuine SOP or
    // SOT marker (with its segment length) or an EOC that ends the data.
    // Those bytes stay unread.
    bool completes_marker();
    bool is_exhausted() const { return m_exhausted; }
    // Bytes of the replayed data taken so far (packed headers).
    int64_t get_replay_position() const { return m_loaded - (m_end - m_next); }
    // Nothing more will be delivered, not even what is still buffered.
    void set_exhausted() {
        m_exhausted = true;
        m_end = m_next;
    }

protected:
    virtual bool load_buffer() = 0;
    void handle_unexpected_marker(uint8_t byte);

    static constexpr int kHeadRoom = 6;
    static constexpr int kBufferBytes = 512;
    uint8_t m_buffer[kHeadRoom + kBufferBytes];
    const uint8_t* m_next;  // next unread byte
    const uint8_t* m_end;   // end of valid data
    const uint8_t* m_floor; // put-back may not go below this
    bool m_in_place = false;
    bool m_exhausted = false;
    bool m_marker_detect = false;
    bool m_prev_ff = false;
    int64_t m_loaded = 0;  // bytes a replaying input has loaded
};

class vn_compressed_input : public vn_input {
public:
    static constexpr int64_t kMaxLimit = (int64_t(1) << 62) - 1;

    explicit vn_compressed_input(vnu_compressed_source* source);

    // Code-stream address of the next unread byte.
    int64_t get_position() const { return m_buf_addr + (m_next - m_load_start); }
    int64_t get_furthest_address();
    void set_byte_limit(int64_t limit);
    int64_t get_byte_limit() const { return m_limit; }
    void suspend_limit(bool suspend);
    // A negative address selects the cached precinct whose identifier is its
    // bitwise complement.
    void seek(int64_t address, int32_t tnum = 0, int32_t comp_idx = 0);
    // Reading ahead and coming back: a mark taken where the input stands,
    // and the return to it that leaves the input as if nothing had been
    // read in between. Only sources that can seek (or lie in memory) can,
    // and not while packet data are being read.
    struct mark {
        int64_t position, furthest;
    };
    bool can_read_ahead() const;
    mark get_mark() const { return {get_position(), m_furthest}; }
    void return_to(const mark& m);
    bool select_tile_header(int32_t tnum, int32_t num_tiles);
    int64_t skip(int64_t count) override;
    bool is_in_place() const { return m_in_place; }
    vnu_compressed_source* get_source() const { return m_source; }

protected:
    bool load_buffer() override;

private:
    void empty_buffer_at(int64_t address);
    int64_t fill_from_source(int64_t max_bytes);
    void apply_limit_to_load();
    const uint8_t* load_end() const { return m_saved_end ? m_saved_end : m_end; }

    vnu_compressed_source* m_source;
    bool m_seekable = false;
    int64_t m_buf_addr = 0;     // address of m_load_start
    const uint8_t* m_load_start;
    int64_t m_limit = kMaxLimit;
    int64_t m_furthest = 0;
    int64_t m_excluded = 0;
    const uint8_t* m_suspend_start = nullptr;
    const uint8_t* m_saved_end = nullptr;
    bool m_cached_scope = false;
};

// Replays bytes held in a chain of code buffers.
class vn_pph_input : public vn_input {
public:
    explicit vn_pph_input(vn_buffer_server* server);
    ~vn_pph_input() override;
    void add_bytes(const uint8_t* data, int64_t count);

protected:
    bool load_buffer() override;

private:
    vn_buffer_server* m_server;
    vn_code_buffer* m_first = nullptr;
    vn_code_buffer* m_current = nullptr;
    int m_read_pos = 0;
    vn_code_buffer* m_last = nullptr;
    int m_last_fill = 0;
};
