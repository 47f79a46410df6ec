// TG2Encoder.cpp - the generation-2 test encoder.
#include "support/torvo/TG2Encoder.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <queue>

#include "framework/QXIOStreamInf.h"

namespace qxtest::torvo {

namespace {

constexpr double kAlpha = 1.586134433746338;
constexpr double kBeta = 0.05298011749982834;
constexpr double kGamma = 0.8829110860824585;
constexpr double kDelta = 0.4435068368911743;
constexpr float kKLow = 1.1496044397354126f;
constexpr double kKHigh = 0.8698644206960049;
constexpr float kLevelGain = 1.3215904235839844f;

void putU32(std::vector<uint8_t>& out, uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<uint8_t>(v >> s));
}

void setU32(std::vector<uint8_t>& out, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) out[at + i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}

// One lifting step over a line with whole-sample symmetric neighbours.
void liftLine(std::vector<double>& x, int parity, double c) {
    const size_t n = x.size();
    for (size_t p = parity; p < n; p += 2) {
        const double left = p == 0 ? x[1] : x[p - 1];
        const double right = p + 1 == n ? x[n - 2] : x[p + 1];
        x[p] += c * (left + right);
    }
}

// A plane of doubles.
struct Plane {
    uint32_t w = 0, h = 0;
    std::vector<double> v;
    Plane() = default;
    Plane(uint32_t width, uint32_t height) : w(width), h(height), v(size_t{width} * height, 0.0) {}
    double& at(uint32_t x, uint32_t y) { return v[size_t{y} * w + x]; }
};

// One analysis level: the four children (h, v) of a plane.
void analyse(const Plane& in, Plane out[2][2]) {
    const uint32_t lw = (in.w + 1) / 2, hw = in.w / 2;
    const uint32_t lh = (in.h + 1) / 2, hh = in.h / 2;
    Plane low(lw, in.h), high(hw, in.h);
    std::vector<double> line;
    for (uint32_t y = 0; y < in.h; ++y) {
        line.assign(in.v.begin() + size_t{y} * in.w, in.v.begin() + size_t{y + 1} * in.w);
        tg2Forward97(line);
        for (uint32_t x = 0; x < in.w; ++x) (x % 2 ? high.at(x / 2, y) : low.at(x / 2, y)) = line[x];
    }
    for (int h = 0; h < 2; ++h) {
        Plane& src = h ? high : low;
        out[h][0] = Plane(src.w, lh);
        out[h][1] = Plane(src.w, hh);
        for (uint32_t x = 0; x < src.w; ++x) {
            line.resize(in.h);
            for (uint32_t y = 0; y < in.h; ++y) line[y] = src.at(x, y);
            tg2Forward97(line);
            for (uint32_t y = 0; y < in.h; ++y) (y % 2 ? out[h][1].at(x, y / 2) : out[h][0].at(x, y / 2)) = line[y];
        }
    }
}

// The reconstruction points are +-(k + 0.06) steps: pick the nearest.
int64_t quantise(double v) {
    const double a = std::fabs(v);
    if (a < 0.53) return 0;
    const int64_t k = std::max<int64_t>(1, std::llround(a - 0.06));
    return v < 0 ? -k : k;
}

// ----- entropy coding

class BitWriter {
public:
    void bits(uint32_t value, int count) {
        for (int i = count - 1; i >= 0; --i) {
            m_byte = static_cast<uint8_t>((m_byte << 1) | ((value >> i) & 1));
            if (++m_fill == 8) flush();
        }
    }
    std::vector<uint8_t> finish() {
        if (m_fill) {
            m_byte = static_cast<uint8_t>(m_byte << (8 - m_fill));
            flush();
        }
        return std::move(m_out);
    }

private:
    void flush() {
        m_out.push_back(m_byte);
        if (m_byte == 0xFF) m_out.push_back(0x00);
        m_byte = 0;
        m_fill = 0;
    }
    std::vector<uint8_t> m_out;
    uint8_t m_byte = 0;
    int m_fill = 0;
};

// A symbol with up to 16 raw bits after it.
struct Token {
    uint8_t symbol;
    uint8_t rawCount;
    uint16_t raw;
};

void runTokens(uint64_t run, std::vector<Token>& out) {
    while (run > 0) {
        if (run <= 100) {
            out.push_back({static_cast<uint8_t>(run), 0, 0});
            run = 0;
        } else if (run <= 255) {
            out.push_back({105, 8, static_cast<uint16_t>(run)});
            run = 0;
        } else {
            const uint64_t part = std::min<uint64_t>(run, 65535);
            out.push_back({106, 16, static_cast<uint16_t>(part)});
            run -= part;
        }
    }
}

bool valueToken(int64_t v, Token& t) {
    if (v >= -73 && v <= 75) {
        t = {static_cast<uint8_t>(v + 180), 0, 0};
    } else if (std::llabs(v) <= 255) {
        t = {static_cast<uint8_t>(v > 0 ? 101 : 102), 8, static_cast<uint16_t>(std::llabs(v))};
    } else if (std::llabs(v) <= 65535) {
        t = {static_cast<uint8_t>(v > 0 ? 103 : 104), 16, static_cast<uint16_t>(std::llabs(v))};
    } else {
        return false;
    }
    return true;
}

// Canonical code: lengths limited to 16, symbol 0 (when used) first with the
// shortest code, which is then all zero bits.
struct Code {
    uint8_t counts[16] = {};
    std::vector<uint8_t> symbols;  // in code order
    uint16_t code[256] = {};
    uint8_t length[256] = {};
};

Code buildCode(const std::array<uint64_t, 256>& freq) {
    std::vector<int> used;
    for (int s = 0; s < 256; ++s)
        if (freq[s]) used.push_back(s);
    Code c;
    if (used.empty()) return c;
    std::vector<int> depth(256, 0);
    if (used.size() == 1) {
        depth[used[0]] = 1;
    } else {
        struct Node { uint64_t f; int id; };
        auto cmp = [](const Node& a, const Node& b) { return a.f != b.f ? a.f > b.f : a.id > b.id; };
        std::priority_queue<Node, std::vector<Node>, decltype(cmp)> heap(cmp);
        std::vector<int> parent(512, -1);
        for (int s : used) heap.push({freq[s], s});
        int next = 256;
        while (heap.size() > 1) {
            Node a = heap.top(); heap.pop();
            Node b = heap.top(); heap.pop();
            parent[a.id] = parent[b.id] = next;
            heap.push({a.f + b.f, next++});
        }
        for (int s : used) {
            int d = 0;
            for (int p = s; parent[p] >= 0; p = parent[p]) ++d;
            depth[s] = d;
        }
    }
    // Length counts, then the usual limiting to 16 bits.
    int bits[40] = {};
    for (int s : used) ++bits[depth[s]];
    for (int i = 39; i > 16; --i) {
        while (bits[i] > 0) {
            int j = i - 2;
            while (bits[j] == 0) --j;
            bits[i] -= 2;
            bits[i - 1] += 1;
            bits[j + 1] += 2;
            bits[j] -= 1;
        }
    }
    // Most frequent first; symbol 0 ahead of everything.
    std::vector<int> order = used;
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
        if ((a == 0) != (b == 0)) return a == 0;
        return freq[a] > freq[b];
    });
    size_t k = 0;
    uint32_t code = 0;
    for (int l = 1; l <= 16; ++l) {
        c.counts[l - 1] = static_cast<uint8_t>(bits[l]);
        for (int i = 0; i < bits[l]; ++i, ++k, ++code) {
            const int s = order[k];
            c.symbols.push_back(static_cast<uint8_t>(s));
            c.code[s] = static_cast<uint16_t>(code);
            c.length[s] = static_cast<uint8_t>(l);
        }
        code <<= 1;
    }
    return c;
}

