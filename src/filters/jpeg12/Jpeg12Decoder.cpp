// Jpeg12Decoder.cpp - marker parsing, entropy decoding and the row pipeline
// of the 12-bit decoder. Inside, failures unwind by a private exception that
// each public step catches and turns into Jpeg12Result::Failed plus the
// message; a source that answers false unwinds the same way as a suspension.
// Rows are produced one iMCU row ahead at most: each component keeps three
// iMCU rows of samples (above, current, below) for the triangle upsampler,
// unless the frame is coded in several scans, where the coefficients of the
// whole image are gathered first.
#include "filters/jpeg12/Jpeg12Decoder.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include "filters/jpeg12/Jpeg12Color.h"
#include "filters/jpeg12/Jpeg12Huffman.h"
#include "filters/jpeg12/Jpeg12Idct.h"

namespace {

struct DecodeFailure {};
struct DecodeSuspend {};

constexpr int kMarkerSOF0 = 0xC0, kMarkerSOF1 = 0xC1, kMarkerSOF2 = 0xC2, kMarkerDHT = 0xC4, kMarkerDAC = 0xCC;
constexpr int kMarkerRST0 = 0xD0, kMarkerRST7 = 0xD7, kMarkerSOI = 0xD8, kMarkerEOI = 0xD9, kMarkerSOS = 0xDA;
constexpr int kMarkerDQT = 0xDB, kMarkerDNL = 0xDC, kMarkerDRI = 0xDD, kMarkerAPP0 = 0xE0, kMarkerAPP14 = 0xEE;
constexpr int kMarkerAPP15 = 0xEF, kMarkerCOM = 0xFE, kMarkerTEM = 0x01;

constexpr int kMaxBlocksInMcu = 10;
constexpr int kMinGetBits = 56;  // bit buffer is refilled to at least this many bits (at most 63)
constexpr uint64_t kDefaultMaxMemory = uint64_t{512} << 20;

// Zigzag position -> natural position; 16 extra entries absorb corrupt run
// lengths that step past the end of the block.
constexpr int kNaturalOrder[64 + 16] = {
    0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,
    14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46,
    53, 60, 61, 54, 47, 55, 62, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63};

enum class State { Start = 200, InHeader = 201, Ready = 202, Scanning = 205, Stalled = 210 };
enum class Upsample { Full, H2V1Fancy, H2V2Fancy, Box };
enum class Convert { Null, Gray, YccToRgb, YcckToCmyk };
enum class MarkerStop { SOS, EOI };

uint32_t divRoundUp(uint64_t a, uint64_t b) { return static_cast<uint32_t>((a + b - 1) / b); }

}  // namespace

struct Jpeg12Decoder::Impl {
    struct Component {
        Jpeg12ComponentInfo info;
        uint32_t widthInBlocks = 0, heightInBlocks = 0;
        uint32_t downsampledWidth = 0, downsampledHeight = 0;
        Jpeg12QuantTable quant{};
        bool latched = false;
        Upsample upsample = Upsample::Full;
        int hExpand = 1, vExpand = 1;
        size_t stride = 0;    // samples per ring row
        int slotRows = 0;     // sample rows per iMCU row
        std::vector<uint16_t> ring;
        std::vector<uint16_t> upRow;
        std::vector<int16_t> coefs;  // whole image, multi-scan frames only
    };

    explicit Impl(Jpeg12Decoder& owner) : self(owner) {}

    Jpeg12Decoder& self;
    Jpeg12Source* src = nullptr;
    State state = State::Start;
    bool failed = false;
    std::string error;
    long warnings = 0;
    std::string lastWarning;
    bool sourceFailed = false;
    std::string sourceMessage;
    uint64_t maxMemory = kDefaultMaxMemory;

    // Tables persist across data streams, as abbreviated streams expect.
    Jpeg12HuffTable dcTables[4], acTables[4];
    uint16_t quantTables[4][64] = {};
    bool quantDefined[4] = {};

    // Frame.
    bool sawSOI = false, sawSOF = false;
    int precision = 0;
    uint32_t width = 0, height = 0;
    int numComps = 0;
    Component comps[kJpeg12MaxComponents];
    unsigned restartInterval = 0;
    bool sawJFIF = false, sawAdobe = false;
    int adobeTransform = 0;
    Jpeg12ColorSpace jpegCS = Jpeg12ColorSpace::Unknown, outCS = Jpeg12ColorSpace::Unknown;
    int maxH = 1, maxV = 1;
    uint32_t totalIMCURows = 0;

    // Scan.
    int compsInScan = 0;
    int scanComp[4] = {}, scanDcTable[4] = {}, scanAcTable[4] = {};
    int Ss = 0, Se = 63, Ah = 0, Al = 0;
    Jpeg12DerivedTable dcDerived[4], acDerived[4];
    int lastDc[4] = {};
    uint32_t mcusPerRow = 0, mcuRows = 0;
    int blocksInMcu = 0;
    int mcuBlockComp[kMaxBlocksInMcu] = {};  // scan component index of each block

    // Entropy and markers.
    int unreadMarker = 0;
    int nextRestartNum = 0;
    unsigned discardedBytes = 0;
    unsigned restartsToGo = 0;
    uint64_t bitBuf = 0;
    int bitsLeft = 0;
    bool insufficient = false;

    // Output.
    bool multiScan = false;
    uint32_t decodedIMCU = 0;
    uint32_t outputScanline = 0;
    Convert convert = Convert::Null;
    int outComps = 0;
    std::unique_ptr<Jpeg12ColorTables> colorTables;
    alignas(32) int16_t mcuBlocks[kMaxBlocksInMcu][64] = {};
    int mcuLast[kMaxBlocksInMcu] = {};  // last zigzag index decoded per block

    // ---- failure and warning plumbing ----
    [[noreturn, gnu::format(printf, 2, 3)]] void fail(const char* fmt, ...) {
        char buf[200];
        va_list ap;
        va_start(ap, fmt);
        std::vsnprintf(buf, sizeof buf, fmt, ap);
        va_end(ap);
        error = buf;
        throw DecodeFailure{};
    }

