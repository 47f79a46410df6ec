// Opening NITF files as far as their headers: versions, the header's checks,
// the length tables and where every segment lies, over GDAL's files and the
// fixture helper's; and what the manager answers when the caller's stream
// throws.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "framework/QXIODynamicMemStream.h"
#include "framework/QXIOStreamInf.h"
#include "nitf/NITFReaderManager.h"
#include "nitf/NitfDataSegment.h"
#include "nitf/NitfGraphicSegment.h"
#include "nitf/NitfImageSegment.h"
#include "nitf/NitfLabelSegment.h"
#include "nitf/NitfReservedSegment.h"
#include "nitf/NitfTextSegment.h"
#include "support/Owned.h"
#include "support/ThrowingStream.h"
#include "support/nitf/NitfFixtures.h"

namespace {

using qxtest::nitfFixture;
using qxtest::openNitf;
using qxtest::patched;
using qxtest::Owned;
using qxtest::readBytes;
using qxtest::throwAs;
using qxtest::Thrown;
using qxtest::ThrowingStream;

// Offsets of fixed fields in a 02.10 header.
constexpr size_t kFhdrAt = 0, kFverAt = 4, kEncrypAt = 296, kFlAt = 342, kHlAt = 354,
                 kNumiAt = 360, kLishAt = 363, kLiAt = 369;

// Formats v as zero-padded decimal at least twelve digits wide, the width of FL; for example 1234
// becomes "000000001234". A caller that needs a narrower field, such as the ten-character LI,
// slices off leading digits.
std::string twelve(uint64_t v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%012llu", static_cast<unsigned long long>(v));
    return buf;
}

// One row of the header table: which fixture to read, what to write where, and the status the open
// must answer. The version is compared only when the status is 0, so failing rows leave it as {}.
struct VersionCase {
    const char* label;
    const char* fixture;
    size_t at;         // patch offset, or SIZE_MAX for none
    std::string text;  // "FL-1" / "FL+1": FL one byte off the file's size
    QXStatusCode status;
    Nitf::Version version;
};

class HeaderChecks : public ::testing::TestWithParam<VersionCase> {};

// Each row reads its fixture, applies at most one patch, opens it through openNitf and compares
// the status. Only a successful open is then checked for its version and for getNumImages agreeing
// with the size of the images list in getSegments.
TEST_P(HeaderChecks, StatusAndVersion) {
    const VersionCase& c = GetParam();
    std::vector<uint8_t> bytes = readBytes(nitfFixture(c.fixture));
    ASSERT_FALSE(bytes.empty());
    // The two FL sentinels are tested before `at`, because their rows carry `at` 0 and would
    // otherwise write the literal text over FHDR. For a 1000-byte file, FL-1 writes "000000000999"
    // at offset 342 and FL+1 writes "000000001001", so the declared length misses the real size by
    // one either way.
    if (c.text == "FL-1") bytes = patched(bytes, kFlAt, twelve(bytes.size() - 1));
    else if (c.text == "FL+1") bytes = patched(bytes, kFlAt, twelve(bytes.size() + 1));
    else if (c.at != SIZE_MAX) bytes = patched(bytes, c.at, c.text);
    // The helper's result carries the status, the manager and the stream it opened; the
    // short-stream test below reads that stream's error back.
    auto opened = openNitf(bytes);
    EXPECT_EQ(opened.status, c.status);
    if (c.status == 0) {
        ASSERT_NE(opened.manager->getFileHeader(), nullptr);
        EXPECT_EQ(opened.manager->getFileHeader()->getVersion(), c.version);
        EXPECT_EQ(opened.manager->getNumImages(), opened.manager->getSegments().images.size());
    }
}

// Rows with SIZE_MAX open the fixture untouched; the others overwrite the field at their offset
// with text of the field's own width. An FL of all nines opens, unlike an FL one byte off. LISH or
// LI of all nines answer kNitfStreaming, while an LRE of all nines in reserved_big is read as a
// plain length. Signs, embedded blanks and counts or lengths that run past the header or the file
// are refused.
INSTANTIATE_TEST_SUITE_P(
    Table, HeaderChecks,
    ::testing::Values(
        VersionCase{"gdal_nitf21", "gdal_21", SIZE_MAX, "", 0, Nitf::VERSION_2_1},
        VersionCase{"gdal_nsif", "gdal_nsif", SIZE_MAX, "", 0, Nitf::VERSION_2_1},
        VersionCase{"helper_nitf20", "h20", SIZE_MAX, "", 0, Nitf::VERSION_2_0},
        VersionCase{"helper_nitf20_long_security", "h20_long", SIZE_MAX, "", 0, Nitf::VERSION_2_0},
        VersionCase{"fver_0110", "gdal_21", kFverAt, "01.10", qxs::kNitfVersion11, {}},
        VersionCase{"fver_other", "gdal_21", kFverAt, "02.20", qxs::kNitfNotValid, {}},
        VersionCase{"nsif_with_0210", "gdal_21", kFhdrAt, "NSIF", qxs::kNitfNotValid, {}},
        VersionCase{"encrypted", "gdal_21", kEncrypAt, "1", qxs::kNitfEncrypted, {}},
        VersionCase{"lish_streaming", "gdal_21", kLishAt, "999999", qxs::kNitfStreaming, {}},
        VersionCase{"li_streaming", "gdal_21", kLiAt, "9999999999", qxs::kNitfStreaming, {}},
        VersionCase{"lre_all_nines_is_a_length", "reserved_big", SIZE_MAX, "", 0, Nitf::VERSION_2_1},
        VersionCase{"fl_all_nines", "gdal_21", kFlAt, "999999999999", 0, Nitf::VERSION_2_1},
        VersionCase{"fl_short", "gdal_21", 0, "FL-1", qxs::kNitfNotValid, {}},
        VersionCase{"fl_long", "gdal_21", 0, "FL+1", qxs::kNitfNotValid, {}},
        VersionCase{"fl_signed", "gdal_21", kFlAt, "-00000000001", qxs::kNitfNotValid, {}},
        VersionCase{"hl_past_file", "gdal_21", kHlAt, "999990", qxs::kNitfNotValid, {}},
        VersionCase{"hl_inside_fields", "gdal_21", kHlAt, "000300", qxs::kNitfNotValid, {}},
        VersionCase{"numi_signed", "gdal_21", kNumiAt, "-01", qxs::kNitfNotValid, {}},
        VersionCase{"numi_stray", "gdal_21", kNumiAt, "0 1", qxs::kNitfNotValid, {}},
        VersionCase{"numi_beyond_header", "gdal_21", kNumiAt, "999", qxs::kNitfNotValid, {}},
        VersionCase{"lish_signed", "gdal_21", kLishAt, "-00439", qxs::kNitfNotValid, {}},
        VersionCase{"image_data_past_file", "gdal_21", kLiAt, "0000099999", qxs::kNitfNotValid, {}},
        VersionCase{"fl_nines_data_past_file", "gdal_21", kFlAt, "999999999999", 0,
                    Nitf::VERSION_2_1}),
    [](const auto& info) { return std::string(info.param.label); });

// An FL of all nines lifts the check of the whole file's length, yet every segment must still end
// inside the file. Raising LI by one pushes the image data one byte past the end, and the open
// still fails.
TEST(NitfOpen, SegmentPastTheEndFailsAlsoWithStreamedFileLength) {
    std::vector<uint8_t> bytes = readBytes(nitfFixture("gdal_21"));
    bytes = patched(bytes, kFlAt, "999999999999");
    const std::string li(reinterpret_cast<const char*>(&bytes[kLiAt]), 10);
    // The ten-character LI is parsed, increased by one and formatted by twelve, and substr(2)
    // drops two leading zeros so it fits ten characters. For example "0000000439" becomes 440,
    // then "000000000440", then "0000000440".
    bytes = patched(bytes, kLiAt, twelve(std::stoull(li) + 1).substr(2));
    EXPECT_EQ(openNitf(bytes).status, qxs::kNitfNotValid);
}

// A stream over a few bytes whose end of data leaves error 0.
class QuietEndStream : public QXIOStreamInf {
public:
    // Serves m_size bytes of 'N' and then returns short reads, while getLastError keeps answering
    // 0, so the manager cannot take its failure status from the stream.
    explicit QuietEndStream(size_t size) : m_size(size) {}
    bool isEOF() override { return m_pos >= m_size; }
    bool isOpen() override { return true; }
    QXStatusCode open() override { return 0; }
    QXStatusCode close() override { return 0; }
    uint32_t read(void* buffer, uint32_t count) override {
        // The remaining count m_size - m_pos never wraps, because each read adds at most that much
        // to m_pos. Once the end is reached, every read returns 0.
        const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(count, m_size - m_pos));
        std::memset(buffer, 'N', n);
        m_pos += n;
        return n;
    }
    uint32_t write(const void*, uint32_t) override { return 0; }
    // seek ignores its arguments and reports success, so the position moves only by reading, and
    // tell reports the bytes served so far.
    QXStatusCode seek(int64_t, QXIOSeekOrigin) override { return 0; }
    int64_t tell() override { return static_cast<int64_t>(m_pos); }
    QXIOStreamInf* duplicate() override { return nullptr; }
    int32_t getLastError() override { return 0; }
    const char* getURI() override { return "quiet:"; }

private:
    size_t m_size;
    size_t m_pos = 0;
};