struct Rect {
    uint32_t x0, y0, x1, y1;
};

std::vector<Rect> tilesOf(uint32_t w, uint32_t h, const TG2EncodeOptions& o) {
    std::vector<Rect> tiles;
    if (o.irregularTiles && w >= 2 && h >= 3) {
        const uint32_t mx = w / 2, y1 = h / 3, y2 = 2 * h / 3;
        tiles.push_back({0, 0, mx - 1, y1 - 1});
        tiles.push_back({mx, 0, w - 1, y2 - 1});
        tiles.push_back({0, y1, mx - 1, h - 1});
        tiles.push_back({mx, y2, w - 1, h - 1});
    } else if (o.tileSize == 0) {
        tiles.push_back({0, 0, w - 1, h - 1});
    } else {
        for (uint32_t y = 0; y < h; y += o.tileSize)
            for (uint32_t x = 0; x < w; x += o.tileSize)
                tiles.push_back({x, y, std::min(w, x + o.tileSize) - 1, std::min(h, y + o.tileSize) - 1});
    }
    return tiles;
}

// The coded blocks and table of one band of one tile.
struct BandData {
    bool empty = true;  // every coefficient zero
    Code code;
    std::vector<std::vector<uint8_t>> blocks;
};

bool encodeBand(const std::vector<int32_t>& q, uint32_t subbandWidth, const Rect& tile,
                const TG2EncodeOptions& o, BandData& out, TG2EncodeReport& report) {
    std::vector<std::vector<Token>> tokens;
    std::array<uint64_t, 256> freq{};
    for (uint32_t by = tile.y0; by <= tile.y1; by += o.blockHeight) {
        for (uint32_t bx = tile.x0; bx <= tile.x1; bx += o.blockWidth) {
            const uint32_t ex = std::min(tile.x1, bx + o.blockWidth - 1);
            const uint32_t ey = std::min(tile.y1, by + o.blockHeight - 1);
            std::vector<Token> t;
            bool allZero = true;
            uint64_t run = 0;
            for (uint32_t y = by; y <= ey; ++y) {
                for (uint32_t x = bx; x <= ex; ++x) {
                    const int32_t v = q[size_t{y} * subbandWidth + x];
                    if (v == 0 && !o.zeroAsSymbol) {
                        ++run;
                        continue;
                    }
                    if (v != 0) allZero = false;
                    runTokens(run, t);
                    run = 0;
                    Token token;
                    if (!valueToken(v, token)) {
                        report.error = "coefficient beyond 16 bits";
                        return false;
                    }
                    t.push_back(token);
                }
            }
            if (allZero && o.emptyZeroBlocks) {
                t.clear();
            } else {
                runTokens(run, t);
                if (o.leadingNoOp) t.insert(t.begin(), Token{0, 0, 0});
            }
            if (!allZero) out.empty = false;
            for (const Token& k : t) ++freq[k.symbol];
            tokens.push_back(std::move(t));
        }
    }
    out.code = buildCode(freq);
    for (const auto& t : tokens) {
        std::vector<uint8_t> block = {0xFF, 0xA3};
        ++report.blocks;
        if (t.empty()) {
            ++report.emptyBlocks;
        } else {
            BitWriter w;
            for (const Token& k : t) {
                w.bits(out.code.code[k.symbol], out.code.length[k.symbol]);
                if (k.rawCount) w.bits(k.raw, k.rawCount);
                ++report.symbolUse[k.symbol];
            }
            const std::vector<uint8_t> body = w.finish();
            block.insert(block.end(), body.begin(), body.end());
        }
        out.blocks.push_back(std::move(block));
    }
    return true;
}

