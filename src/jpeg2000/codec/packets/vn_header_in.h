// vn_header_in.h - the bit reader of packet headers, and the two plain
// values that packet-header faults travel as until the packet reader
// catches them.
//
// A header byte of 0xFF is followed by a byte whose top bit is a stuffed 0,
// so only its low 7 bits carry header bits. The reader works over the
// code-stream input or a tile's replayed packed headers alike; when neither
// can supply a byte it throws vn_header_exhausted.
#pragma once

#include <cstdint>

class vn_input;
class vn_header_in;

// The header's bytes ran out (end of data, or of packed-header data).
struct vn_header_exhausted {
    vn_header_in* reader;
};

// A header value the codec cannot represent or that contradicts the
// header read so far.
struct vn_packet_fault {
    uint16_t code;
};

enum : uint16_t {
    VN_FAULT_TOO_LARGE = 13,      // a value beyond the internal range
    VN_FAULT_INCLUSION = 21,      // inclusion tag tree contradicts the layer
    VN_FAULT_MISSING_MSBS = 74,   // more missing bit-planes than can exist
};

class vn_header_in {
public:
    explicit vn_header_in(vn_input* source = nullptr) : m_source(source) {}
    void start(vn_input* source) {
        m_source = source;
        m_byte = 0;
        m_bits_left = 0;
        m_bytes_read = 0;
    }
    // Header bytes taken since start.
    int64_t bytes_read() const { return m_bytes_read; }

    int get_bit() {
        if (m_bits_left == 0)
            load();
        --m_bits_left;
        return (m_byte >> m_bits_left) & 1;
    }
    // Up to 32 bits, most significant first.
    uint32_t get_bits(int n) {
        uint32_t v = 0;
        while (n-- > 0)
            v = (v << 1) | uint32_t(get_bit());
        return v;
    }
    // Ends a header: a last byte of 0xFF is followed by one more (stuffed)
    // byte, which belongs to the header.
    void finish();
    vn_input* source() const { return m_source; }

private:
    void load();

    vn_input* m_source;
    uint8_t m_byte = 0;
    int m_bits_left = 0;
    int64_t m_bytes_read = 0;
};