    [[gnu::format(printf, 2, 3)]] void warn(const char* fmt, ...) {
        char buf[200];
        va_list ap;
        va_start(ap, fmt);
        std::vsnprintf(buf, sizeof buf, fmt, ap);
        va_end(ap);
        ++warnings;
        lastWarning = buf;
    }

    [[noreturn]] void badState() { fail("Improper call to JPEG decoder in state %d", static_cast<int>(state)); }

    template <typename F>
    Jpeg12Result run(F&& body) noexcept {
        if (failed) return Jpeg12Result::Failed;
        try {
            return body();
        } catch (const DecodeFailure&) {
        } catch (const DecodeSuspend&) {
            if (state == State::Scanning) state = State::Stalled;
            return Jpeg12Result::Suspended;
        } catch (const std::bad_alloc&) {
            error = "Insufficient memory";
        } catch (...) {
            error = "Unexpected failure in the data source";
        }
        failed = true;
        releaseBuffers();
        return Jpeg12Result::Failed;
    }

    void releaseBuffers() noexcept {
        for (Component& c : comps) {
            std::vector<uint16_t>().swap(c.ring);
            std::vector<uint16_t>().swap(c.upRow);
            std::vector<int16_t>().swap(c.coefs);
        }
    }

    // ---- byte input ----
    void fillSource() {
        if (!src || !src->fillInputBuffer) fail("No data source");
        sourceFailed = false;
        const bool ok = src->fillInputBuffer(self);
        if (sourceFailed) fail("%s", sourceMessage.c_str());
        if (!ok) throw DecodeSuspend{};
        // A source that claims success without data would loop us forever.
        if (src->bytesInBuffer == 0 || !src->nextInputByte) fail("Data source supplied no data");
    }

    int readByte() {
        if (src->bytesInBuffer == 0) fillSource();
        --src->bytesInBuffer;
        return *src->nextInputByte++;
    }

    unsigned read2() {
        const unsigned hi = static_cast<unsigned>(readByte());
        return (hi << 8) | static_cast<unsigned>(readByte());
    }

    void skipBytes(long count) {
        if (count <= 0) return;
        if (src->skipInputData) {
            sourceFailed = false;
            src->skipInputData(self, count);
            if (sourceFailed) fail("%s", sourceMessage.c_str());
            return;
        }
        while (count-- > 0) readByte();
    }

    // ---- markers ----
    void firstMarker() {
        const int c = readByte();
        const int c2 = readByte();
        if (c != 0xFF || c2 != kMarkerSOI) fail("Not a JPEG file: starts with 0x%02x 0x%02x", c, c2);
        unreadMarker = c2;
    }

    void nextMarker() {
        int c;
        for (;;) {
            c = readByte();
            while (c != 0xFF) {
                ++discardedBytes;
                c = readByte();
            }
            do {
                c = readByte();
            } while (c == 0xFF);
            if (c != 0) break;
            discardedBytes += 2;  // stuffed FF 00 outside entropy data
        }
        if (discardedBytes != 0) {
            warn("Corrupt JPEG data: %u extraneous bytes before marker 0x%02x", discardedBytes, c);
            discardedBytes = 0;
        }
        unreadMarker = c;
    }

    long segmentLength() {
        const unsigned length = read2();
        if (length < 2) fail("Bogus marker length");
        return static_cast<long>(length) - 2;
    }

    void getSOI() {
        if (sawSOI) fail("Invalid JPEG file structure: two SOI markers");
        sawSOI = true;
        restartInterval = 0;
        sawJFIF = sawAdobe = false;
        adobeTransform = 0;
    }

    void getSOF(int marker) {
        if (marker == kMarkerSOF2) fail("Progressive JPEG is not supported by the 12-bit decoder");
        if (marker != kMarkerSOF0 && marker != kMarkerSOF1) {
            if (marker >= 0xC9) fail("Arithmetic-coded JPEG (SOF type 0x%02x) is not supported", marker);
            fail("Unsupported JPEG process: SOF type 0x%02x", marker);
        }
        if (sawSOF) fail("Invalid JPEG file structure: two SOF markers");
        long length = segmentLength();
        if (length < 6) fail("Bogus marker length");
        precision = readByte();
        height = read2();
        width = read2();
        numComps = readByte();
        length -= 6;
        if (precision != 12) fail("Unsupported JPEG data precision %d", precision);
        if (width == 0 || height == 0 || numComps == 0) fail("Empty JPEG image (DNL not supported)");
        if (width > kJpeg12MaxDimension || height > kJpeg12MaxDimension)
            fail("Maximum supported image dimension is %u pixels", kJpeg12MaxDimension);
        if (numComps > kJpeg12MaxComponents)
            fail("Too many color components: %d, max %d", numComps, kJpeg12MaxComponents);
        if (length != numComps * 3) fail("Bogus marker length");
        for (int ci = 0; ci < numComps; ++ci) {
            Component& c = comps[ci];
            c = Component{};
            c.info.componentId = readByte();
            const int hv = readByte();
            c.info.hSampFactor = hv >> 4;
            c.info.vSampFactor = hv & 15;
            c.info.quantTableNo = readByte();
            if (c.info.hSampFactor < 1 || c.info.hSampFactor > 4 || c.info.vSampFactor < 1 || c.info.vSampFactor > 4)
                fail("Bogus sampling factors");
        }
        sawSOF = true;
    }

    void getSOS() {
        if (!sawSOF) fail("Invalid JPEG file structure: SOS before SOF");
        const long length = segmentLength();
        const int n = readByte();
        if (n < 1 || n > 4 || length != n * 2 + 4) fail("Bogus marker length");
        compsInScan = n;
        for (int i = 0; i < n; ++i) {
            const int id = readByte();
            const int tables = readByte();
            int found = -1;
            for (int ci = 0; ci < numComps && found < 0; ++ci)
                if (comps[ci].info.componentId == id) found = ci;
            for (int j = 0; j < i && found >= 0; ++j)
                if (scanComp[j] == found) found = -1;  // listed twice
            if (found < 0) fail("Invalid component ID %d in SOS", id);
            scanComp[i] = found;
            scanDcTable[i] = tables >> 4;
            scanAcTable[i] = tables & 15;
        }
        Ss = readByte();
        Se = readByte();
        const int a = readByte();
        Ah = a >> 4;
        Al = a & 15;
        nextRestartNum = 0;
    }

