// vnu_test_pgx.cpp - PGX plane reader of the codec tests.
#include "support/jpeg2000/vnu_test_pgx.h"

#include <cstdio>
#include <fstream>

// Reads one header line, then width times height samples of one, two or four bytes each, chosen by
// the depth; the byte order comes from the ML/LM field.
bool vnu_read_pgx(const std::string& path, vnu_pgx_plane& p) {
    std::ifstream f(path, std::ios::binary);
    if (!f)
        return false;
    std::string line;
    std::getline(f, line);
    // The sign may be glued to the depth ("-12") or stand alone, or be absent.
    char sign = '+';
    // Every '+' or '-' in the header is blanked so that sscanf sees plain numbers, and the last
    // one seen decides the sign; "PG ML -12 4 4" gives sign '-' and depth 12.
    for (char& c : line)
        if (c == '+' || c == '-') {
            sign = c;
            c = ' ';
        }
    char order[3] = {};
    int depth = 0, w = 0, h = 0;
    // The cap of 2^26 samples bounds the buffer; a zero width or height gives an empty plane.
    if (std::sscanf(line.c_str(), "PG %2s %d %d %d", order, &depth, &w, &h) != 4 || depth < 1 || depth > 32 ||
        w < 0 || h < 0 || int64_t(w) * h > (int64_t(1) << 26))
        return false;
    // "ML" reads most significant byte first; any other order field reads least significant byte
    // first.
    const bool big = order[0] == 'M';
    const int bytes = depth <= 8 ? 1 : (depth <= 16 ? 2 : 4);
    std::vector<uint8_t> raw(size_t(w) * size_t(h) * size_t(bytes));
    f.read(reinterpret_cast<char*>(raw.data()), std::streamsize(raw.size()));
    if (size_t(f.gcount()) != raw.size())
        return false;
    p.width = w;
    p.height = h;
    p.depth = depth;
    p.is_signed = sign == '-';
    p.samples.assign(size_t(w) * size_t(h), 0);
    for (size_t i = 0; i < p.samples.size(); ++i) {
        uint32_t v = 0;
        for (int b = 0; b < bytes; ++b)
            v |= uint32_t(raw[i * size_t(bytes) + size_t(big ? b : bytes - 1 - b)]) << (8 * (bytes - 1 - b));
        int64_t s = v;
        // The sign is extended from the storage width, not from the depth: with two bytes, 0xFFFE
        // becomes 65534 - 65536 = -2.
        if (p.is_signed && bytes < 4 && (v >> (8 * bytes - 1)))
            s -= int64_t(1) << (8 * bytes);
        p.samples[i] = int32_t(s);
    }
    return true;
}