std::vector<uint8_t> bandBytes(const BandData& band, float step, const TG2EncodeOptions& o, uint32_t at) {
    std::vector<uint8_t> out = {0xFF, 0xAA};
    out.insert(out.end(), band.code.counts, band.code.counts + 16);
    out.insert(out.end(), band.code.symbols.begin(), band.code.symbols.end());
    uint32_t bits = 0;
    std::memcpy(&bits, &step, 4);
    putU32(out, bits);
    putU32(out, o.blockWidth);
    putU32(out, o.blockHeight);
    uint32_t position = at + static_cast<uint32_t>(out.size() + 4 * band.blocks.size());
    for (const auto& b : band.blocks) {
        putU32(out, position);
        position += static_cast<uint32_t>(b.size());
    }
    for (const auto& b : band.blocks) out.insert(out.end(), b.begin(), b.end());
    return out;
}

// A classical metadata blob of scalar records: version 1, then per record
// its name, type code (5 text, 3 unsigned 32-bit), one value without
// dimensions and a record word; IMAGE::EOM ends it.
class BlobWriter {
public:
    BlobWriter() {
        u32(0x00010000);
        u32(0);
    }
    void text(const std::string& name, const std::string& value) {
        head(name, 5);
        str(value);
        u32(0);
    }
    void number(const std::string& name, uint32_t value) {
        head(name, 3);
        u32(value);
        u32(0);
    }
    std::vector<uint8_t> finish() {
        head("IMAGE::EOM", 1);
        return std::move(m_out);
    }

private:
    void head(const std::string& name, uint32_t code) {
        str(name);
        u32(code);
        u32(1);
        u32(0);
    }
    void str(const std::string& s) {
        m_out.insert(m_out.end(), s.begin(), s.end());
        m_out.push_back(0);
    }
    void u32(uint32_t v) { putU32(m_out, v); }
    std::vector<uint8_t> m_out;
};