    void getDHT() {
        long length = segmentLength();
        while (length > 16) {
            const int index = readByte();
            Jpeg12HuffTable t;
            int count = 0;
            for (int l = 1; l <= 16; ++l) {
                t.bits[l] = static_cast<uint8_t>(readByte());
                count += t.bits[l];
            }
            length -= 17;
            if (count > 256 || count > length) fail("Bogus Huffman table definition");
            for (int i = 0; i < count; ++i) t.vals[i] = static_cast<uint8_t>(readByte());
            length -= count;
            const int slot = index & 0x0F;
            if ((index & ~0x1F) != 0 || slot >= 4) fail("Bogus DHT index %d", index);
            t.defined = true;
            (index & 0x10 ? acTables : dcTables)[slot] = t;
        }
        if (length != 0) fail("Bogus marker length");
    }

    void getDQT() {
        long length = segmentLength();
        while (length > 0) {
            const int n = readByte();
            const int prec = n >> 4;
            const int slot = n & 15;
            if (slot >= 4 || prec > 1) fail("Bogus DQT index %d", slot);
            const long need = 1 + 64L * (prec + 1);
            if (length < need) fail("Bogus marker length");
            for (int i = 0; i < 64; ++i)
                quantTables[slot][kNaturalOrder[i]] = static_cast<uint16_t>(prec ? read2() : readByte());
            quantDefined[slot] = true;
            length -= need;
        }
    }

    void getDRI() {
        if (segmentLength() != 2) fail("Bogus marker length");
        restartInterval = read2();
    }

    void getAPP(int marker) {
        const long length = segmentLength();
        const long want = marker == kMarkerAPP0 ? 14 : 12;
        uint8_t data[14] = {};
        const long got = std::min(length, want);
        for (long i = 0; i < got; ++i) data[i] = static_cast<uint8_t>(readByte());
        if (got == want) {
            if (marker == kMarkerAPP0 && std::memcmp(data, "JFIF\0", 5) == 0) sawJFIF = true;
            if (marker == kMarkerAPP14 && std::memcmp(data, "Adobe", 5) == 0) {
                sawAdobe = true;
                adobeTransform = data[11];
            }
        }
        skipBytes(length - got);
    }

    MarkerStop readMarkers() {
        for (;;) {
            if (unreadMarker == 0) {
                if (!sawSOI) firstMarker();
                else nextMarker();
            }
            const int m = unreadMarker;
            if (m == kMarkerSOI) {
                getSOI();
            } else if (m >= 0xC0 && m <= 0xCF && m != kMarkerDHT && m != 0xC8 && m != kMarkerDAC) {
                getSOF(m);
            } else if (m == kMarkerSOS) {
                getSOS();
                unreadMarker = 0;
                return MarkerStop::SOS;
            } else if (m == kMarkerEOI) {
                unreadMarker = 0;
                return MarkerStop::EOI;
            } else if (m == kMarkerDHT) {
                getDHT();
            } else if (m == kMarkerDQT) {
                getDQT();
            } else if (m == kMarkerDRI) {
                getDRI();
            } else if (m == kMarkerAPP0 || m == kMarkerAPP14) {
                getAPP(m);
            } else if ((m >= kMarkerAPP0 && m <= kMarkerAPP15) || m == kMarkerCOM || m == kMarkerDAC ||
                       m == kMarkerDNL) {
                skipBytes(segmentLength());
            } else if ((m >= kMarkerRST0 && m <= kMarkerRST7) || m == kMarkerTEM) {
                // Parameterless; harmless outside a scan.
            } else {
                fail("Unsupported marker type 0x%02x", m);
            }
            unreadMarker = 0;
        }
    }

    // ---- header ----
    void resetForStream() {
        sawSOI = sawSOF = false;
        numComps = 0;
        width = height = 0;
        precision = 0;
        compsInScan = 0;
        unreadMarker = 0;
        discardedBytes = 0;
        restartInterval = 0;
        sawJFIF = sawAdobe = false;
        adobeTransform = 0;
        outputScanline = 0;
        decodedIMCU = 0;
        releaseBuffers();
    }

    void frameGeometry() {
        maxH = maxV = 1;
        for (int ci = 0; ci < numComps; ++ci) {
            maxH = std::max(maxH, comps[ci].info.hSampFactor);
            maxV = std::max(maxV, comps[ci].info.vSampFactor);
        }
        for (int ci = 0; ci < numComps; ++ci) {
            Component& c = comps[ci];
            const int h = c.info.hSampFactor, v = c.info.vSampFactor;
            c.downsampledWidth = divRoundUp(uint64_t{width} * h, maxH);
            c.downsampledHeight = divRoundUp(uint64_t{height} * v, maxV);
            c.widthInBlocks = divRoundUp(uint64_t{width} * h, uint64_t(maxH) * 8);
            c.heightInBlocks = divRoundUp(uint64_t{height} * v, uint64_t(maxV) * 8);
        }
        totalIMCURows = divRoundUp(height, uint64_t(maxV) * 8);
    }

    void defaultColorSpaces() {
        switch (numComps) {
        case 1:
            jpegCS = outCS = Jpeg12ColorSpace::Grayscale;
            break;
        case 3: {
            const int c0 = comps[0].info.componentId, c1 = comps[1].info.componentId, c2 = comps[2].info.componentId;
            if (sawJFIF) {
                jpegCS = Jpeg12ColorSpace::YCbCr;
            } else if (sawAdobe) {
                if (adobeTransform == 0) jpegCS = Jpeg12ColorSpace::RGB;
                else {
                    if (adobeTransform != 1) warn("Unknown Adobe color transform code %d", adobeTransform);
                    jpegCS = Jpeg12ColorSpace::YCbCr;
                }
            } else if (c0 == 82 && c1 == 71 && c2 == 66) {
                jpegCS = Jpeg12ColorSpace::RGB;
            } else {
                jpegCS = Jpeg12ColorSpace::YCbCr;
            }
            outCS = Jpeg12ColorSpace::RGB;
            break;
        }
        case 4:
            if (sawAdobe) {
                if (adobeTransform == 0) jpegCS = Jpeg12ColorSpace::CMYK;
                else {
                    if (adobeTransform != 2) warn("Unknown Adobe color transform code %d", adobeTransform);
                    jpegCS = Jpeg12ColorSpace::YCCK;
                }
            } else {
                jpegCS = Jpeg12ColorSpace::CMYK;
            }
            outCS = Jpeg12ColorSpace::CMYK;
            break;
        default:
            jpegCS = outCS = Jpeg12ColorSpace::Unknown;
            break;
        }
    }

