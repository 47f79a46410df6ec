// Jpeg12Huffman.cpp - derivation of the decoding tables from a DHT
// definition, rejecting definitions whose codes would not fit their lengths.
#include "filters/jpeg12/Jpeg12Huffman.h"

#include <cstring>

std::string jpeg12DeriveTable(const Jpeg12HuffTable& table, bool isDc, Jpeg12DerivedTable& out) {
    uint8_t huffsize[257];
    uint32_t huffcode[257];
    int p = 0;
    for (int l = 1; l <= 16; ++l) {
        int count = table.bits[l];
        if (p + count > 256) return "Bogus Huffman table definition";
        while (count--) huffsize[p++] = static_cast<uint8_t>(l);
    }
    huffsize[p] = 0;
    const int numSymbols = p;

    uint32_t code = 0;
    int si = huffsize[0];
    p = 0;
    while (huffsize[p]) {
        while (huffsize[p] == si) huffcode[p++] = code++;
        // Codes of one length must fit in that many bits.
        if (code >= (uint32_t{1} << si)) return "Bogus Huffman table definition";
        code <<= 1;
        ++si;
    }

    p = 0;
    for (int l = 1; l <= 16; ++l) {
        if (table.bits[l]) {
            out.valoffset[l] = p - static_cast<int32_t>(huffcode[p]);
            p += table.bits[l];
            out.maxcode[l] = static_cast<int32_t>(huffcode[p - 1]);
        } else {
            out.valoffset[l] = 0;
            out.maxcode[l] = -1;
        }
    }
    out.maxcode[0] = -1;
    out.valoffset[0] = 0;
    out.maxcode[17] = 0xFFFFF;
    std::memcpy(out.vals, table.vals, sizeof out.vals);

    // Symbols of DC tables are plain sizes; of AC tables run << 4 | size.
    std::memset(out.look, 0, sizeof out.look);
    p = 0;
    for (int l = 1; l <= kJpeg12LookBits; ++l) {
        for (int i = 1; i <= table.bits[l]; ++i, ++p) {
            const int sym = table.vals[p];
            const int size = sym & 15;
            const int spare = kJpeg12LookBits - l;
            const uint32_t first = huffcode[p] << spare;
            for (uint32_t suffix = 0; suffix < (uint32_t{1} << spare); ++suffix) {
                int32_t entry = (sym << 8) | (size << 4) | l;
                if (size != 0 && size <= spare) {
                    const int extra = static_cast<int>(suffix >> (spare - size));
                    const int value = extra < (1 << (size - 1)) ? extra - (1 << size) + 1 : extra;
                    entry = static_cast<int32_t>(static_cast<uint32_t>(value) << 16) | (sym << 8) | (l + size);
                }
                out.look[first | suffix] = entry;
            }
        }
    }

    if (isDc) {
        for (int i = 0; i < numSymbols; ++i)
            if (table.vals[i] > 15) return "Bogus Huffman table definition";
    }
    return {};
}