// Short inputs must fail with the stream's own error. A stream that stops early without an error
// must yield kNitfReadError, and a null stream kNitfOpenError. One manager from create takes both
// calls and is freed by release.
TEST(NitfOpen, ShortStreamsAndNullStream) {
    const std::vector<uint8_t> bytes = readBytes(nitfFixture("gdal_21"));
    // 24 bytes: the stream's own error, never 0 and never a format error.
    for (size_t size : {size_t{0}, size_t{24}}) {
        // The first size bytes of the fixture are opened as a file of their own; 24 bytes end long
        // before FL at offset 342.
        auto opened = openNitf(std::vector<uint8_t>(bytes.begin(), bytes.begin() + size));
        EXPECT_NE(opened.status, 0);
        // opened.stream is the stream the helper opened, so the status must equal its last error
        // rather than a format status.
        EXPECT_EQ(opened.status, opened.stream->getLastError());
    }
    NITFReaderManager* manager = NITFReaderManager::create();
    QuietEndStream quiet(24);
    EXPECT_EQ(manager->initializeFromStream(&quiet), qxs::kNitfReadError);
    EXPECT_EQ(manager->initializeFromStream(nullptr), qxs::kNitfOpenError);
    manager->release();
}

// A file in memory whose duplicates throw: the headers read, but a reader,
// which reads its image data through a duplicate, meets the exception.
class ThrowingDuplicateStream : public QXIODynamicMemStream {
public:
    explicit ThrowingDuplicateStream(Thrown kind) : m_kind(kind) {}
    // Duplicating hands control to throwAs with the configured kind, so no duplicate is ever
    // returned. Reading the headers in place therefore must not call it, or the open below would
    // not answer 0.
    QXIOStreamInf* duplicate() override { throwAs(m_kind); }

private:
    Thrown m_kind;
};

