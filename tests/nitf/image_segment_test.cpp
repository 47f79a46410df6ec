// Tests of the NITF image subheader through an opened file: the verdict on
// each image (readable with its pixel layout, or the stored refusal while
// the file opens), the geometry and size checks, the block offsets found
// through the subheader (computed, read from mask headers, scanned), the geo
// position against GDAL's geotransform, and the image metadata against what
// GDAL lists of the same files.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "framework/QXIGeoCoord.h"
#include "framework/QXIMetadataDatabase.h"
#include "framework/QXIOStreamInf.h"
#include "framework/QXIPixel.h"
#include "nitf/NITFReaderManager.h"
#include "nitf/NitfImageSegment.h"
#include "support/TestPaths.h"
#include "support/nitf/GdalNitfFixture.h"
#include "support/nitf/NitfFixtures.h"

namespace {

namespace fs = std::filesystem;
using qxtest::nitfFixture;
using qxtest::nitfFixtureFile;
using qxtest::openNitf;
using qxtest::patched;
using qxtest::readBytes;
using qxtest::readExpect;

// Loads the whole fixture into memory so that tests can patch bytes before handing them to
// openNitf.
std::vector<uint8_t> fixture(const std::string& name) { return readBytes(nitfFixture(name)); }

// Segments are numbered from 1, so this is the first image segment. It is nullptr when the open
// left no manager, which lets callers assert on it instead of dereferencing.
Nitf::ImageSegment* image(const qxtest::OpenedNitf& opened) {
    return opened.manager ? opened.manager->getImageSegment(1) : nullptr;
}

// Fields at fixed places of a 02.10 subheader with ICORDS blank and NICOM 0,
// counted from the subheader's first byte.
constexpr size_t kNrows = 333, kNcols = 341, kPjust = 370, kIc = 373, kNbandsNc = 375;
// The Nc constants hold only when IC is NC, because no COMRAT follows IC. NBANDS then sits right
// after the two IC characters (373 + 2 = 375).
constexpr size_t kNbprNc = 391, kNbpcNc = 395, kNppbhNc = 399, kNppbvNc = 403, kNbppNc = 407;
// After IC "C3" the four COMRAT characters shift the rest.
constexpr size_t kImodeC3 = 394;

// Opens the bytes once only to learn where the image subheader starts, then rewrites one field
// counted from there. expectOld must match the current text first, so a fixture whose layout
// differs from the constants fails loudly. Without that check, a different field would be patched
// silently.
std::vector<uint8_t> patchSubheader(const std::vector<uint8_t>& bytes, size_t field, const std::string& text,
                                    const std::string& expectOld) {
    auto opened = openNitf(bytes);
    EXPECT_EQ(opened.status, 0);
    // Without an image there is no offset to count from. The failed open has already been
    // recorded, so the unchanged bytes go back and the caller fails instead of crashing.
    if (!image(opened)) return bytes;
    const size_t at = static_cast<size_t>(image(opened)->getSubheaderOffset()) + field;
    // The field offset is streamed with the mismatch, which tells which constant no longer fits
    // the fixture.
    EXPECT_EQ(std::string(bytes.begin() + at, bytes.begin() + at + expectOld.size()), expectOld) << field;
    return patched(bytes, at, text);
}

// ---- the verdict ----------------------------------------------------------

struct VerdictRow {
    const char* fixture;
    // This is the status stored on the segment, not the open's status. Every row requires the open
    // itself to return 0.
    QXStatusCode imageStatus;
    QXIColorSpace space = 0;  // with the next three, only for readable images
    int bands = 0;
    QXIDataType type = QXI_DATATYPE_NONE;
    uint32_t precision = 0;
};

// Each VerdictRow runs as its own test case, named by suite and index.
class Verdicts : public ::testing::TestWithParam<VerdictRow> {};

// Opens a fixture and compares its stored verdict. For readable images it also compares the pixel
// layout field by field.
TEST_P(Verdicts, StatusAndPixelProperties) {
    const VerdictRow& row = GetParam();
    auto opened = openNitf(fixture(row.fixture));
    ASSERT_EQ(opened.status, 0);
    const Nitf::ImageSegment* im = image(opened);
    ASSERT_NE(im, nullptr);
    EXPECT_EQ(im->getStatus(), row.imageStatus);
    // A refused row stops here, so its last four fields keep their defaults and are never
    // compared.
    if (row.imageStatus != 0) {
        // A refused image presents no pixel layout, even when only its LUT was refused.
        EXPECT_EQ(im->getPixelProps(), nullptr);
        return;
    }
    const QXIPixel* pixel = im->getPixelProps();
    ASSERT_NE(pixel, nullptr);
    EXPECT_EQ(pixel->getColorSpace(), row.space);
    EXPECT_EQ(pixel->getNumBands(), row.bands);
    EXPECT_EQ(pixel->getDataType(), row.type);
    // Precision is checked separately on every band, because it can be smaller than the storage
    // type. gsub_abpp11 holds 11-bit samples in UINT16.
    for (uint16_t b = 0; b < pixel->getNumBands(); ++b) EXPECT_EQ(pixel->getSample(b).getPrecision(), row.precision);
}

// Short aliases keep the table rows on one line each.
constexpr QXIColorSpace kGrey = QXI_COLORSPACE_GRAYSCALE, kRgb = QXI_COLORSPACE_RGB,
                        kMulti = QXI_COLORSPACE_MULTISPECTRAL;

// An open status of 0 with a nonzero image status means the file opened but this image was
// refused. The two refusals here are a colour space and a LUT.
INSTANTIATE_TEST_SUITE_P(
    GdalFiles, Verdicts,
    ::testing::Values(VerdictRow{"gsub_nc", 0, kGrey, 1, QXI_DATATYPE_UINT8, 8},
                      VerdictRow{"gsub_c3", 0, kGrey, 1, QXI_DATATYPE_UINT8, 8},
                      VerdictRow{"gsub_m3", 0, kGrey, 1, QXI_DATATYPE_UINT8, 8},
                      VerdictRow{"gsub_c8", 0, kGrey, 1, QXI_DATATYPE_UINT8, 8},
                      VerdictRow{"gsub_uint16", 0, kGrey, 1, QXI_DATATYPE_UINT16, 16},
                      VerdictRow{"gsub_int16", 0, kGrey, 1, QXI_DATATYPE_SINT16, 16},
                      VerdictRow{"gsub_uint32", 0, kGrey, 1, QXI_DATATYPE_UINT32, 32},
                      VerdictRow{"gsub_int32", 0, kGrey, 1, QXI_DATATYPE_SINT32, 32},
                      VerdictRow{"gsub_float32", 0, kGrey, 1, QXI_DATATYPE_FLOAT32, 32},
                      VerdictRow{"gsub_abpp11", 0, kGrey, 1, QXI_DATATYPE_UINT16, 11},
                      VerdictRow{"gsub_c3_rgb", 0, kRgb, 3, QXI_DATATYPE_UINT8, 8},
                      // Three JPEG bands without IREP=RGB are written as YCbCr601.
                      VerdictRow{"gsub_c3_ycbcr", qxs::kNitfUnsupportedColorSpace},
                      VerdictRow{"gsub_lut", qxs::kNitfLutUnsupported}));

// The band count alone does not choose the colour space. img_nm_tpx8 with three bands is RGB,
// img_bgr with three bands is multispectral, and two or five bands are multispectral too.
INSTANTIATE_TEST_SUITE_P(
    HandMade, Verdicts,
    ::testing::Values(VerdictRow{"img_nm_tpx8", 0, kRgb, 3, QXI_DATATYPE_UINT8, 8},
                      VerdictRow{"img_nc_r", 0, kGrey, 1, QXI_DATATYPE_UINT8, 8},
                      VerdictRow{"img_bgr", 0, kMulti, 3, QXI_DATATYPE_UINT8, 8},
                      VerdictRow{"img_mono2", 0, kMulti, 2, QXI_DATATYPE_UINT8, 8},
                      VerdictRow{"img_xbands", 0, kMulti, 5, QXI_DATATYPE_UINT8, 8},
                      VerdictRow{"img_r32", 0, kGrey, 1, QXI_DATATYPE_FLOAT32, 32},
                      VerdictRow{"img_si16", 0, kGrey, 1, QXI_DATATYPE_SINT16, 12},
                      // Packed samples are refused uncompressed, kept in JPEG 2000.
                      VerdictRow{"img_c8_nbpp12", 0, kGrey, 1, QXI_DATATYPE_UINT16, 11},
                      VerdictRow{"img_nc_nbpp12", qxs::kNitfNonByteAligned},
                      // 1-bit samples are a data type of their own.
                      VerdictRow{"img_nc_bits1", qxs::kNitfUnsupportedDataType},
                      VerdictRow{"img_r64", qxs::kNitfUnsupportedDataType},
                      VerdictRow{"img_lut", qxs::kNitfLutUnsupported},
                      VerdictRow{"img_pjust_l", qxs::kNitfPjustLeft},
                      VerdictRow{"img_c3_s", qxs::kNitfJpegMode},
                      VerdictRow{"img_ycbcr", qxs::kNitfUnsupportedColorSpace},
                      VerdictRow{"img_many_bands", qxs::kNitfUnsupportedColorSpace},
                      VerdictRow{"img20_isync4", 0, kGrey, 1, QXI_DATATYPE_UINT8, 8},
                      // A 02.00 NBANDS of 0 is no band count at all.
                      VerdictRow{"img20_nbands0", qxs::kNitfNotValid}));

TEST(ImageSubheader, FieldsOfAHandMadeSubheader) {
    // Text fields come back with their padding intact: IREP is eight characters and IMAG four. An
    // uncompressed image has a blank four-character COMRAT.
    auto opened = openNitf(fixture("img_xbands"));
    ASSERT_EQ(opened.status, 0);
    const Nitf::ImageSegment* im = image(opened);
    EXPECT_EQ(im->getNumBands(), 5);
    EXPECT_EQ(im->getBands().size(), 5u);
    EXPECT_EQ(im->getIREP(), "MULTI   ");
    EXPECT_EQ(im->getCOMRAT(), "    ");
    EXPECT_EQ(im->getImageMode(), Nitf::IMODE_BLOCK);
    EXPECT_EQ(im->getIDLVL(), 1);
    EXPECT_EQ(im->getIMAG(), "1.0 ");
    EXPECT_FALSE(im->isBlocked());
    EXPECT_FALSE(im->hasGeoCoordinates());

    // img_lut's verdict is kNitfLutUnsupported in the table above, yet its LUT is still parsed.
    // hasLUT and the one band's three entries remain readable after the refusal.
    auto lut = openNitf(fixture("img_lut"));
    ASSERT_EQ(lut.status, 0);
    EXPECT_TRUE(image(lut)->hasLUT());
    ASSERT_EQ(image(lut)->getBands().size(), 1u);
    EXPECT_EQ(image(lut)->getBands()[0].luts, (std::vector<uint8_t>{0x00, 0x80, 0xFF}));

    // For a C3 image, COMRAT is present and holds four characters.
    auto c3 = openNitf(fixture("gsub_c3"));
    ASSERT_EQ(c3.status, 0);
    EXPECT_EQ(image(c3)->getIC(), "C3");
    EXPECT_EQ(image(c3)->getCOMRAT().size(), 4u);
    EXPECT_EQ(image(c3)->getNBPP(), 8);
}

TEST(ImageSubheader, SubheaderFaultsThatFailTheOpen) {
    // These faults make the open itself fail rather than becoming a stored refusal. An ISYNC of 4
    // is accepted in img20_isync4 (see the HandMade rows) but fails the open in this fixture.
    EXPECT_EQ(openNitf(fixture("img21_isync4")).status, qxs::kNitfNotValid);
    // Bands and tables are never sized beyond the loaded subheader.
    const auto xbands = fixture("img_xbands");
    // The old text is NBANDS 0 followed by XBANDS 00005. Rewriting it to 99999 asks for far more
    // band entries than the loaded subheader holds.
    EXPECT_EQ(openNitf(patchSubheader(xbands, kNbandsNc, "099999", "000005")).status, qxs::kNitfNotValid);
    const auto lut = fixture("img_lut");
    // Offset 389 holds the five-digit entry count that gives img_lut its three LUT values. 99999
    // would run past the subheader.
    EXPECT_EQ(openNitf(patchSubheader(lut, 389, "99999", "00003")).status, qxs::kNitfNotValid);
    // IFC and IMFLT are literals.
    const auto nc = fixture("gsub_nc");
    // IFC sits after NBANDS, IREPBAND and ISUBCAT: 375 + 1 + 2 + 6 = 384. IMFLT's three characters
    // follow at 385.
    EXPECT_EQ(openNitf(patchSubheader(nc, 384, "X", "N")).status, qxs::kNitfNotValid);
    EXPECT_EQ(openNitf(patchSubheader(nc, 385, "ABC", "   ")).status, qxs::kNitfNotValid);
}

// Unlike the literal faults above, an unknown or unsupported IC does not fail the open. It is
// stored on the segment as the image's status.
TEST(ImageSubheader, PatchedCodesOfAJpegFileAreStoredRefusals) {
    const auto c3 = fixture("gsub_c3");
    struct Code {
        const char* ic;
        QXStatusCode status;
    };
    for (const Code& c : {Code{"C1", qxs::kNitfBilevel}, Code{"M1", qxs::kNitfBilevel},
                          Code{"C4", qxs::kNitfVectorQuantized}, Code{"C5", qxs::kNitfLosslessJpeg},
                          Code{"I1", qxs::kNitfDownsampledJpeg}, Code{"C7", qxs::kNitfNotValid}}) {
        // Every replacement code is two characters long and compressed, so COMRAT stays in place
        // and kImodeC3 still points at IMODE in each patched file.
        auto opened = openNitf(patchSubheader(c3, kIc, c.ic, "C3"));
        ASSERT_EQ(opened.status, 0) << c.ic;
        EXPECT_EQ(image(opened)->getStatus(), c.status) << c.ic;
    }
    // IMODE S with JPEG gives the same kNitfJpegMode as the img_c3_s fixture. An unrecognised mode
    // letter is stored as kNitfNotValid.
    auto sequential = openNitf(patchSubheader(c3, kImodeC3, "S", "B"));
    ASSERT_EQ(sequential.status, 0);
    EXPECT_EQ(image(sequential)->getStatus(), qxs::kNitfJpegMode);
    auto unknownMode = openNitf(patchSubheader(c3, kImodeC3, "X", "B"));
    ASSERT_EQ(unknownMode.status, 0);
    EXPECT_EQ(image(unknownMode)->getStatus(), qxs::kNitfNotValid);
}

TEST(ImageSubheader, GeometryAndJustification) {
    const auto nc = fixture("gsub_nc");
    struct Patch {
        size_t field;
        const char* text;
        const char* old;
        QXStatusCode status;
    };
    // gsub_nc is one 8 by 8 block, so NBPR 1 with NPPBH 4 covers only 4 of the 8 columns. NPPBV 7
    // likewise leaves a row uncovered. Even a zero-row image is a stored refusal, not a failed
    // open.
    const Patch patches[] = {
        {kNrows, "00000000", "00000008", qxs::kNitfNotValid},
        {kNcols, "00000000", "00000008", qxs::kNitfNotValid},
        {kNcols, "-0000008", "00000008", qxs::kNitfNotValid},
        {kNbprNc, "0000", "0001", qxs::kNitfNotValid},
        {kNbpcNc, "0000", "0001", qxs::kNitfNotValid},
        // Blocks that do not cover the image.
        {kNppbhNc, "0004", "0008", qxs::kNitfNotValid},
        {kNppbvNc, "0007", "0008", qxs::kNitfNotValid},
        {kNbppNc, "00", "08", qxs::kNitfNotValid},
        // A zero block size is the image size.
        {kNppbhNc, "0000", "0008", 0},
        {kPjust, " ", "R", 0},
        {kPjust, "L", "R", qxs::kNitfPjustLeft},
    };
    // Each patch applies to a fresh copy of gsub_nc, so exactly one field differs from the
    // original in every case.
    for (const Patch& p : patches) {
        auto opened = openNitf(patchSubheader(nc, p.field, p.text, p.old));
        ASSERT_EQ(opened.status, 0) << p.field << " " << p.text;
        EXPECT_EQ(image(opened)->getStatus(), p.status) << p.field << " " << p.text;
    }
    // With NPPBH 0, the block width reported is NCOLS, which is 8. PJUST is untouched in this file
    // and still reads R.
    auto zeroWidth = openNitf(patchSubheader(nc, kNppbhNc, "0000", "0008"));
    EXPECT_EQ(image(zeroWidth)->getBlockWidth(), 8);
    EXPECT_EQ(image(zeroWidth)->getPJUST(), "R");
}

// ---- block offsets --------------------------------------------------------

TEST(ImageOffsets, ComputedForPixelAndBandSequentialBlocks) {
    // img_nc_p is pixel interleaved and has four blocks of 48 bytes. The loop runs to index 4, one
    // past the last block, where the offset is the data's end: 4 × 48 = 192.
    auto p = openNitf(fixture("img_nc_p"));
    ASSERT_EQ(p.status, 0);
    const Nitf::ImageSegment* im = image(p);
    EXPECT_TRUE(im->isBlocked());
    EXPECT_EQ(im->getImageMode(), Nitf::IMODE_PIXEL);
    ASSERT_EQ(im->getLayout().blockOffsets.blockCount(), 4u);
    for (uint64_t i = 0; i <= 4; ++i) EXPECT_EQ(im->getBlockOffset(i), 48 * i);

    // img_nc_s splits the same 192 bytes into twelve blocks of 16. Index 12 again gives 192.
    auto s = openNitf(fixture("img_nc_s"));
    ASSERT_EQ(s.status, 0);
    ASSERT_EQ(image(s)->getLayout().blockOffsets.blockCount(), 12u);
    for (uint64_t i = 0; i <= 12; ++i) EXPECT_EQ(image(s)->getBlockOffset(i), 16 * i);
}

TEST(ImageOffsets, MaskHeadersWithAbsentBlocksAndPadPixels) {
    struct Row {
        const char* fixture;
        uint32_t imdatoff;
        uint16_t tpxcdlnth;
        std::vector<uint8_t> pad;
    };
    // The pad pixel takes as many bytes as TPXCDLNTH bits round up to: 8 bits is 1 byte, while 12
    // and 16 bits are 2 bytes each.
    for (const Row& r : {Row{"img_nm_tpx8", 27, 8, {0x11}}, Row{"img_nm_tpx12", 44, 12, {0x12, 0x34}},
                         Row{"img_nm_tpx16", 28, 16, {0xAB, 0xCD}}}) {
        SCOPED_TRACE(r.fixture);
        auto opened = openNitf(fixture(r.fixture));
        ASSERT_EQ(opened.status, 0);
        const Nitf::ImageSegment* im = image(opened);
        ASSERT_TRUE(im->isMasked());
        EXPECT_EQ(im->getLayout().imdatoff, r.imdatoff);
        EXPECT_EQ(im->getLayout().tpxcdlnth, r.tpxcdlnth);
        ASSERT_NE(im->getPadPixel(), nullptr);
        EXPECT_EQ(std::vector<uint8_t>(im->getPadPixel(), im->getPadPixel() + r.pad.size()), r.pad);
        EXPECT_EQ(im->getLayout().padPixel.size(), r.pad.size());
        // Block 2 is marked absent in each mask fixture. Block 3 then starts at 96, right where
        // block 1's 48 bytes would follow block 0's.
        EXPECT_TRUE(im->isBlockPresent(1));
        EXPECT_FALSE(im->isBlockPresent(2));
        EXPECT_EQ(im->getBlockOffset(3), 96u);
        uint64_t next = 0;
        // The search from block 1 skips absent block 2 and lands on block 3's 96. Searching from
        // block 3, the last block, returns the end of the blocked data instead.
        ASSERT_TRUE(im->findNextBlockOffset(1, next));
        EXPECT_EQ(next, 96u);
        ASSERT_TRUE(im->findNextBlockOffset(3, next));
        EXPECT_EQ(next, 144u);  // the blocked data's length

        // The data stream starts at the blocked data.
        std::unique_ptr<QXIOStreamInf> data;
        // The stream begins at IMDATOFF, past the mask headers. Its first byte is therefore pixel
        // data, 0x05 in every one of these fixtures.
        ASSERT_EQ(im->openImageData(data), 0);
        uint8_t first = 0;
        ASSERT_EQ(data->read(&first, 1), 1u);
        EXPECT_EQ(first, 0x05);
    }
    // With no block mask recorded, offsets fall back to equal 48-byte steps, as in img_nc_p. There
    // is no pad pixel, so the getter returns nullptr.
    auto computed = openNitf(fixture("img_nm_nobmr"));
    ASSERT_EQ(computed.status, 0);
    EXPECT_EQ(image(computed)->getLayout().imdatoff, 26u);
    EXPECT_EQ(image(computed)->getPadPixel(), nullptr);
    for (uint64_t i = 0; i <= 4; ++i) EXPECT_EQ(image(computed)->getBlockOffset(i), 48 * i);

    // These two fixtures fail the open outright, with kNitfNotValid and kNitfJpegParse, instead of
    // opening with a stored refusal.
    EXPECT_EQ(openNitf(fixture("img_nm_long_table")).status, qxs::kNitfNotValid);
    EXPECT_EQ(openNitf(fixture("img_c3_cut")).status, qxs::kNitfJpegParse);
}

class GdalImages : public ::testing::Test {
protected:
    // The test framework runs this once per suite, including GdalGeo, which inherits it. Each
    // suite gets its own scratch directory, and teardown removes it with every file written there.
    static void SetUpTestSuite() {
        s_available = qxtest::nitfFixtureAvailable();
        s_dir = qxtest::makeScratchDir("nitf-images");
    }
    static void TearDownTestSuite() { fs::remove_all(s_dir); }
    void SetUp() override {
        // A missing helper fails each test rather than skipping it, so these checks cannot pass
        // unnoticed.
        if (!s_available) GTEST_FAIL() << "/usr/bin/python3 with osgeo (python3-gdal) is required";
    }
    static bool s_available;
    static fs::path s_dir;
};
bool GdalImages::s_available = false;
fs::path GdalImages::s_dir;

TEST_F(GdalImages, JpegBlocksScannedThroughTheSubheader) {
    struct Case {
        const char* name;
        std::vector<std::string> options;
        int blocksize;
    };
    // With 40-pixel sides, BLOCKSIZE 16 gives three blocks per row and column, nine in all.
    // BLOCKSIZE 32 gives two, so four in all.
    const Case cases[] = {{"c3", {"IC=C3", "IREP=RGB", "BLOCKSIZE=16"}, 16},
                          {"c3restart", {"IC=C3", "IREP=RGB", "BLOCKSIZE=32", "RESTART_INTERVAL=1"}, 32}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path file = s_dir / (std::string(c.name) + ".ntf");
        std::vector<std::string> args = {"blocks", file.string(), "40", "40", "3"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const auto r = qxtest::runNitfFixture(args);
        ASSERT_TRUE(r.ok) << r.output;
        const auto bytes = readBytes(file);
        auto opened = openNitf(bytes);
        ASSERT_EQ(opened.status, 0);
        const Nitf::ImageSegment* im = image(opened);
        ASSERT_EQ(im->getStatus(), 0);
        // The offset table must hold one entry per block, rows of blocks times columns of blocks.
        const uint64_t blocks = uint64_t(im->getBlocksPerRow()) * im->getBlocksPerColumn();
        ASSERT_EQ(im->getLayout().blockOffsets.blockCount(), blocks);
        std::vector<std::string> check = {"jpegblocks", file.string(), std::to_string(c.blocksize),
                                          std::to_string(im->getDataOffset())};
        // Index blocks is the end of the data. It counts as present and goes to the decoder, but
        // only real blocks must begin with the JPEG SOI bytes FF D8.
        for (uint64_t i = 0; i <= blocks; ++i) {
            ASSERT_TRUE(im->isBlockPresent(i));
            const size_t at = static_cast<size_t>(im->getDataOffset() + im->getBlockOffset(i));
            // Offsets are relative to the image data, so the file position adds getDataOffset.
            if (i < blocks) EXPECT_TRUE(bytes[at] == 0xFF && bytes[at + 1] == 0xD8) << i;
            check.push_back(std::to_string(im->getBlockOffset(i)));
        }
        const auto decoded = qxtest::runNitfFixture(check);
        // The helper decodes every block at the offsets passed and reports ok as 1. The count
        // check keeps a missing key from throwing, so the helper's output is shown instead.
        EXPECT_EQ(decoded.values.count("ok") ? decoded.values.at("ok") : "", "1") << decoded.output;

        // A first block that starts with EOI ends the open.
        const size_t data = static_cast<size_t>(im->getDataOffset());
        // The block scan happens during the open, so a first block holding only SOI and EOI fails
        // the open instead of storing a refusal.
        EXPECT_EQ(openNitf(patched(bytes, data, "\xFF\xD8\xFF\xD9")).status, qxs::kNitfJpegParse);
    }
}

TEST_F(GdalImages, MaskedJpegBlockTable) {
    const fs::path file = s_dir / "m3.ntf";
    // A 64 by 48 image in 16-pixel blocks has 4 × 3 = 12 blocks, which is the twelve bmr entries
    // checked below.
    const auto r = qxtest::runNitfFixture({"blocks", file.string(), "64", "48", "1", "IC=M3", "BLOCKSIZE=16"});
    ASSERT_TRUE(r.ok) << r.output;
    const auto bytes = readBytes(file);
    auto opened = openNitf(bytes);
    ASSERT_EQ(opened.status, 0);
    const Nitf::ImageSegment* im = image(opened);
    ASSERT_EQ(im->getStatus(), 0);
    EXPECT_EQ(std::to_string(im->getLayout().imdatoff), r.values.at("imdatoff"));
    EXPECT_EQ(im->getLayout().imdatoff, 58u);
    const std::vector<double> bmr = r.numbers("bmr");
    ASSERT_EQ(bmr.size(), 12u);
    // The helper gives an absent block a negative entry. Every other entry must equal the offset
    // this reader found.
    for (uint64_t i = 0; i < bmr.size(); ++i) {
        if (bmr[i] < 0) {
            EXPECT_FALSE(im->isBlockPresent(i));
        } else {
            EXPECT_EQ(double(im->getBlockOffset(i)), bmr[i]) << i;
        }
    }
    // An IMDATOFF past the data ends the open.
    EXPECT_EQ(openNitf(patched(bytes, static_cast<size_t>(im->getDataOffset()), "\xFF\xFF\xFF\xFF")).status,
              qxs::kNitfNotValid);
}

// ---- geo position ---------------------------------------------------------

void expectGeo(const QXIGeoCoord& g, const std::vector<double>& gt) {
    // GDAL's geotransform addresses the outer corner of pixel (0,0), while QXIGeoCoord's origin is
    // that pixel's centre, half a column and half a row further. With gt {-117.5, 0.001, 0, 32.5,
    // 0, -0.002}, the x origin is -117.4995 and the y origin is 32.499.
    ASSERT_EQ(gt.size(), 6u);
    const double want[6] = {gt[0] + (gt[1] + gt[2]) / 2, gt[3] + (gt[4] + gt[5]) / 2, gt[1], gt[5], gt[2], gt[4]};
    const double got[6] = {g.getXOrigin(), g.getYOrigin(), g.getXResolution(), g.getYResolution(),
                           g.getXRotation(), g.getYRotation()};
    const char* names[6] = {"x origin", "y origin", "x resolution", "y resolution", "x rotation", "y rotation"};
    for (int i = 0; i < 6; ++i) {
        // Origins are compared relative to their own size. Resolutions and rotations use the
        // larger of their own size and the x resolution's, so a zero rotation with x resolution
        // 0.001 may differ by 1e-12. The 1e-300 floor keeps the bound above zero.
        const double scale = std::max(std::fabs(want[i]), i < 2 ? std::fabs(want[i]) : std::fabs(want[2]));
        EXPECT_NEAR(got[i], want[i], 1e-9 * std::max(scale, 1e-300)) << names[i];
    }
}

class GdalGeo : public GdalImages {
protected:
    // Opens the file, fits the segment's corners and compares them with gt;
    // the WKT is queued for one CRS comparison.
    void expectSegmentLikeGdal(const fs::path& file, const std::vector<double>& gt, const std::string& icords) {
        auto opened = openNitf(readBytes(file));
        ASSERT_EQ(opened.status, 0);
        const Nitf::ImageSegment* im = image(opened);
        ASSERT_TRUE(im->hasGeoCoordinates());
        EXPECT_EQ(im->getICORDS(), icords);
        QXIGeoCoord g;
        // A 0 return must come with a filled transform and a WKT. The later checks depend on both.
        ASSERT_EQ(im->computeGeoCoord(g), 0);
        expectGeo(g, gt);
        ASSERT_NE(g.getWKT(), nullptr);
        // Each WKT is kept under its file name. expectSameCrs compares them all at the end of the
        // test.
        m_crs.add(file.string(), g.getWKT());
    }
    void expectSameCrs() { m_crs.expectAllSame(); }
    static qxtest::NitfFixtureResult geo(const fs::path& file, int epsg, std::vector<double> gt,
                                         std::vector<std::string> options = {}) {
        // Every geo file has the same fixed 7 and 5 arguments. Only the EPSG code, the transform
        // and the options vary.
        std::vector<std::string> args = {"geo", file.string(), std::to_string(epsg), "7", "5"};
        for (double v : gt) {
            char text[40];
            // %.17g prints enough digits for each double to reach the helper exactly.
            std::snprintf(text, sizeof text, "%.17g", v);
            args.push_back(text);
        }
        args.insert(args.end(), options.begin(), options.end());
        return qxtest::runNitfFixture(args);
    }
    qxtest::SameCrsQueue m_crs;
};

TEST_F(GdalGeo, SegmentPositionsMatchGdal) {
    struct Case {
        const char* name;
        int epsg;
        std::vector<double> gt;
        std::vector<std::string> options;
        const char* icords;
    };
    const Case cases[] = {
        {"g", 4326, {-117.5, 0.001, 0, 32.5, 0, -0.002}, {}, "G"},
        {"d", 4326, {-117.5, 0.001, 0, 32.5, 0, -0.002}, {"ICORDS=D"}, "D"},
        {"rotated", 4326, {10.0, 0.002, 0.004, 50.0, 0.002, -0.004}, {"ICORDS=D"}, "D"},
        {"n", 32611, {500000, 30, 0, 3600000, 0, -30}, {}, "N"},
        {"s", 32733, {500000, 30, 0, 7000000, 0, -30}, {}, "S"},
        {"nOnGeographic", 4326, {20, 0.001, 0, 40, 0, -0.001}, {"ICORDS=N"}, "G"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path file = s_dir / (std::string(c.name) + ".ntf");
        const auto r = geo(file, c.epsg, c.gt, c.options);
        ASSERT_TRUE(r.ok) << r.output;
        // The expected transform is the one the helper reports for the written file, not c.gt. Any
        // change from writing the corners into IGEOLO therefore does not count against this
        // reader.
        expectSegmentLikeGdal(file, r.numbers("gt"), c.icords);

        // The subheader's fields as metadata, as GDAL lists them.
        auto opened = openNitf(readBytes(file));
        QXIMetadataDatabase db;
        ASSERT_EQ(image(opened)->addMetadata(db), 0);
        const QXIMetadataRecord* rec = nullptr;
        ASSERT_EQ(db.getRecordByName("NITF::IM001::IGEOLO", rec), 0);
        EXPECT_EQ(std::string(*static_cast<const char* const*>(rec->getScalarData())), r.values.at("igeolo"));
        ASSERT_EQ(db.getRecordByName("NITF::IM001::ICORDS", rec), 0);
        EXPECT_EQ(std::string(*static_cast<const char* const*>(rec->getScalarData())), r.values.at("icords"));
    }
    struct Patch {
        const char* name;
        const char* icords;
        std::string igeolo;
    };
    const Patch patches[] = {
        {"mgrs", "U", "11SMS000000000011SMS000600000011SMS000600004011SMS0000000040"},
        {"geocentric", "C", "322956N1172958W322956N1172937W322928N1172937W322928N1172958W"},
    };
    // Each file is first written with ICORDS G. The helper then rewrites ICORDS and IGEOLO, and
    // the helper reports the transform to compare.
    for (const Patch& p : patches) {
        SCOPED_TRACE(p.name);
        const fs::path file = s_dir / (std::string(p.name) + ".ntf");
        ASSERT_TRUE(geo(file, 4326, {-117.5, 0.001, 0, 32.5, 0, -0.002}).ok);
        const auto r = qxtest::runNitfFixture({"patch", file.string(), p.icords, p.igeolo});
        ASSERT_TRUE(r.ok) << r.output;
        expectSegmentLikeGdal(file, r.numbers("gt"), p.icords);
    }
    // Runs the queued CRS comparison once over every WKT gathered in this test.
    expectSameCrs();
}

TEST_F(GdalGeo, NonParallelogramIsNumpysLeastSquares) {
    const fs::path file = s_dir / "quad.ntf";
    // Four corners that do not form a parallelogram cannot be met by any affine transform. The
    // reader must instead give numpy's least-squares fit, reported as lstsq.
    const auto r = qxtest::runNitfFixture(
        {"gcps", file.string(), "7", "5", "-117.5", "32.5", "-117.49", "32.5", "-117.488", "32.489", "-117.5", "32.49"});
    ASSERT_TRUE(r.ok) << r.output;
    // numpy's fit: x origin, per column, per row; then y. Same form as gt.
    const std::vector<double> lsq = r.numbers("lstsq");
    ASSERT_EQ(lsq.size(), 6u);
    expectSegmentLikeGdal(file, lsq, "D");
}

TEST_F(GdalGeo, CornersThatCannotBePlaced) {
    const fs::path file = s_dir / "dropped.ntf";
    struct Case {
        const char* name;
        const char* icords;
        std::string igeolo;
        QXStatusCode open;
    };
    // Every case reuses dropped.ntf and regenerates it before patching, so no case sees another's
    // corners.
    const Case cases[] = {
        // Corners in two MGRS zones: the file opens without coordinates.
        {"zones", "U", "11SMS000000000012SWB000000000011SMS000600004011SMS0000000040", 0},
        // Decimal degrees under G.
        {"decimal", "G", "+32.500-117.50+32.500-117.49+32.490-117.49+32.490-117.500000", 0},
        {"latitude91", "G", "910000N1172958W322956N1172937W322928N1172937W322928N1172958W",
         qxs::kCoordinateReprojection},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(geo(file, 4326, {-117.5, 0.001, 0, 32.5, 0, -0.002}).ok);
        ASSERT_TRUE(qxtest::runNitfFixture({"patch", file.string(), c.icords, c.igeolo}).ok);
        auto opened = openNitf(readBytes(file));
        ASSERT_EQ(opened.status, c.open);
        // Only latitude91 fails the open, so only it skips the checks below.
        if (c.open != 0) continue;
        const Nitf::ImageSegment* im = image(opened);
        EXPECT_FALSE(im->hasGeoCoordinates());
        // A dropped position also empties IGEOLO. computeGeoCoord still returns 0 but leaves no
        // WKT, and metadata gets no ICORDS record.
        EXPECT_EQ(im->getIGEOLO(), "");
        QXIGeoCoord g;
        EXPECT_EQ(im->computeGeoCoord(g), 0);
        EXPECT_EQ(g.getWKT(), nullptr);
        QXIMetadataDatabase db;
        ASSERT_EQ(image(opened)->addMetadata(db), 0);
        const QXIMetadataRecord* rec = nullptr;
        EXPECT_NE(db.getRecordByName("NITF::IM001::ICORDS", rec), 0);
    }

    // GDAL's BLOCKA file: decimal corners under G, so no coordinates here.
    const auto r = geo(file, 4326, {-117.5, 0.001, 0, 32.5, 0, -0.002},
                       {"BLOCKA_BLOCK_COUNT=1", "BLOCKA_BLOCK_INSTANCE_01=01", "BLOCKA_N_GRAY_01=00000",
                        "BLOCKA_L_LINES_01=00005", "BLOCKA_LAYOVER_ANGLE_01=000", "BLOCKA_SHADOW_ANGLE_01=000",
                        "BLOCKA_FRLC_LOC_01=N322959.80W1172400.19", "BLOCKA_LRLC_LOC_01=N322859.80W1172400.19",
                        "BLOCKA_LRFC_LOC_01=N322859.80W1172500.19", "BLOCKA_FRFC_LOC_01=N322959.80W1172500.19"});
    ASSERT_TRUE(r.ok) << r.output;
    auto blocka = openNitf(readBytes(file));
    ASSERT_EQ(blocka.status, 0);
    EXPECT_FALSE(image(blocka)->hasGeoCoordinates());
    QXIMetadataDatabase db;
    // The BLOCKA extension is still listed without error, even though its corners are not used for
    // a position here.
    EXPECT_EQ(image(blocka)->addMetadata(db), 0);
}

TEST(ImageGeo, BlockaCornersServeLaterPositions) {
    auto opened = openNitf(fixture("img_blocka"));
    ASSERT_EQ(opened.status, 0);
    const Nitf::ImageSegment* im = image(opened);
    // Before metadata is added, the position comes from IGEOLO: 32°24'18" north and 117°30'15"
    // west, in degrees.
    ASSERT_TRUE(im->hasGeoCoordinates());
    QXIGeoCoord before;
    ASSERT_EQ(im->computeGeoCoord(before), 0);
    EXPECT_NEAR(before.getYOrigin(), 32 + 24 / 60.0 + 18 / 3600.0, 1e-12);
    EXPECT_NEAR(before.getXOrigin(), -(117 + 30 / 60.0 + 15 / 3600.0), 1e-12);

    // addMetadata brings in the BLOCKA corners, so the same segment gives a different origin
    // afterwards. The order of these calls is part of what is tested.
    QXIMetadataDatabase db;
    ASSERT_EQ(opened.manager->getImageSegment(1)->addMetadata(db), 0);
    QXIGeoCoord after;
    ASSERT_EQ(im->computeGeoCoord(after), 0);
    // The origin is now BLOCKA's first corner, 32°29'59.80" north and 117°25'00.19" west.
    EXPECT_NEAR(after.getYOrigin(), 32 + 29 / 60.0 + 59.80 / 3600.0, 1e-12);
    EXPECT_NEAR(after.getXOrigin(), -(117 + 25 / 60.0 + 0.19 / 3600.0), 1e-12);
    // One pixel column apart over seven columns: one minute across.
    EXPECT_NEAR(after.getXResolution(), (1 / 60.0) / 7, 1e-12);
}

// ---- metadata -------------------------------------------------------------

std::string text(const QXIMetadataDatabase& db, const std::string& key) {
    const QXIMetadataRecord* r = nullptr;
    if (db.getRecordByName(key.c_str(), r) != 0 || r->getDataType() != QXI_METADATA_DATATYPE_ASCII) return "<none>";
    // An ASCII record's scalar data holds a pointer to its text.
    return *static_cast<const char* const*>(r->getScalarData());
}

std::string bytesOf(const QXIMetadataDatabase& db, const std::string& key) {
    const QXIMetadataRecord* r = nullptr;
    // The byte count comes from the record, so embedded zero bytes survive into the string.
    if (db.getRecordByName(key.c_str(), r) != 0 || r->getDataType() != QXI_METADATA_DATATYPE_UINT8) return "<none>";
    uint32_t count = 0;
    const void* data = r->getVectorData(count);
    return std::string(static_cast<const char*>(data), count);
}

std::string rtrim(std::string s) {
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

std::string fileText(const fs::path& path) {
    const auto b = readBytes(path);
    return std::string(b.begin(), b.end());
}

TEST(ImageMetadata, FieldsAsGdalListsThem) {
    auto opened = openNitf(fixture("gsub_ids"));
    ASSERT_EQ(opened.status, 0);
    QXIMetadataDatabase db;
    ASSERT_EQ(opened.manager->getImageSegment(1)->addMetadata(db), 0);
    const auto expect = readExpect(nitfFixtureFile("gsub_ids", ".expect"));
    const std::string p = "NITF::IM001::";
    for (const char* key : {"IID1", "IDATIM", "TGTID", "ISORCE", "IMAG"}) {
        // Keys in the expect file carry a NITF_ prefix. Both sides are trimmed so that padding
        // differences do not count.
        EXPECT_EQ(rtrim(text(db, p + key)), rtrim(expect.at(std::string("NITF_") + key))) << key;
    }
    // Blank fields and a blank ICORDS leave no record.
    EXPECT_EQ(text(db, p + "IID2"), "<none>");
    EXPECT_EQ(text(db, p + "ICORDS"), "<none>");
    EXPECT_EQ(text(db, p + "IGEOLO"), "<none>");
    // Two comment records joined in order equal GDAL's single comments value, and a third is
    // absent.
    EXPECT_EQ(text(db, p + "ICOM0") + text(db, p + "ICOM1"), expect.at("NITF_IMAGE_COMMENTS"));
    EXPECT_EQ(text(db, p + "ICOM2"), "<none>");
    // The record is named SCLAS here but ISCLAS on GDAL's side.
    EXPECT_EQ(text(db, p + "SCLAS"), expect.at("NITF_ISCLAS"));
    // The extension's raw bytes are kept as they appear in the file. Its decoded fields, such as
    // MISSION, appear as separate records.
    EXPECT_EQ(bytesOf(db, p + "TRE_STDIDC"), fileText(nitfFixtureFile("gsub_ids", ".STDIDC.tre")));
    EXPECT_EQ(text(db, p + "TRE_STDIDC_MISSION"), expect.at("NITF_STDIDC_MISSION"));

    auto dms = openNitf(fixture("img_dms"));
    ASSERT_EQ(dms.status, 0);
    QXIMetadataDatabase dmsDb;
    ASSERT_EQ(dms.manager->getImageSegment(1)->addMetadata(dmsDb), 0);
    // Each comment keeps its full 80 characters: 13 letters plus 67 spaces, and 14 plus 66.
    EXPECT_EQ(text(dmsDb, p + "ICOM0"), std::string("first comment").append(67, ' '));
    EXPECT_EQ(text(dmsDb, p + "ICOM1"), std::string("second comment").append(66, ' '));
    EXPECT_EQ(text(dmsDb, p + "ICORDS"), "G");
}

TEST(ImageMetadata, OverflowedExtensionsGoUnderTheImage) {
    auto opened = openNitf(fixture("img_overflow"));
    ASSERT_EQ(opened.status, 0);
    QXIMetadataDatabase db;
    ASSERT_EQ(opened.manager->getImageSegment(1)->addMetadata(db), 0);
    std::set<std::string> ours;
    const std::string prefix = "NITF::IM001::TRE_";
    // Every record is visited so that none can sit under the DE001 prefix, where overflowed
    // extensions would otherwise land.
    for (uint32_t i = 0; i < db.getRecordCount(); ++i) {
        const QXIMetadataRecord* r = nullptr;
        db.getRecordByIndex(i, r);
        const std::string name = r->getTagName();
        EXPECT_EQ(name.rfind("NITF::DE001::", 0), std::string::npos) << name;
        // rfind with position 0 tests for a prefix. The length test keeps only six-character tag
        // names, so decoded fields such as STDIDC_MISSION are left out.
        if (name.rfind(prefix, 0) == 0 && name.size() == prefix.size() + 6) ours.insert(rtrim(name.substr(prefix.size())));
    }
    std::set<std::string> gdal;
    for (const std::string& tag : qxtest::readLines(nitfFixtureFile("img_overflow", ".tres"))) {
        if (!tag.empty()) gdal.insert(rtrim(tag));
    }
    // The set of extensions must equal the tags GDAL listed, and each one's raw bytes must equal
    // the file GDAL wrote for it.
    EXPECT_EQ(ours, gdal);
    for (const std::string& tag : gdal) {
        EXPECT_EQ(bytesOf(db, prefix + tag), fileText(nitfFixtureFile("img_overflow", "." + tag + ".tre"))) << tag;
    }
    // The decoders see the overflowed extension too.
    EXPECT_EQ(text(db, prefix + "STDIDC_MISSION"), "MISSION_ABCDE ");
}

}  // namespace