    Jpeg12Result readHeader(bool requireImage) {
        if (state != State::Start) badState();
        if (!src) fail("No data source");
        resetForStream();
        if (src->initSource) src->initSource(self);
        state = State::InHeader;
        if (readMarkers() == MarkerStop::EOI) {
            if (requireImage) fail("JPEG datastream contains no image");
            state = State::Start;
            return Jpeg12Result::TablesOnly;
        }
        frameGeometry();
        defaultColorSpaces();
        state = State::Ready;
        return Jpeg12Result::Ok;
    }

    // ---- start ----
    void chooseConversion() {
        const auto needComps = [&](int n) {
            if (numComps != n) fail("Bogus JPEG colorspace");
        };
        switch (jpegCS) {
        case Jpeg12ColorSpace::Grayscale: needComps(1); break;
        case Jpeg12ColorSpace::RGB:
        case Jpeg12ColorSpace::YCbCr: needComps(3); break;
        case Jpeg12ColorSpace::CMYK:
        case Jpeg12ColorSpace::YCCK: needComps(4); break;
        default: break;
        }
        if (outCS == Jpeg12ColorSpace::Grayscale &&
            (jpegCS == Jpeg12ColorSpace::Grayscale || jpegCS == Jpeg12ColorSpace::YCbCr)) {
            convert = Convert::Gray;
            outComps = 1;
        } else if (outCS == Jpeg12ColorSpace::RGB && jpegCS == Jpeg12ColorSpace::YCbCr) {
            convert = Convert::YccToRgb;
            outComps = 3;
        } else if (outCS == Jpeg12ColorSpace::CMYK && jpegCS == Jpeg12ColorSpace::YCCK) {
            convert = Convert::YcckToCmyk;
            outComps = 4;
        } else if (outCS == jpegCS) {
            convert = Convert::Null;
            outComps = numComps;
        } else {
            fail("Unsupported color conversion request");
        }
        if ((convert == Convert::YccToRgb || convert == Convert::YcckToCmyk) && !colorTables)
            colorTables = std::make_unique<Jpeg12ColorTables>();
    }

    void planComponents() {
        uint64_t total = 0;
        for (int ci = 0; ci < numComps; ++ci) {
            Component& c = comps[ci];
            const int h = c.info.hSampFactor, v = c.info.vSampFactor;
            if (maxH % h != 0 || maxV % v != 0) fail("Fractional sampling not implemented yet");
            c.hExpand = maxH / h;
            c.vExpand = maxV / v;
            if (c.hExpand == 1 && c.vExpand == 1) c.upsample = Upsample::Full;
            else if (c.hExpand == 2 && c.vExpand == 1 && c.downsampledWidth > 2) c.upsample = Upsample::H2V1Fancy;
            else if (c.hExpand == 2 && c.vExpand == 2 && c.downsampledWidth > 2) c.upsample = Upsample::H2V2Fancy;
            else c.upsample = Upsample::Box;
            c.stride = size_t{c.widthInBlocks} * 8;
            c.slotRows = v * 8;
            total += uint64_t{3} * c.slotRows * c.stride * sizeof(uint16_t);
            total += (uint64_t{2} * c.downsampledWidth + width + 16) * sizeof(uint16_t);
            if (multiScan) total += uint64_t{c.widthInBlocks} * c.heightInBlocks * 64 * sizeof(int16_t);
        }
        if (total > maxMemory)
            fail("Image too large: %llu bytes of decoder buffers exceed the limit of %llu",
                 static_cast<unsigned long long>(total), static_cast<unsigned long long>(maxMemory));
        for (int ci = 0; ci < numComps; ++ci) {
            Component& c = comps[ci];
            c.ring.assign(size_t{3} * c.slotRows * c.stride, 0);
            if (c.upsample != Upsample::Full) c.upRow.assign(size_t{2} * c.downsampledWidth + width + 16, 0);
            if (multiScan) c.coefs.assign(size_t{c.widthInBlocks} * c.heightInBlocks * 64, 0);
        }
    }

    void setupScan() {
        if (compsInScan == 1) {
            const Component& c = comps[scanComp[0]];
            mcusPerRow = c.widthInBlocks;
            mcuRows = c.heightInBlocks;
            blocksInMcu = 1;
            mcuBlockComp[0] = 0;
        } else {
            mcusPerRow = divRoundUp(width, uint64_t(maxH) * 8);
            mcuRows = totalIMCURows;
            blocksInMcu = 0;
            for (int i = 0; i < compsInScan; ++i) {
                const Component& c = comps[scanComp[i]];
                const int n = c.info.hSampFactor * c.info.vSampFactor;
                if (blocksInMcu + n > kMaxBlocksInMcu) fail("Sampling factors too large for interleaved scan");
                for (int b = 0; b < n; ++b) mcuBlockComp[blocksInMcu++] = i;
            }
        }
        for (int i = 0; i < compsInScan; ++i) {
            Component& c = comps[scanComp[i]];
            if (!c.latched) {
                const int q = c.info.quantTableNo;
                if (q < 0 || q >= 4 || !quantDefined[q]) fail("Quantization table 0x%02x was not defined", q);
                for (int k = 0; k < 64; ++k) c.quant.q[k] = quantTables[q][k];
                c.latched = true;
            }
            const int dc = scanDcTable[i], ac = scanAcTable[i];
            if (dc >= 4 || !dcTables[dc].defined) fail("Huffman table 0x%02x was not defined", dc);
            if (ac >= 4 || !acTables[ac].defined) fail("Huffman table 0x%02x was not defined", ac);
            std::string why = jpeg12DeriveTable(dcTables[dc], true, dcDerived[i]);
            if (why.empty()) why = jpeg12DeriveTable(acTables[ac], false, acDerived[i]);
            if (!why.empty()) fail("%s", why.c_str());
            lastDc[i] = 0;
        }
        if (Ss != 0 || Se != 63 || Ah != 0 || Al != 0) warn("Invalid SOS parameters for sequential JPEG");
        bitBuf = 0;
        bitsLeft = 0;
        insufficient = false;
        restartsToGo = restartInterval;
    }