// Selects which manager call meets the exception: Open meets it inside initializeFromStream,
// Reader only once createImageReader duplicates the stream.
enum class Entry { Open, Reader };

struct ThrowCase {
    const char* label;
    Entry entry;
    Thrown thrown;
    QXStatusCode status;
};

// Each kind of exception maps to the same status whichever entry meets it: a thrown status comes
// back as kThrownStatus, an allocation failure as kOutOfMemory, and anything else as kInternal.
const ThrowCase kThrowCases[] = {
    {"open, status", Entry::Open, Thrown::Status, qxtest::kThrownStatus},
    {"open, allocation", Entry::Open, Thrown::Allocation, qxs::kOutOfMemory},
    {"open, other", Entry::Open, Thrown::Other, qxs::kInternal},
    {"reader, status", Entry::Reader, Thrown::Status, qxtest::kThrownStatus},
    {"reader, allocation", Entry::Reader, Thrown::Allocation, qxs::kOutOfMemory},
    {"reader, other", Entry::Reader, Thrown::Other, qxs::kInternal},
};

// The manager's entries are noexcept: whatever the caller's stream throws
// must come back as a status, never end the process.
TEST(NitfOpen, StreamExceptionsAnswerAStatus) {
    const std::vector<uint8_t> bytes = readBytes(nitfFixture("gdal_21"));
    ASSERT_FALSE(bytes.empty());
    for (const ThrowCase& c : kThrowCases) {
        SCOPED_TRACE(c.label);
        if (c.entry == Entry::Open) {
            // The stream is built around the chosen kind, so the exception is met while
            // initializeFromStream reads the header.
            ThrowingStream stream(c.thrown);
            const Owned<NITFReaderManager> manager(NITFReaderManager::create());
            EXPECT_EQ(manager->initializeFromStream(&stream), c.status);
            continue;
        }
        ThrowingDuplicateStream stream(c.thrown);
        // The in-memory stream is initialized and opened before the write, then rewound to 0 so
        // the header is read from the file's first byte.
        ASSERT_EQ(stream.initialize(4096, 1.6f), 0);
        ASSERT_EQ(stream.open(), 0);
        ASSERT_EQ(stream.write(bytes.data(), uint32_t(bytes.size())), bytes.size());
        ASSERT_EQ(stream.seek(0, QXIOSeekBegin), 0);
        const Owned<NITFReaderManager> manager(NITFReaderManager::create());
        // The header read succeeds because it does not duplicate the stream; the exception comes
        // only from the next call.
        ASSERT_EQ(manager->initializeFromStream(&stream), 0);
        QXIImageStage* stage = nullptr;
        // Image number 1 is the first image segment. On failure stage must still be nullptr, so no
        // half-built reader is handed out.
        EXPECT_EQ(manager->createImageReader(stage, 1), c.status);
        EXPECT_EQ(stage, nullptr);
    }
}

