// vn_marker_reader.h - reads marker codes and marker segments from a
// vn_input: skips what the code-stream syntax says to ignore (corrupt SOP
// and SOT codes, 0xFF30-0xFF3F, non-terminal EOC in resilient mode) and can
// scan forward to resynchronise on a damaged stream.
#pragma once

#include <cstdint>
#include <vector>

#include "jpeg2000/codec/codestream/vn_compressed_input.h"

class vnu_message;

// Writes "<NAME>" for the codes the codec knows, else "0x" and the code in
// lower-case hexadecimal.
void vn_print_marker_code(uint16_t code, vnu_message& out);
// The short name of a known code, or nullptr.
const char* vn_marker_name(uint16_t code);

class vn_marker_reader {
public:
    explicit vn_marker_reader(vn_input* input, bool resilient = false)
        : m_input(input), m_resilient(resilient) {}

    // Reads the next marker (and its segment). only_high: only codes whose
    // second byte exceeds 0x8F are markers; skip: scan forward to the next
    // marker instead of failing on other bytes. A failure leaves code 0.
    bool read(bool only_high = false, bool skip = false);

    uint16_t get_code() const { return m_code; }
    // Bytes after the length field.
    int32_t get_length() const { return m_length; }
    const uint8_t* get_bytes() const { return m_segment.data(); }
    void set_resilient(bool resilient) { m_resilient = resilient; }
    vn_input* get_input() const { return m_input; }

private:
    vn_input* m_input;
    bool m_resilient;
    uint16_t m_code = 0;
    int32_t m_length = 0;
    std::vector<uint8_t> m_segment;
    bool m_warned_ff30 = false;
};