    Jpeg12Result startDecompress() {
        if (state != State::Ready) badState();
        chooseConversion();
        multiScan = compsInScan < numComps;
        for (int ci = 0; ci < numComps; ++ci) comps[ci].latched = false;
        // Decoding keeps these zeroed between blocks; an aborted pass may not have.
        std::memset(mcuBlocks, 0, sizeof mcuBlocks);
        planComponents();
        state = State::Scanning;  // a suspension from here on stalls the decoder
        setupScan();
        if (multiScan) {
            for (;;) {
                decodeWholeScan();
                if (readMarkers() == MarkerStop::EOI) break;
                setupScan();
            }
            for (int ci = 0; ci < numComps; ++ci)
                if (!comps[ci].latched) warn("Component %d never appears in a scan", comps[ci].info.componentId);
        }
        outputScanline = 0;
        decodedIMCU = 0;
        return Jpeg12Result::Ok;
    }

    // ---- entropy decoding ----
    // bitBuf holds the bitsLeft unread bits at its top, zeros below them.

    // Takes whole bytes up to kMinGetBits bits or more in one 8-byte load when
    // none of them is 0xFF (stuffing or a marker); answers false otherwise.
    // Needs 8 bytes in the source buffer and fewer than 56 bits buffered;
    // leaves at most 63, so that a 64-bit shift never occurs.
    static bool fillFast(Jpeg12Source& in, uint64_t& buf, int& left) {
        uint64_t w;
        std::memcpy(&w, in.nextInputByte, sizeof w);
        w = __builtin_bswap64(w);
        const int take = (63 - left) >> 3;
        const uint64_t mask = ~uint64_t{0} << (64 - 8 * take);
        const uint64_t inv = ~w | ~mask;  // taken 0xFF bytes become zero bytes
        if (((inv - 0x0101010101010101ull) & ~inv & 0x8080808080808080ull) != 0) return false;
        buf |= (w & mask) >> left;
        left += 8 * take;
        in.nextInputByte += take;
        in.bytesInBuffer -= static_cast<size_t>(take);
        return true;
    }
    bool fillFast() { return fillFast(*src, bitBuf, bitsLeft); }

    void fillBits(int nbits) {
        while (bitsLeft < kMinGetBits) {
            if (unreadMarker != 0) break;
            if (src->bytesInBuffer >= 8 && fillFast()) break;
            int c = readByte();
            if (c == 0xFF) {
                do {
                    c = readByte();
                } while (c == 0xFF);
                if (c == 0) {
                    c = 0xFF;
                } else {
                    unreadMarker = c;
                    break;
                }
            }
            bitBuf |= static_cast<uint64_t>(c) << (56 - bitsLeft);
            bitsLeft += 8;
        }
        if (unreadMarker != 0 && nbits > bitsLeft) {
            // Out of data in this segment: decode zeros, warn once.
            if (!insufficient) {
                warn("Corrupt JPEG data: premature end of data segment");
                insufficient = true;
            }
            bitsLeft = kMinGetBits;  // the bits below the valid ones are zeros
        }
    }

    // Keeps at least kSafeBits buffered wherever the data allows, so that
    // one whole coefficient decodes without checks.
    static constexpr int kSafeBits = 32;
    void refill() {
        if (bitsLeft >= kSafeBits) return;
        if (unreadMarker == 0 && src->bytesInBuffer >= 8 && fillFast()) return;
        fillBits(0);
    }

    void skipBits(int n) {
        bitBuf <<= n;
        bitsLeft -= n;
    }

    int getBits(int n) {
        if (bitsLeft < n) fillBits(n);
        if (n == 0) return 0;
        const int v = static_cast<int>(bitBuf >> (64 - n));
        skipBits(n);
        return v;
    }

    int slowDecode(const Jpeg12DerivedTable& t, int l) {
        int32_t code = getBits(l);
        while (code > t.maxcode[l]) {
            code = (code << 1) | getBits(1);
            ++l;
        }
        if (l > 16) {
            warn("Corrupt JPEG data: bad Huffman code");
            return 0;
        }
        return t.vals[static_cast<uint32_t>(code + t.valoffset[l]) & 0xFF];
    }

    // The symbol by the classic rule: look ahead when 8 bits are at hand,
    // else bit by bit (zeros past the end of the segment).
    int decodeHuffSlow(const Jpeg12DerivedTable& t) {
        if (bitsLeft < 8) {
            fillBits(0);
            if (bitsLeft < 8) return slowDecode(t, 1);
        }
        const int32_t e = t.look[bitBuf >> (64 - kJpeg12LookBits)];
        const int nb = e & 15;
        const int sym = (e >> 8) & 0xFF;
        const int size = sym & 15;
        const int codeLength = nb - ((e >> 16) != 0 ? size : 0);
        if (nb != 0 && codeLength <= 8) {
            // A code of at most 8 bits: consume only the code itself.
            skipBits(codeLength);
            return sym;
        }
        return slowDecode(t, 9);
    }

    static int extend(int r, int s) { return r < (1 << (s - 1)) ? r - (1 << s) + 1 : r; }