// initialize with a file spec opens the stream itself, and the manager is released while holding
// it. A path that does not exist answers kNitfOpenError rather than a read or format status.
TEST(NitfOpen, FromFileOwnsItsStream) {
    NITFReaderManager* manager = NITFReaderManager::create();
    const QXFileSpec spec(nitfFixture("gdal_two_images").c_str(), QXFileSpec::kEncodingUtf8);
    EXPECT_EQ(manager->initialize(spec, true), 0);
    EXPECT_EQ(manager->getNumImages(), 2u);
    EXPECT_TRUE(manager->getUseWorldFile());
    ASSERT_NE(manager->getFileSpec(), nullptr);
    QXIImageStage* stage = nullptr;
    // Although the file holds two images, number 2 is already out of range for makeImageStage,
    // unlike the segment getters, which accept 1 and 2.
    EXPECT_EQ(manager->makeImageStage(2, stage), qxs::kNitfBadImageSegmentNumber);
    manager->release();

    manager = NITFReaderManager::create();
    const QXFileSpec missing("/nonexistent/none.ntf", QXFileSpec::kEncodingUtf8);
    EXPECT_EQ(manager->initialize(missing, true), qxs::kNitfOpenError);
    manager->release();
}

// The same getters read a 02.10 and a 02.00 header. h21_all declares FL as all nines and a 20-byte
// user-defined area with no extended area.
TEST(FileHeader, FieldsOfBothLayouts) {
    auto v21 = openNitf(readBytes(nitfFixture("h21_all")));
    ASSERT_EQ(v21.status, 0);
    const Nitf::FileHeader* h = v21.manager->getFileHeader();
    EXPECT_EQ(h->getFHDR(), "NITF");
    EXPECT_EQ(h->getCLEVEL(), 3);
    EXPECT_EQ(h->getFL(), 999999999999);
    const uint8_t* rgb = h->getBackgroundColor();
    // The three background colour bytes are compared as ints, so a mismatch prints numbers rather
    // than raw characters.
    EXPECT_EQ((std::vector<int>{rgb[0], rgb[1], rgb[2]}), (std::vector<int>{0x10, 0x20, 0x30}));
    // The 24 characters of 02.10 take three blanks to the 27 of 02.00.
    EXPECT_EQ(h->getIdentification().getONAME(), "HELPER" + std::string(21, ' '));
    EXPECT_EQ(h->getIdentification().getOSTAID(), "HELPER    ");
    EXPECT_EQ(h->getUserDefinedArea().length, 20u);
    EXPECT_EQ(h->getExtendedArea().length, 0u);

    auto v20 = openNitf(readBytes(nitfFixture("h20")));
    ASSERT_EQ(v20.status, 0);
    h = v20.manager->getFileHeader();
    rgb = h->getBackgroundColor();
    // The 02.00 fixture yields a background of 0, 0, 0 from the same getter.
    EXPECT_EQ((std::vector<int>{rgb[0], rgb[1], rgb[2]}), (std::vector<int>{0, 0, 0}));
    EXPECT_EQ(h->getIdentification().getONAME(), "OLD OPERATOR NAME 27 CHARS ");
    // The security block read through getBlock200 takes 167 bytes here and 207 in h20_long.
    EXPECT_EQ(h->getSecurity()->fields().getBlock200().size(), 167u);

    auto v20long = openNitf(readBytes(nitfFixture("h20_long")));
    ASSERT_EQ(v20long.status, 0);
    EXPECT_EQ(v20long.manager->getFileHeader()->getSecurity()->fields().getBlock200().size(), 207u);
}