std::vector<uint8_t> metadataBlob(const Image& image, const TG2EncodeOptions& o) {
    BlobWriter blob;
    if (o.noDither) blob.text("IMAGE::NO_DITHER", "1");
    if (image.type != QXI_DATATYPE_UINT8) blob.number("IMAGE::DATA_TYPE", image.type == QXI_DATATYPE_UINT16 ? 2 : 1);
    for (const auto& [name, value] : o.textTags) blob.text(name, value);
    return blob.finish();
}

// RGB to YIQ: the inverse of the decoder's YIQ to RGB matrix.
void toYiq(Image& img) {
    const double m[3][3] = {{1, 0.94521606, 0.63271606}, {1, -0.28935185, -0.6018519}, {1, -1.099537, 1.712963}};
    const double det = m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) -
                       m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
                       m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
    double inv[3][3];
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) {
            const int r1 = (c + 1) % 3, r2 = (c + 2) % 3, c1 = (r + 1) % 3, c2 = (r + 2) % 3;
            inv[r][c] = (m[r1][c1] * m[r2][c2] - m[r1][c2] * m[r2][c1]) / det;
        }
    for (size_t i = 0; i < img.planes[0].size(); ++i) {
        const double rgb[3] = {img.planes[0][i], img.planes[1][i], img.planes[2][i]};
        for (int r = 0; r < 3; ++r) img.planes[r][i] = inv[r][0] * rgb[0] + inv[r][1] * rgb[1] + inv[r][2] * rgb[2];
    }
}

}  // namespace

void tg2Forward97(std::vector<double>& x) {
    if (x.size() < 2) return;
    liftLine(x, 1, -kAlpha);
    liftLine(x, 0, -kBeta);
    liftLine(x, 1, kGamma);
    liftLine(x, 0, kDelta);
}

void tg2Inverse97(std::vector<double>& x) {
    if (x.size() < 2) return;
    liftLine(x, 0, -kDelta);
    liftLine(x, 1, -kGamma);
    liftLine(x, 0, kBeta);
    liftLine(x, 1, kAlpha);
}

float tg2LeafGain(int32_t rootLevel, int32_t level, int h, int v) {
    float g;
    if (rootLevel >= 0) {
        g = 1.0f;
        for (int32_t i = 0; i < rootLevel; ++i) g = g * kLevelGain;
    } else {
        float result = 1.0f, base = kLevelGain;
        for (uint32_t e = static_cast<uint32_t>(-rootLevel); e; e >>= 1) {
            if (e & 1) result = result * base;
            base = base * base;
        }
        g = 1.0f / result;
    }
    for (int32_t l = rootLevel + 1; l < level; ++l) g = static_cast<float>(double{g} * kKLow * kKLow);
    return static_cast<float>(double{g} * (h ? kKHigh : double{kKLow}) * (v ? kKHigh : double{kKLow}));
}

