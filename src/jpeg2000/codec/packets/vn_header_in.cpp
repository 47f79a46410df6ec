// vn_header_in.cpp - byte loading with the stuffing rule of packet headers.
#include "jpeg2000/codec/packets/vn_header_in.h"

#include "jpeg2000/codec/codestream/vn_compressed_input.h"

void vn_header_in::load() {
    // The stuffing rule depends on the previous byte, so it is checked before m_byte is replaced.
    const bool after_ff = m_byte == 0xFF;
    uint8_t b = 0;
    if (!m_source || !m_source->get(b))
        throw vn_header_exhausted{this};
    m_byte = b;
    ++m_bytes_read;
    // After 0xFF only the low 7 bits are offered, which skips the stuffed top bit.
    m_bits_left = after_ff ? 7 : 8;
}

void vn_header_in::finish() {
    // A header ending on 0xFF takes its stuffed byte, discarding its bits, so the body starts
    // after it.
    if (m_byte == 0xFF) {
        uint8_t b = 0;
        if (!m_source || !m_source->get(b))
            throw vn_header_exhausted{this};
        ++m_bytes_read;
    }
    m_byte = 0;
    m_bits_left = 0;
}