struct Place {
    uint64_t subheaderOffset, subheaderLength, dataOffset, dataLength;
};

// Checks one segment's subheader and data placement and its metadata prefix, and prefix also
// labels each failure. The ASSERT on null returns only from this helper, so the calling test
// carries on with its next check.
void expectPlace(const Nitf::Segment* s, const Place& p, const char* prefix) {
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->getSubheaderOffset(), p.subheaderOffset) << prefix;
    EXPECT_EQ(s->getSubheaderLength(), p.subheaderLength) << prefix;
    EXPECT_EQ(s->getDataOffset(), p.dataOffset) << prefix;
    EXPECT_EQ(s->getDataLength(), p.dataLength) << prefix;
    EXPECT_EQ(s->getMetadataPrefix(), prefix);
}

// Positions run on from one segment to the next. The header ends at 500; image 1's subheader takes
// 500 bytes to 1000 and its data 600 bytes to 1600. Image 2's subheader takes 600 bytes to 2200
// and its data 1600 bytes to 3800, where the text segment's subheader starts.
TEST(SegmentPlacement, PositionsRunOnAcrossKinds) {
    auto opened = openNitf(readBytes(nitfFixture("placement")));
    ASSERT_EQ(opened.status, 0);
    EXPECT_EQ(opened.manager->getFileHeader()->getHL(), 500);
    expectPlace(opened.manager->getImageSegment(1), {500, 500, 1000, 600}, "NITF::IM001::");
    expectPlace(opened.manager->getImageSegment(2), {1600, 600, 2200, 1600}, "NITF::IM002::");
    const Nitf::TextSegment* text = opened.manager->getTextSegment(1);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->getSubheaderOffset(), 3800u);
    EXPECT_EQ(text->getMetadataPrefix(), "NITF::TE001::");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(text->getData()), 100), std::string(100, 'T'));
    // Segment numbers start at 1, so both 0 and one past the count give nullptr.
    EXPECT_EQ(opened.manager->getImageSegment(3), nullptr);
    EXPECT_EQ(opened.manager->getImageSegment(0), nullptr);
    EXPECT_EQ(opened.manager->getImageSegment(2)->getIdentification().getIID1(), "IMAGE2    ");
}

// One fixture per group of kinds: h21_all holds one of each 02.10 kind, h20 the 02.00 label, and
// three GDAL files give a second image, a text and a CGM graphic.
TEST(SegmentPlacement, EveryKindOpens) {
    auto all = openNitf(readBytes(nitfFixture("h21_all")));
    ASSERT_EQ(all.status, 0);
    const auto& lists = all.manager->getSegments();
    EXPECT_EQ(lists.images.size(), 1u);
    EXPECT_EQ(lists.graphics.size(), 1u);
    EXPECT_EQ(lists.texts.size(), 1u);
    EXPECT_EQ(lists.dataExtensions.size(), 1u);
    ASSERT_EQ(lists.reservedExtensions.size(), 1u);
    // RESID is a 25-character field and is returned with its trailing blanks.
    EXPECT_EQ(all.manager->getReservedSegment(1)->getRESID(), "HELPER_RES" + std::string(15, ' '));
    EXPECT_EQ(all.manager->getReservedSegment(1)->getRESSHL(), 3);
    const Nitf::DataSegment* des = all.manager->getDataSegment(1);
    EXPECT_FALSE(des->isOverflow());
    // DESSHF comes back as the raw bytes of the user-defined subheader, here two of them.
    EXPECT_EQ(des->getDESSHF(), (std::vector<uint8_t>{'x', 'y'}));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(des->getData()), 8), "des data");

    auto old = openNitf(readBytes(nitfFixture("h20")));
    ASSERT_EQ(old.status, 0);
    ASSERT_NE(old.manager->getLabelSegment(1), nullptr);
    EXPECT_EQ(old.manager->getLabelSegment(1)->getBackgroundColor()[0], 0xFF);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(old.manager->getLabelSegment(1)->getData()), 5),
              "label");
    EXPECT_EQ(old.manager->getTextSegment(1)->getMetadataPrefix(), "NITF::TE001::");

    auto two = openNitf(readBytes(nitfFixture("gdal_two_images")));
    ASSERT_EQ(two.status, 0);
    EXPECT_EQ(two.manager->getNumImages(), 2u);
    EXPECT_EQ(two.manager->getImageSegment(2)->getNumColumns(), 6);
    // The second image's data begins right after the first image's data plus the second subheader,
    // the same run-on rule as above.
    EXPECT_EQ(two.manager->getImageSegment(2)->getDataOffset(),
              two.manager->getImageSegment(1)->getDataOffset() +
                  two.manager->getImageSegment(1)->getDataLength() +
                  two.manager->getImageSegment(2)->getSubheaderLength());

    auto text = openNitf(readBytes(nitfFixture("gdal_text")));
    ASSERT_EQ(text.status, 0);
    ASSERT_NE(text.manager->getTextSegment(1), nullptr);
    // The text is compared over getDataLength, so the length must match the payload exactly.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(text.manager->getTextSegment(1)->getData()),
                          text.manager->getTextSegment(1)->getDataLength()),
              "hello text");

    auto cgm = openNitf(readBytes(nitfFixture("gdal_cgm")));
    ASSERT_EQ(cgm.status, 0);
    ASSERT_NE(cgm.manager->getGraphicSegment(1), nullptr);
    EXPECT_EQ(cgm.manager->getGraphicSegment(1)->getSTYPE(), "C");
    EXPECT_EQ(cgm.manager->getGraphicSegment(1)->getSDLVL(), 2);
}