bool encodeTG2(const Image& input, const TG2EncodeOptions& o, std::vector<uint8_t>& out,
               TG2EncodeReport* reportOut) {
    TG2EncodeReport localReport;
    TG2EncodeReport& report = reportOut ? *reportOut : localReport;
    report = TG2EncodeReport{};
    const uint32_t L = o.levels;
    const uint32_t B = input.bands;
    // Every split needs at least two samples, or a high-pass subband is empty.
    uint32_t w = input.width, h = input.height;
    for (uint32_t l = 0; l < L; ++l) {
        if (w < 2 || h < 2) {
            report.error = "too many levels for the image";
            return false;
        }
        w = (w + 1) / 2;
        h = (h + 1) / 2;
    }
    Image img = input;
    if (B == 3) toYiq(img);

    // Subbands in file order: index 0 the coarsest low pass, then (1,0),
    // (0,1), (1,1) per level from the coarsest to the finest.
    const size_t count = 3 * L + 1;
    report.subbandWidth.assign(count, 0);
    report.subbandHeight.assign(count, 0);
    report.q.assign(count, std::vector<std::vector<int32_t>>(B));
    for (uint32_t b = 0; b < B; ++b) {
        Plane current(img.width, img.height);
        current.v = img.planes[b];
        for (uint32_t level = 1; level <= L; ++level) {
            Plane children[2][2];
            analyse(current, children);
            const size_t base = 1 + 3 * (L - level);
            const int hv[3][2] = {{1, 0}, {0, 1}, {1, 1}};
            for (int k = 0; k < 3; ++k) {
                Plane& p = children[hv[k][0]][hv[k][1]];
                const double s = double{o.step} / tg2LeafGain(0, static_cast<int32_t>(level), hv[k][0], hv[k][1]);
                auto& q = report.q[base + k][b];
                q.resize(p.v.size());
                for (size_t i = 0; i < p.v.size(); ++i) q[i] = static_cast<int32_t>(quantise(p.v[i] / s));
                report.subbandWidth[base + k] = p.w;
                report.subbandHeight[base + k] = p.h;
            }
            current = std::move(children[0][0]);
        }
        const double s = double{o.step} / tg2LeafGain(0, static_cast<int32_t>(L), 0, 0);
        auto& q = report.q[0][b];
        q.resize(current.v.size());
        for (size_t i = 0; i < current.v.size(); ++i) q[i] = static_cast<int32_t>(quantise(current.v[i] / s));
        report.subbandWidth[0] = current.w;
        report.subbandHeight[0] = current.h;
    }

    // Header.
    out.clear();
    out.insert(out.end(), {'t', 'r', 'v', 'o'});
    out.insert(out.end(), o.version, o.version + 3);
    putU32(out, B);
    putU32(out, L);
    putU32(out, input.width);
    putU32(out, input.height);
    const size_t offsetsAt = out.size();
    for (size_t k = 0; k < count; ++k) putU32(out, 0);
    size_t metadataAt = 0;
    if (o.writeMetadata) {
        out.insert(out.end(), {0xFF, 0xD0});
        metadataAt = out.size();
        putU32(out, 0);
    }
    if (o.crop) {
        out.insert(out.end(), {0xFF, 0xD2});
        for (uint32_t v : *o.crop) putU32(out, v);
        putU32(out, o.cropLevel);
    }
    out.insert(out.end(), {0xFF, 0xD3});
    if (o.writeMetadata) {
        const std::vector<uint8_t> blob = metadataBlob(input, o);
        setU32(out, metadataAt, static_cast<uint32_t>(out.size()));
        out.insert(out.end(), {0xFF, 0xD1});
        out.insert(out.end(), blob.begin(), blob.end());
    }

    for (size_t k = 0; k < count; ++k) {
        const uint32_t sw = report.subbandWidth[k], sh = report.subbandHeight[k];
        const std::vector<Rect> tiles = tilesOf(sw, sh, o);
        std::vector<std::vector<BandData>> data(tiles.size(), std::vector<BandData>(B));
        bool anyData = false;
        for (size_t t = 0; t < tiles.size(); ++t)
            for (uint32_t b = 0; b < B; ++b) {
                if (!encodeBand(report.q[k][b], sw, tiles[t], o, data[t][b], report)) return false;
                anyData = anyData || !data[t][b].empty;
            }
        if (!anyData && o.omitZeroSubbands) continue;
        const uint32_t blockAt = static_cast<uint32_t>(out.size());
        setU32(out, offsetsAt + 4 * k, blockAt);
        out.insert(out.end(), {0xFF, 0xAC, o.noiseColumn, o.noiseRow});
        putU32(out, static_cast<uint32_t>(tiles.size()));
        const size_t recordsAt = out.size();
        out.resize(out.size() + tiles.size() * 4 * (B + 4), 0);
        for (size_t t = 0; t < tiles.size(); ++t) {
            const size_t record = recordsAt + t * 4 * (B + 4);
            for (uint32_t b = 0; b < B; ++b) {
                if (data[t][b].empty && o.omitZeroBands) continue;
                const uint32_t at = static_cast<uint32_t>(out.size());
                setU32(out, record + 4 * b, at);
                const std::vector<uint8_t> bytes = bandBytes(data[t][b], o.step, o, at);
                out.insert(out.end(), bytes.begin(), bytes.end());
            }
            const Rect& r = tiles[t];
            setU32(out, record + 4 * B, r.x0);
            setU32(out, record + 4 * B + 4, r.y0);
            setU32(out, record + 4 * B + 8, r.x1);
            setU32(out, record + 4 * B + 12, r.y1);
        }
    }
    return true;
}

QXStatusCode writeTG2File(const Image& image, const TG2EncodeOptions& options, QXIOStreamInf& stream) {
    std::vector<uint8_t> bytes;
    if (!encodeTG2(image, options, bytes)) return qxs::kFailure;
    if (bytes.size() > UINT32_MAX) return qxs::kFileWrite;
    const uint32_t n = static_cast<uint32_t>(bytes.size());
    return stream.write(bytes.data(), n) == n ? qxs::kSuccess : qxs::kFileWrite;
}

}  // namespace qxtest::torvo