    // One symbol and its coefficient value (0 for sizeless symbols).
    [[gnu::noinline]] int decodeCoef(const Jpeg12DerivedTable& t, int& sym) {
        refill();
        if (bitsLeft >= kSafeBits) {
            // Enough bits for the longest code plus the largest extra bits.
            const int32_t e = t.look[bitBuf >> (64 - kJpeg12LookBits)];
            const int nb = e & 15;
            if (nb != 0) {
                sym = (e >> 8) & 0xFF;
                skipBits(nb);
                const int value = e >> 16;
                const int size = sym & 15;
                if (value != 0 || size == 0) return value;
                const int r = static_cast<int>(bitBuf >> (64 - size));
                skipBits(size);
                return extend(r, size);
            }
            sym = slowDecode(t, 9);
        } else {
            sym = decodeHuffSlow(t);
        }
        const int size = sym & 15;
        return size ? extend(getBits(size), size) : 0;
    }

    // Decodes into a zeroed block; answers the last zigzag index written.
    // The bit buffer and the input position live in locals here, topped up
    // before every coefficient without data-dependent branches; the rare
    // cases (long codes, 0xFF bytes, data near a marker or the end of the
    // source buffer) go through decodeCoef on the members.
    int decodeBlock(int scanIndex, int16_t* block) {
        const Jpeg12DerivedTable& dc = dcDerived[scanIndex];
        const Jpeg12DerivedTable& ac = acDerived[scanIndex];
        uint64_t buf = bitBuf;
        int left = bitsLeft;
        const uint8_t* in = src->nextInputByte;
        size_t avail = src->bytesInBuffer;
        // Below its valid bits the local buffer may hold the bits that follow
        // them in the data; the members keep zeros there.
        const auto store = [&] {
            bitBuf = left == 0 ? 0 : buf & (~uint64_t{0} << (64 - left));
            bitsLeft = left;
            src->nextInputByte = in;
            src->bytesInBuffer = avail;
        };
        const auto slow = [&](const Jpeg12DerivedTable& t, int& sym) {
            store();
            const int v = decodeCoef(t, sym);
            buf = bitBuf;
            left = bitsLeft;
            in = src->nextInputByte;
            avail = src->bytesInBuffer;
            return v;
        };
        const auto coef = [&](const Jpeg12DerivedTable& t, int& sym) -> int {
            if (avail < 8 || unreadMarker != 0) [[unlikely]]
                return slow(t, sym);
            uint64_t w;
            std::memcpy(&w, in, sizeof w);
            w = __builtin_bswap64(w);
            const uint64_t inv = ~w;  // 0xFF bytes become zero bytes
            if (((inv - 0x0101010101010101ull) & ~inv & 0x8080808080808080ull) != 0) [[unlikely]]
                return slow(t, sym);
            // Whole bytes up to 56..63 valid bits; the rest of w lands below
            // them, where the same bits already are or will be.
            const int take = (63 - left) >> 3;
            buf |= w >> left;
            left += 8 * take;
            in += take;
            avail -= static_cast<size_t>(take);
            // Enough bits now for the longest code plus the largest extra bits.
            const int32_t e = t.look[buf >> (64 - kJpeg12LookBits)];
            const int nb = e & 15;
            if (nb == 0) [[unlikely]]
                return slow(t, sym);
            sym = (e >> 8) & 0xFF;
            buf <<= nb;
            const int extra = (e >> 4) & 15;
            const int r = static_cast<int>((buf >> 1) >> (63 - extra));
            buf <<= extra;
            left -= nb + extra;
            const int half = (1 << extra) >> 1;
            return (e >> 16) + r + (((r - half) >> 31) & ((-1 << extra) + 1));
        };
        int sym;
        const int diff = coef(dc, sym);
        const uint32_t dcv = static_cast<uint32_t>(diff) + static_cast<uint32_t>(lastDc[scanIndex]);
        lastDc[scanIndex] = static_cast<int32_t>(dcv);
        block[0] = static_cast<int16_t>(dcv);
        int last = 0;
        for (int k = 1; k < 64; ++k) {
            const int v = coef(ac, sym);
            const int r = sym >> 4;
            if (sym & 15) {
                k += r;
                block[kNaturalOrder[k]] = static_cast<int16_t>(v);
                last = k;
            } else {
                if (r != 15) break;
                k += 15;
            }
        }
        store();
        return last;
    }

    void processRestart() {
        discardedBytes += static_cast<unsigned>(bitsLeft / 8);
        bitsLeft = 0;
        bitBuf = 0;
        if (unreadMarker == 0) nextMarker();
        if (unreadMarker == kMarkerRST0 + nextRestartNum) {
            unreadMarker = 0;
        } else {
            auto resync = src->resyncToRestart ? src->resyncToRestart : jpeg12ResyncToRestart;
            sourceFailed = false;
            const bool ok = resync(self, nextRestartNum);
            if (sourceFailed) fail("%s", sourceMessage.c_str());
            if (!ok) throw DecodeSuspend{};
        }
        nextRestartNum = (nextRestartNum + 1) & 7;
        for (int i = 0; i < compsInScan; ++i) lastDc[i] = 0;
        restartsToGo = restartInterval;
        if (unreadMarker == 0) insufficient = false;
    }

    // Decodes one MCU into blocks[]; blocks must be zeroed by the caller.
    void decodeMcu(int16_t* const* blocks) {
        if (restartInterval) {
            if (restartsToGo == 0) processRestart();
        }
        if (!insufficient) {
            for (int b = 0; b < blocksInMcu; ++b) mcuLast[b] = decodeBlock(mcuBlockComp[b], blocks[b]);
        } else {
            for (int b = 0; b < blocksInMcu; ++b) mcuLast[b] = 0;
        }
        if (restartInterval) --restartsToGo;
    }

    uint16_t* ringRow(Component& c, uint32_t row) {
        const uint32_t slot = (row / static_cast<uint32_t>(c.slotRows)) % 3;
        return c.ring.data() + (size_t{slot} * c.slotRows + row % static_cast<uint32_t>(c.slotRows)) * c.stride;
    }