// A fixture with a byte patched at an offset inside one of its segments'
// subheaders (found from the unpatched open).
struct SubheaderPatch {
    const char* label;
    const char* fixture;
    char kind;  // 'S' graphic, 'T' text, 'I' image, 'D' data extension
    size_t at;  // offset inside the subheader
    std::string text;
    QXStatusCode status;
};

class SubheaderPatches : public ::testing::TestWithParam<SubheaderPatch> {};

// The segment's place comes from an unpatched open of the same bytes, so each row's offset is
// relative to that segment's subheader; a failed clean open stops the row before any patch.
TEST_P(SubheaderPatches, FailTheOpen) {
    const SubheaderPatch& c = GetParam();
    const std::vector<uint8_t> bytes = readBytes(nitfFixture(c.fixture));
    auto clean = openNitf(bytes);
    ASSERT_EQ(clean.status, 0);
    // The casts give the conditional operators one common pointer type. Any kind other than S, T
    // and D falls to the image segment.
    const Nitf::Segment* s = c.kind == 'S'   ? static_cast<const Nitf::Segment*>(clean.manager->getGraphicSegment(1))
                             : c.kind == 'T' ? clean.manager->getTextSegment(1)
                             : c.kind == 'D' ? static_cast<const Nitf::Segment*>(clean.manager->getDataSegment(1))
                                             : clean.manager->getImageSegment(1);
    ASSERT_NE(s, nullptr);
    // Worked offsets: the graphic's ENCRYP is at 2+10+20+167 = 199 and SFMT at 200. The text's
    // ENCRYP is at 2+7+3+14+80+167 = 273, with its area length four bytes further at 277. The
    // image's ENCRYP is at 2+10+14+17+80+167 = 290, and DESSHL is at 2+25+2+167 = 196.
    const size_t at = static_cast<size_t>(s->getSubheaderOffset()) + c.at;
    EXPECT_EQ(openNitf(patched(bytes, at, c.text)).status, c.status);
}

// Graphic: SFMT after code 2, SID 10, SNAME 20, security 167, ENCRYP 1.
// Text: ENCRYP after code 2, TEXTID 7, TXTALVL 3, TXTDT 14, TXTITL 80, security.
// Image: ENCRYP after code 2, IID1 10, IDATIM 14, TGTID 17, IID2 80, security.
// Data extension (h21_all, "CSSHPA DES"): DESSHL after 2 + 25 + 2 + 167.
INSTANTIATE_TEST_SUITE_P(
    Table, SubheaderPatches,
    ::testing::Values(
        SubheaderPatch{"graphic_kind", "gdal_cgm", 'S', 200, "X", qxs::kNitfGraphicVersion},
        SubheaderPatch{"graphic_code", "gdal_cgm", 'S', 0, "SX", qxs::kNitfNotValid},
        SubheaderPatch{"graphic_encrypted", "gdal_cgm", 'S', 199, "1", qxs::kNitfEncrypted},
        SubheaderPatch{"text_encrypted", "gdal_text", 'T', 273, "1", qxs::kNitfEncrypted},
        SubheaderPatch{"image_encrypted", "gdal_21", 'I', 290, "1", qxs::kNitfEncrypted},
        SubheaderPatch{"image_code", "gdal_21", 'I', 0, "IX", qxs::kNitfNotValid},
        SubheaderPatch{"desshl_past_subheader", "h21_all", 'D', 196, "0100", qxs::kNitfNotValid},
        SubheaderPatch{"desshl_signed", "h21_all", 'D', 196, "-002", qxs::kNitfNotValid},
        SubheaderPatch{"text_area_past_subheader", "gdal_text", 'T', 277, "00010",
                       qxs::kNitfNotValid},
        SubheaderPatch{"text_area_of_two", "gdal_text", 'T', 277, "00002", qxs::kNitfNotValid}),
    [](const auto& info) { return std::string(info.param.label); });

