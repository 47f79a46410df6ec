// TorvoMqEncoder.h - test-only MQ arithmetic encoder (the encoder of the JPEG
// 2000 coder, with its standard flush), so that tests can write coded planes
// that the library's decoder reads back.
#pragma once

#include <cstdint>
#include <vector>

#include "torvo/TG3MQCoder.h"

class TorvoMqEncoder {
public:
    TorvoMqEncoder();

    // Codes one decision (0 or 1) in the context, which moves on.
    void encode(TG3MQContext& cx, uint32_t decision);
    // Terminates the code (SETBITS, two byte-outs, a final 0xFF dropped) and
    // returns the bytes; the encoder must not be used afterwards.
    std::vector<uint8_t> finish();

private:
    void renormalize();
    void byteOut();
    uint8_t& current() { return out_[bp_]; }

    uint32_t a_ = 0x8000;
    uint32_t c_ = 0;
    int32_t ct_ = 12;
    std::vector<uint8_t> out_;  // out_[0] is the byte before the first
    size_t bp_ = 0;
};