    // Every block of a multi-scan frame lands in the coefficient store.
    void decodeWholeScan() {
        int16_t* blocks[kMaxBlocksInMcu];
        int16_t dummy[kMaxBlocksInMcu][64];
        for (uint32_t my = 0; my < mcuRows; ++my) {
            for (uint32_t mx = 0; mx < mcusPerRow; ++mx) {
                int b = 0;
                for (int i = 0; i < compsInScan; ++i) {
                    Component& c = comps[scanComp[i]];
                    const int h = compsInScan == 1 ? 1 : c.info.hSampFactor;
                    const int v = compsInScan == 1 ? 1 : c.info.vSampFactor;
                    for (int by = 0; by < v; ++by) {
                        for (int bx = 0; bx < h && b < kMaxBlocksInMcu; ++bx, ++b) {  // setupScan checked
                            const uint32_t row = my * v + by, col = mx * h + bx;
                            if (row < c.heightInBlocks && col < c.widthInBlocks) {
                                blocks[b] = c.coefs.data() + (size_t{row} * c.widthInBlocks + col) * 64;
                            } else {
                                std::memset(dummy[b], 0, sizeof dummy[b]);
                                blocks[b] = dummy[b];
                            }
                        }
                    }
                }
                decodeMcu(blocks);
            }
        }
    }

    // Block b of the MCU just decoded, to samples.
    void inverseDct(int b, const Component& c, uint16_t* out) {
        const auto stride = static_cast<std::ptrdiff_t>(c.stride);
        if (mcuLast[b] == 0) jpeg12InverseDctDcOnly(mcuBlocks[b], c.quant, out, stride);
        else jpeg12InverseDct(mcuBlocks[b], c.quant, out, stride);
    }

    // Zeroes what decoding wrote into block b, for the next MCU.
    void clearBlock(int b) {
        static constexpr int16_t kZeros[64] = {};
        if (mcuLast[b] == 0) mcuBlocks[b][0] = 0;
        else std::memcpy(mcuBlocks[b], kZeros, sizeof kZeros);
    }

    void decodeIMCURow(uint32_t imcu) {
        if (multiScan) {
            for (int ci = 0; ci < numComps; ++ci) {
                Component& c = comps[ci];
                const int v = c.info.vSampFactor;
                for (int by = 0; by < v; ++by) {
                    const uint32_t row = imcu * v + by;
                    if (row >= c.heightInBlocks) break;
                    uint16_t* out = ringRow(c, row * 8);
                    for (uint32_t bx = 0; bx < c.widthInBlocks; ++bx)
                        jpeg12InverseDct(c.coefs.data() + (size_t{row} * c.widthInBlocks + bx) * 64, c.quant,
                                         out + bx * 8, static_cast<std::ptrdiff_t>(c.stride));
                }
            }
            return;
        }
        int16_t* blocks[kMaxBlocksInMcu];
        for (int b = 0; b < kMaxBlocksInMcu; ++b) blocks[b] = mcuBlocks[b];
        if (compsInScan == 1) {
            Component& c = comps[scanComp[0]];
            const uint32_t v = static_cast<uint32_t>(c.info.vSampFactor);
            const uint32_t rows = std::min(v, c.heightInBlocks - imcu * v);
            for (uint32_t r = 0; r < rows; ++r) {
                uint16_t* out = ringRow(c, (imcu * v + r) * 8);
                for (uint32_t bx = 0; bx < c.widthInBlocks; ++bx) {
                    decodeMcu(blocks);
                    inverseDct(0, c, out + bx * 8);
                    clearBlock(0);
                }
            }
            return;
        }
        for (uint32_t mx = 0; mx < mcusPerRow; ++mx) {
            decodeMcu(blocks);
            int b = 0;
            for (int i = 0; i < compsInScan; ++i) {
                Component& c = comps[scanComp[i]];
                const int h = c.info.hSampFactor, v = c.info.vSampFactor;
                for (int by = 0; by < v; ++by) {
                    for (int bx = 0; bx < h; ++bx, ++b) {
                        const uint32_t row = imcu * v + by, col = mx * h + bx;
                        if (row < c.heightInBlocks && col < c.widthInBlocks)
                            inverseDct(b, c, ringRow(c, row * 8) + size_t{col} * 8);
                        clearBlock(b);
                    }
                }
            }
        }
    }

    // ---- output rows ----
    void ensureRowsFor(uint32_t y) {
        uint32_t need = 0;
        for (int ci = 0; ci < numComps; ++ci) {
            const Component& c = comps[ci];
            uint32_t row = y / static_cast<uint32_t>(c.vExpand);
            if (c.upsample == Upsample::H2V2Fancy && (y & 1) && row + 1 < c.downsampledHeight) ++row;
            need = std::max(need, row / static_cast<uint32_t>(c.slotRows));
        }
        need = std::min(need, totalIMCURows - 1);
        while (decodedIMCU <= need) {
            decodeIMCURow(decodedIMCU);
            ++decodedIMCU;
        }
    }

    const uint16_t* componentRow(Component& c, uint32_t y) {
        switch (c.upsample) {
        case Upsample::Full:
            return ringRow(c, y);
        case Upsample::H2V1Fancy:
            jpeg12FancyH2V1(ringRow(c, y), c.downsampledWidth, c.upRow.data());
            return c.upRow.data();
        case Upsample::H2V2Fancy: {
            const uint32_t near = y / 2;
            uint32_t far = near;
            if (y & 1) far = std::min(near + 1, c.downsampledHeight - 1);
            else if (near > 0) far = near - 1;
            jpeg12FancyH2V2(ringRow(c, near), ringRow(c, far), c.downsampledWidth, c.upRow.data());
            return c.upRow.data();
        }
        case Upsample::Box:
            jpeg12BoxUpsample(ringRow(c, y / static_cast<uint32_t>(c.vExpand)), c.hExpand, width, c.upRow.data());
            return c.upRow.data();
        }
        return nullptr;
    }

    void produceRow(uint16_t* out) {
        const uint32_t y = outputScanline;
        ensureRowsFor(y);
        const uint16_t* rows[kJpeg12MaxComponents] = {};
        const int used = convert == Convert::Gray ? 1 : numComps;
        for (int ci = 0; ci < used; ++ci) rows[ci] = componentRow(comps[ci], y);
        switch (convert) {
        case Convert::YccToRgb:
            colorTables->yccToRgb(rows[0], rows[1], rows[2], out, width);
            break;
        case Convert::YcckToCmyk:
            colorTables->ycckToCmyk(rows[0], rows[1], rows[2], rows[3], out, width);
            break;
        case Convert::Gray:
            jpeg12Interleave(rows, 1, out, width);
            break;
        case Convert::Null:
            jpeg12Interleave(rows, numComps, out, width);
            break;
        }
        ++outputScanline;
    }