// Reads the 02.00 graphic as it stands, then rewrites only NELUT, with counts of three and of zero
// entries. Either count misplaces SXSHDL, so both opens must fail.
TEST(GraphicSegments, Version20ColourTableLiesInsideTheSubheader) {
    const std::vector<uint8_t> bytes = readBytes(nitfFixture("h20_graphic"));
    auto clean = openNitf(bytes);
    ASSERT_EQ(clean.status, 0);
    const Nitf::GraphicSegment* g = clean.manager->getGraphicSegment(1);
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(g->getSTYPE(), "B");
    // NELUT starts 14 bytes before the subheader's end (NELUT 3, two
    // entries of 3, SXSHDL 5). More entries run past the subheader; none
    // leaves the table's bytes to be read as the extension area's length.
    const size_t nelut = static_cast<size_t>(g->getSubheaderOffset() + g->getSubheaderLength()) - 14;
    EXPECT_EQ(openNitf(patched(bytes, nelut, "003")).status, qxs::kNitfNotValid);
    EXPECT_EQ(openNitf(patched(bytes, nelut, "000")).status, qxs::kNitfNotValid);  // area misread
}

// Whether a segment is an overflow rests on DESID matching over all 25 characters. The fixture
// opens as an overflow pointing at XHD item 0, and "Registered Extensions" padded to 25 characters
// also counts, but a different last character does not.
TEST(DataSegments, OverflowNamesAreComparedWhole) {
    const std::vector<uint8_t> bytes = readBytes(nitfFixture("overflow"));
    auto clean = openNitf(bytes);
    ASSERT_EQ(clean.status, 0);
    const Nitf::DataSegment* des = clean.manager->getDataSegment(1);
    ASSERT_TRUE(des->isOverflow());
    EXPECT_EQ(des->getDESOFLW(), "XHD   ");
    EXPECT_EQ(des->getDESITEM(), 0);
    // DESID follows the two-character DE code, so it starts 2 bytes into the subheader.
    const size_t desid = static_cast<size_t>(des->getSubheaderOffset()) + 2;
    auto registered = openNitf(patched(bytes, desid, "Registered Extensions    "));
    ASSERT_EQ(registered.status, 0);
    EXPECT_TRUE(registered.manager->getDataSegment(1)->isOverflow());
    // One character off: not an overflow segment, so DESSHL is read where
    // DESOFLW stands and the subheader no longer parses.
    EXPECT_EQ(openNitf(patched(bytes, desid, "TRE_OVERFLOW            x")).status,
              qxs::kNitfNotValid);
}

// Against the 20-byte area of h21_all, lengths 1 and 2 cannot hold the 3-byte index. 23 still
// opens while 24 is refused, a sign is refused, and 99999 runs far past the header.
TEST(FileHeaderAreas, LengthsThatCannotHoldTheirIndexOrRunPastTheHeader) {
    const std::vector<uint8_t> bytes = readBytes(nitfFixture("h21_all"));
    auto clean = openNitf(bytes);
    ASSERT_EQ(clean.status, 0);
    // UDHDL sits 8 bytes before the area's data (length 5, index 3).
    const size_t udhdl = static_cast<size_t>(clean.manager->getFileHeader()->getUserDefinedArea().offset) - 8;
    for (const char* text : {"00001", "00002", "00024", "-0023", "99999"}) {
        EXPECT_EQ(openNitf(patched(bytes, udhdl, text)).status, qxs::kNitfNotValid) << text;
    }
    EXPECT_EQ(openNitf(patched(bytes, udhdl, "00023")).status, 0);
}

