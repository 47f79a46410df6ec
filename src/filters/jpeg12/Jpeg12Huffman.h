// Jpeg12Huffman.h - Huffman tables as defined by DHT segments and the
// derived decoding tables (a lookahead table that also
// decodes short coefficients whole, plus canonical max-code search).
#pragma once

#include <cstdint>
#include <string>

struct Jpeg12HuffTable {
    bool defined = false;
    uint8_t bits[17] = {};  // bits[l]: count of codes of length l (1..16)
    uint8_t vals[256] = {};
};

// Bits examined by the fast lookup; codes up to this length, and whole
// coefficients (code plus extra bits) that fit in it, decode in one step.
inline constexpr int kJpeg12LookBits = 10;

struct Jpeg12DerivedTable {
    int32_t maxcode[18];    // largest code of length l, -1 if none; [17] sentinel
    int32_t valoffset[17];  // vals index of a code of length l = code + valoffset[l]
    // Indexed by the next kJpeg12LookBits bits: bits 0-3 the bits to consume
    // (0: code longer than the lookahead), bits 4-7 the extra bits still to
    // read after them, bits 8-15 the symbol, bits 16-31 the extended
    // coefficient value when its extra bits fitted in the lookahead, else 0.
    int32_t look[1 << kJpeg12LookBits];
    uint8_t vals[256];
};

// Builds the decoding table; answers an empty string or the failure text.
// A DC table may hold only symbols 0..15.
std::string jpeg12DeriveTable(const Jpeg12HuffTable& table, bool isDc, Jpeg12DerivedTable& out);