    Jpeg12Result readScanlines(uint16_t* const* rows, uint32_t maxLines, uint32_t& linesRead) {
        if (state != State::Scanning) badState();
        if (outputScanline >= height) {
            warn("Application transferred too many scanlines");
            return Jpeg12Result::Ok;
        }
        if (!rows) return Jpeg12Result::Ok;
        for (uint32_t i = 0; i < maxLines && outputScanline < height; ++i) {
            if (!rows[i]) fail("Null scanline pointer");
            produceRow(rows[i]);
            ++linesRead;
        }
        return Jpeg12Result::Ok;
    }
};

bool jpeg12ResyncToRestart(Jpeg12Decoder& dec, int desired) {
    Jpeg12Decoder::Impl& d = *dec.impl_;
    int marker = d.unreadMarker;
    d.warn("Corrupt JPEG data: found marker 0x%02x instead of RST%d", marker, desired);
    for (;;) {
        int action;
        if (marker < kMarkerSOF0) {
            action = 2;  // invalid marker: skip it
        } else if (marker < kMarkerRST0 || marker > kMarkerRST7) {
            action = 3;  // a valid non-restart marker: leave it for later
        } else if (marker == kMarkerRST0 + ((desired + 1) & 7) || marker == kMarkerRST0 + ((desired + 2) & 7)) {
            action = 3;  // one of the next two expected restarts
        } else if (marker == kMarkerRST0 + ((desired - 1) & 7) || marker == kMarkerRST0 + ((desired - 2) & 7)) {
            action = 2;  // a prior restart: advance
        } else {
            action = 1;  // the desired restart or too far away
        }
        if (action == 1) {
            d.unreadMarker = 0;
            return true;
        }
        if (action == 3) return true;
        d.nextMarker();
        marker = d.unreadMarker;
    }
}

Jpeg12Decoder::Jpeg12Decoder() : impl_(std::make_unique<Impl>(*this)) {}
Jpeg12Decoder::~Jpeg12Decoder() = default;

std::unique_ptr<Jpeg12Decoder> Jpeg12Decoder::create() noexcept {
    try {
        return std::unique_ptr<Jpeg12Decoder>(new Jpeg12Decoder());
    } catch (...) {
        return nullptr;
    }
}

void Jpeg12Decoder::setSource(Jpeg12Source* source) noexcept { impl_->src = source; }
Jpeg12Source* Jpeg12Decoder::source() const noexcept { return impl_->src; }

Jpeg12Result Jpeg12Decoder::readHeader(bool requireImage) noexcept {
    return impl_->run([&] { return impl_->readHeader(requireImage); });
}

Jpeg12Result Jpeg12Decoder::startDecompress() noexcept {
    return impl_->run([&] { return impl_->startDecompress(); });
}

Jpeg12Result Jpeg12Decoder::readScanlines(uint16_t* const* rows, uint32_t maxLines, uint32_t& linesRead) noexcept {
    linesRead = 0;
    return impl_->run([&] { return impl_->readScanlines(rows, maxLines, linesRead); });
}

void Jpeg12Decoder::abortDecompress() noexcept {
    impl_->releaseBuffers();
    impl_->state = State::Start;
    impl_->failed = false;
    impl_->error.clear();
    impl_->outputScanline = 0;
}

uint32_t Jpeg12Decoder::imageWidth() const noexcept { return impl_->width; }
uint32_t Jpeg12Decoder::imageHeight() const noexcept { return impl_->height; }
int Jpeg12Decoder::numComponents() const noexcept { return impl_->numComps; }
int Jpeg12Decoder::dataPrecision() const noexcept { return impl_->precision; }

const Jpeg12ComponentInfo& Jpeg12Decoder::componentInfo(int index) const noexcept {
    static const Jpeg12ComponentInfo none{};
    if (index < 0 || index >= impl_->numComps) return none;
    return impl_->comps[index].info;
}

unsigned Jpeg12Decoder::restartInterval() const noexcept { return impl_->restartInterval; }
bool Jpeg12Decoder::sawJFIFMarker() const noexcept { return impl_->sawJFIF; }
bool Jpeg12Decoder::sawAdobeMarker() const noexcept { return impl_->sawAdobe; }
int Jpeg12Decoder::adobeTransform() const noexcept { return impl_->adobeTransform; }
Jpeg12ColorSpace Jpeg12Decoder::jpegColorSpace() const noexcept { return impl_->jpegCS; }
void Jpeg12Decoder::setJpegColorSpace(Jpeg12ColorSpace cs) noexcept { impl_->jpegCS = cs; }
Jpeg12ColorSpace Jpeg12Decoder::outColorSpace() const noexcept { return impl_->outCS; }
void Jpeg12Decoder::setOutColorSpace(Jpeg12ColorSpace cs) noexcept { impl_->outCS = cs; }
int Jpeg12Decoder::outputComponents() const noexcept { return impl_->outComps; }
int Jpeg12Decoder::recOutbufHeight() const noexcept { return 1; }
uint32_t Jpeg12Decoder::outputScanline() const noexcept { return impl_->outputScanline; }
void Jpeg12Decoder::setMaxMemory(uint64_t bytes) noexcept { impl_->maxMemory = bytes; }
long Jpeg12Decoder::numWarnings() const noexcept { return impl_->warnings; }
const std::string& Jpeg12Decoder::lastWarning() const noexcept { return impl_->lastWarning; }
const std::string& Jpeg12Decoder::errorMessage() const noexcept { return impl_->error; }

void Jpeg12Decoder::failFromSource(const char* message) noexcept {
    impl_->sourceFailed = true;
    try {
        impl_->sourceMessage = message ? message : "Data source failure";
    } catch (...) {
    }
}

void Jpeg12Decoder::warnFromSource(const char* message) noexcept {
    ++impl_->warnings;
    try {
        impl_->lastWarning = message ? message : "";
    } catch (...) {
    }
}