// Pairs each two-character code with its kind and the status that kind carries. Kinds the reader
// accepts answer 0, the others their own status, and unknown codes kNitfNotValid.
TEST(ImageSegments, CompressionCodeKindsAndStatus) {
    struct Row {
        const char* ic;
        Nitf::Compression kind;
        QXStatusCode status;
    };
    for (const Row& r : {Row{"NC", Nitf::COMPRESSION_NONE, 0}, Row{"NM", Nitf::COMPRESSION_NONE, 0},
                         Row{"C1", Nitf::COMPRESSION_BILEVEL, qxs::kNitfBilevel},
                         Row{"M1", Nitf::COMPRESSION_BILEVEL, qxs::kNitfBilevel},
                         Row{"C3", Nitf::COMPRESSION_JPEG, 0}, Row{"M3", Nitf::COMPRESSION_JPEG, 0},
                         Row{"C4", Nitf::COMPRESSION_VQ, qxs::kNitfVectorQuantized},
                         Row{"C5", Nitf::COMPRESSION_LOSSLESS_JPEG, qxs::kNitfLosslessJpeg},
                         Row{"I1", Nitf::COMPRESSION_DOWNSAMPLED_JPEG, qxs::kNitfDownsampledJpeg},
                         Row{"C8", Nitf::COMPRESSION_JPEG2000, 0},
                         Row{"M8", Nitf::COMPRESSION_JPEG2000, 0},
                         Row{"C6", Nitf::COMPRESSION_UNKNOWN, qxs::kNitfNotValid},
                         Row{"C7", Nitf::COMPRESSION_UNKNOWN, qxs::kNitfNotValid},
                         Row{"XX", Nitf::COMPRESSION_UNKNOWN, qxs::kNitfNotValid}}) {
        // compressionFromCode maps a C code and its M counterpart to the same kind; C6, C7 and XX
        // all fall to COMPRESSION_UNKNOWN.
        EXPECT_EQ(Nitf::compressionFromCode(r.ic), r.kind) << r.ic;
        EXPECT_EQ(Nitf::compressionStatus(r.kind), r.status) << r.ic;
    }
}

// A refused compression marks only the image segment: the file still opens with status 0, and the
// segment's getStatus carries the refusal.
TEST(ImageSegments, RefusedCodeKeepsTheFileOpen) {
    // A JPEG file carries COMRAT, which every patched compressed code keeps.
    const std::vector<uint8_t> bytes = readBytes(nitfFixture("gsub_c3"));
    auto clean = openNitf(bytes);
    ASSERT_EQ(clean.status, 0);
    const Nitf::ImageSegment* image = clean.manager->getImageSegment(1);
    ASSERT_EQ(image->getIC(), "C3");
    EXPECT_EQ(image->getCompression(), Nitf::COMPRESSION_JPEG);
    EXPECT_EQ(image->getStatus(), 0);
    EXPECT_EQ(image->getNumRows(), 8);
    // IC follows ICORDS (blank, so no IGEOLO) and NICOM 0 at offset 373.
    const size_t ic = static_cast<size_t>(image->getSubheaderOffset()) + 373;
    for (auto [code, status] : {std::pair<const char*, QXStatusCode>{"C1", qxs::kNitfBilevel},
                                {"C7", qxs::kNitfNotValid}}) {
        // Patching IC to C1 or C7 still opens the file, and the segment reports kNitfBilevel or
        // kNitfNotValid.
        auto opened = openNitf(patched(bytes, ic, code));
        ASSERT_EQ(opened.status, 0) << code;
        EXPECT_EQ(opened.manager->getImageSegment(1)->getStatus(), status) << code;
    }
    auto masked = openNitf(readBytes(nitfFixture("gsub_m3")));
    ASSERT_EQ(masked.status, 0);
    // The M3 fixture's image segment is reported as masked.
    EXPECT_TRUE(masked.manager->getImageSegment(1)->isMasked());

    auto j2k = openNitf(readBytes(nitfFixture("tre_j2klra")));
    ASSERT_EQ(j2k.status, 0);
    // A JPEG 2000 image opens with segment status 0, as C8 and M8 do in the table above.
    EXPECT_EQ(j2k.manager->getImageSegment(1)->getCompression(), Nitf::COMPRESSION_JPEG2000);
    EXPECT_EQ(j2k.manager->getImageSegment(1)->getStatus(), 0);
}

}  // namespace
