// Metadata of NITF headers and tagged record extensions, checked against what
// GDAL reports of the same files: file header records, extension bytes
// (inline, repeated, overflowed into a data extension segment) and the
// fields of the six decoded extensions.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "framework/QXIMetadataDatabase.h"
#include "nitf/NITFReaderManager.h"
#include "framework/QXIODynamicMemStream.h"
#include "framework/QXIOStreamUtils.h"
#include "nitf/NitfDataSegment.h"
#include "nitf/NitfExtensionArea.h"
#include "nitf/NitfMetadataWriter.h"
#include "nitf/NitfTextSegment.h"
#include "support/nitf/NitfFixtures.h"

namespace {

using qxtest::nitfFixture;
using qxtest::nitfFixtureFile;
using qxtest::openNitf;
using qxtest::readBytes;
using qxtest::readExpect;

// Strips trailing and then leading space characters, so that fixed-width NITF fields padded with
// blanks can be compared with GDAL's values; only ' ' is removed, not tabs. For example, "  U  "
// becomes "U".
std::string trim(std::string s) {
    while (!s.empty() && s.back() == ' ') s.pop_back();
    size_t i = 0;
    while (i < s.size() && s[i] == ' ') ++i;
    return s.substr(i);
}

// The status of getRecordByName is ignored, so the result is whatever pointer the call leaves in
// r, which starts as nullptr; callers treat nullptr as "no such record".
const QXIMetadataRecord* find(const QXIMetadataDatabase& db, const std::string& name) {
    const QXIMetadataRecord* r = nullptr;
    db.getRecordByName(name.c_str(), r);
    return r;
}

std::string textOf(const QXIMetadataDatabase& db, const std::string& name) {
    const QXIMetadataRecord* r = find(db, name);
    if (!r || r->getDataType() != QXI_METADATA_DATATYPE_ASCII) return "<none>";
    return *static_cast<const char* const*>(r->getScalarData());
}

std::string bytesOf(const QXIMetadataDatabase& db, const std::string& name) {
    const QXIMetadataRecord* r = find(db, name);
    if (!r || r->getDataType() != QXI_METADATA_DATATYPE_UINT8) return "<none>";
    uint32_t count = 0;
    const void* data = r->getVectorData(count);
    return count ? std::string(static_cast<const char*>(data), count) : std::string();
}

// Walks every record by index and keeps the names that begin with prefix (rfind(prefix, 0) == 0 is
// a starts-with test), returning only the rest of each name in database index order. For example,
// prefix "NITF::FH000::TRE_" and record "NITF::FH000::TRE_XYZABC" give "XYZABC".
std::vector<std::string> namesWithPrefix(const QXIMetadataDatabase& db, const std::string& prefix) {
    std::vector<std::string> names;
    for (uint32_t i = 0; i < db.getRecordCount(); ++i) {
        const QXIMetadataRecord* r = nullptr;
        db.getRecordByIndex(i, r);
        const std::string name = r->getTagName();
        if (name.rfind(prefix, 0) == 0) names.push_back(name.substr(prefix.size()));
    }
    return names;
}

std::string fileText(const std::filesystem::path& path) {
    const std::vector<uint8_t> b = readBytes(path);
    return std::string(b.begin(), b.end());
}

// Adds the file header's records to db; the tests treat a returned status of 0 as success.
QXStatusCode headerMetadata(const qxtest::OpenedNitf& opened, QXIMetadataDatabase& db) {
    return opened.manager->getFileHeader()->addMetadata(db);
}

TEST(HeaderMetadata, RecordsEqualGdalsValues) {
    auto opened = openNitf(readBytes(nitfFixture("gdal_filetre")));
    ASSERT_EQ(opened.status, 0);
    QXIMetadataDatabase db;
    ASSERT_EQ(headerMetadata(opened, db), 0);
    auto gdal = readExpect(nitfFixtureFile("gdal_filetre", ".expect"));
    ASSERT_FALSE(gdal.empty());
    const std::string p = "NITF::FH000::";
    // GDAL reports FHDR as a single value, so our FHDR and FVER records are joined before
    // comparing.
    EXPECT_EQ(textOf(db, p + "FHDR") + textOf(db, p + "FVER"), gdal["NITF_FHDR"]);
    // Each pair maps our field name to GDAL's key; GDAL's names for the two security fields carry
    // an extra F.
    for (auto [ours, theirs] : std::vector<std::pair<std::string, std::string>>{
             {"STYPE", "NITF_STYPE"}, {"OSTAID", "NITF_OSTAID"}, {"FDT", "NITF_FDT"},
             {"FTITLE", "NITF_FTITLE"}, {"ONAME", "NITF_ONAME"}, {"OPHONE", "NITF_OPHONE"},
             {"SCLAS", "NITF_FSCLAS"}, {"SCODE", "NITF_FSCODE"}}) {
        // Asserted first because gdal[theirs] would otherwise insert an empty string and compare
        // against that.
        ASSERT_TRUE(gdal.count(theirs)) << theirs;
        // Both sides are trimmed because the two readers may keep different padding.
        EXPECT_EQ(trim(textOf(db, p + ours)), trim(gdal[theirs])) << ours;
    }
    // Blank security fields are left out; the counts are ints.
    EXPECT_EQ(find(db, p + "SCTLH"), nullptr);
    const QXIMetadataRecord* numi = find(db, p + "NUMI");
    ASSERT_NE(numi, nullptr);
    // Counts such as NUMI are stored as int32 scalars rather than text.
    EXPECT_EQ(*static_cast<const int32_t*>(numi->getScalarData()), 1);
    // The file's one extension, byte for byte as GDAL lists it.
    EXPECT_EQ(bytesOf(db, p + "TRE_XYZABC"), fileText(nitfFixtureFile("gdal_filetre", ".XYZABC.tre")));
    // The extension's bytes must also equal the literal, not just GDAL's dump of them.
    EXPECT_EQ(bytesOf(db, p + "TRE_XYZABC"), "file tre");
}

TEST(HeaderMetadata, Version20SecurityIsOneRecordAndBlankFieldsAreLeftOut) {
    auto opened = openNitf(readBytes(nitfFixture("h20_long")));
    ASSERT_EQ(opened.status, 0);
    QXIMetadataDatabase db;
    ASSERT_EQ(headerMetadata(opened, db), 0);
    // In a version 2.0 header the security block is one SECURITY record of 207 characters, and no
    // separate SCLAS record exists.
    EXPECT_EQ(textOf(db, "NITF::FH000::SECURITY").size(), 207u);
    EXPECT_EQ(find(db, "NITF::FH000::SCLAS"), nullptr);
    // Non-blank text keeps its padding: "OLD" plus 24 spaces is the full 27-character field.
    EXPECT_EQ(textOf(db, "NITF::FH000::ONAME"), "OLD" + std::string(24, ' '));

    // For a 2.1 file from GDAL, blank ONAME and FTITLE produce no records, while SCLAS holds "U".
    auto gdal = openNitf(readBytes(nitfFixture("gdal_21")));
    ASSERT_EQ(gdal.status, 0);
    QXIMetadataDatabase db21;
    ASSERT_EQ(headerMetadata(gdal, db21), 0);
    EXPECT_EQ(find(db21, "NITF::FH000::ONAME"), nullptr);  // GDAL leaves it blank
    EXPECT_EQ(find(db21, "NITF::FH000::FTITLE"), nullptr);
    EXPECT_EQ(textOf(db21, "NITF::FH000::SCLAS"), "U");
}

TEST(HeaderMetadata, RepeatedTagKeepsTheLaterBytes) {
    auto opened = openNitf(readBytes(nitfFixture("two_tres")));
    ASSERT_EQ(opened.status, 0);
    QXIMetadataDatabase db;
    ASSERT_EQ(headerMetadata(opened, db), 0);
    // When a tag repeats, the later occurrence's bytes replace the earlier ones, and a different
    // tag between them is still kept.
    EXPECT_EQ(bytesOf(db, "NITF::FH000::TRE_TWOTRE"), "second!");
    EXPECT_EQ(bytesOf(db, "NITF::FH000::TRE_OTHERT"), "mid");
}

TEST(HeaderMetadata, HeaderLongerThanTheFirstLoadIsReadWhole) {
    auto opened = openNitf(readBytes(nitfFixture("big_header")));
    ASSERT_EQ(opened.status, 0);
    // The header length exceeds 45000 bytes, so an extension placed after the 45000-byte PADHDR
    // must still be reached.
    EXPECT_GT(opened.manager->getFileHeader()->getHL(), 45000);
    QXIMetadataDatabase db;
    ASSERT_EQ(headerMetadata(opened, db), 0);
    EXPECT_EQ(bytesOf(db, "NITF::FH000::TRE_FARTRE"), "far away");
    EXPECT_EQ(bytesOf(db, "NITF::FH000::TRE_PADHDR").size(), 45000u);
}

TEST(HeaderMetadata, OverflowedExtensionsComeUnderTheHeader) {
    auto opened = openNitf(readBytes(nitfFixture("overflow")));
    ASSERT_EQ(opened.status, 0);
    // Data segment 1 carries the header's overflowed extensions.
    ASSERT_TRUE(opened.manager->getDataSegment(1)->isOverflow());
    QXIMetadataDatabase db;
    ASSERT_EQ(headerMetadata(opened, db), 0);
    // The same extensions as GDAL lists, with the same bytes.
    std::vector<std::string> ours;
    for (const std::string& name : namesWithPrefix(db, "NITF::FH000::TRE_")) ours.push_back(name);
    // namesWithPrefix returns index order, so the names are sorted before comparison with the
    // fixture's list.
    std::sort(ours.begin(), ours.end());
    const std::vector<std::string> gdal = qxtest::readLines(nitfFixtureFile("overflow", ".tres"));
    EXPECT_EQ(ours, gdal);
    for (const std::string& tag : gdal) {
        EXPECT_EQ(bytesOf(db, "NITF::FH000::TRE_" + tag),
                  fileText(nitfFixtureFile("overflow", "." + tag + ".tre")))
            << tag;
    }
    // Overflowed extensions appear only under the header prefix in the header's metadata, never
    // under DE001.
    EXPECT_TRUE(namesWithPrefix(db, "NITF::DE001::").empty());

    // The segment's own metadata puts them under its prefix.
    QXIMetadataDatabase own;
    // Asked directly, the data segment reports the same extensions under its own DE001 prefix.
    ASSERT_EQ(opened.manager->getDataSegment(1)->addMetadata(own), 0);
    EXPECT_EQ(bytesOf(own, "NITF::DE001::TRE_OFLWA1"), "overflowed one");
}

TEST(HeaderMetadata, OverflowIndexNamingNoSegmentIsSkipped) {
    auto opened = openNitf(readBytes(nitfFixture("overflow_missing")));
    ASSERT_EQ(opened.status, 0);
    // Overflow index 5 names no data segment; the header still adds its metadata and reports only
    // the inline extension.
    EXPECT_EQ(opened.manager->getFileHeader()->getExtendedArea().overflowIndex, 5);
    QXIMetadataDatabase db;
    ASSERT_EQ(headerMetadata(opened, db), 0);
    EXPECT_EQ(namesWithPrefix(db, "NITF::FH000::TRE_"), std::vector<std::string>{"INLINE"});
}

TEST(SegmentMetadata, TextSegmentReportsItsFieldsAndText) {
    auto opened = openNitf(readBytes(nitfFixture("gdal_text")));
    ASSERT_EQ(opened.status, 0);
    QXIMetadataDatabase db;
    ASSERT_EQ(opened.manager->getTextSegment(1)->addMetadata(db), 0);
    // DATA holds the segment's text; TXTDT and TXTITL keep their full fixed widths of 14 and 80
    // characters.
    EXPECT_EQ(textOf(db, "NITF::TE001::DATA"), "hello text");
    EXPECT_EQ(textOf(db, "NITF::TE001::TXTDT").size(), 14u);
    EXPECT_EQ(textOf(db, "NITF::TE001::TXTITL").size(), 80u);
    EXPECT_NE(textOf(db, "NITF::TE001::SCLAS"), "<none>");
}

// --- extension areas in memory --------------------------------------------

struct AreaCase {
    // Name used for the generated test instance.
    const char* label;
    // Raw extension-area bytes: each record is a 6-character tag, a 5-digit length and then that
    // many bytes.
    std::string area;
    // Expected records in walk order, as pairs of tag and bytes.
    std::vector<std::pair<std::string, std::string>> records;  // tag, bytes
};

class ExtensionWalk : public ::testing::TestWithParam<AreaCase> {};

TEST_P(ExtensionWalk, StopsAtTheAreaEnd) {
    const AreaCase& c = GetParam();
    // The area sits between other bytes that must not be read.
    const std::string file = "xxxx" + c.area + "ZZZZZZ00003abc";
    QXIODynamicMemStream* stream = createDynamicMemStream();
    stream->write(file.data(), static_cast<uint32_t>(file.size()));
    // The area is described by its stream, start offset 4 and byte length; it reads only that
    // span.
    Nitf::ExtensionArea area(stream, 4, c.area.size());
    QXIMetadataDatabase db;
    EXPECT_EQ(area.addMetadata(db, "NITF::IM001::"), 0);
    std::vector<std::pair<std::string, std::string>> got;
    for (const std::string& tag : namesWithPrefix(db, "NITF::IM001::TRE_")) {
        got.emplace_back(tag, bytesOf(db, "NITF::IM001::TRE_" + tag));
    }
    EXPECT_EQ(got, c.records);
    // The stream comes from createDynamicMemStream and is deleted here by hand.
    delete stream;
}

// "two": a tag may end in a space and a zero length gives empty bytes. "length_past_area": BBBBBB
// claims 9 bytes but only 3 remain, so it is dropped. "short_tail": 4 leftover bytes are fewer
// than the 11-byte tag and length, so they are dropped. "signed_length": a length with a minus
// sign yields no record. "empty": a zero-length area yields nothing.
INSTANTIATE_TEST_SUITE_P(
    Table, ExtensionWalk,
    ::testing::Values(
        AreaCase{"two", "AAAAAA00002hiBBBBB 00000", {{"AAAAAA", "hi"}, {"BBBBB ", ""}}},
        AreaCase{"length_past_area", "AAAAAA00002hiBBBBBB00009abc", {{"AAAAAA", "hi"}}},
        AreaCase{"short_tail", "AAAAAA00002hiBBBB", {{"AAAAAA", "hi"}}},
        AreaCase{"signed_length", "AAAAAA-0002hi", {}},
        AreaCase{"empty", "", {}}),
    [](const auto& info) { return std::string(info.param.label); });

// --- decoded extensions ------------------------------------------------------

enum class Kind { Int, Real, Text, Reals };

struct DecodedField {
    // Suffix of the record name after "TRE_<tag>_".
    const char* ours;
    // Int, Real and Text are scalars; Reals is a 20-element vector of doubles.
    Kind kind;
};

struct DecoderCase {
    const char* label;
    // Fixture whose ".<tag>.tre" holds the raw bytes and ".<tag>.expect" holds GDAL's decoded
    // fields.
    const char* fixture;
    const char* tag;
    // Decoder run against db after the raw bytes have been added; either a MetadataWriter member
    // or an adapter such as decodeBlocka.
    std::function<QXStatusCode(const Nitf::MetadataWriter&, QXIMetadataDatabase&)> decode;
    std::vector<DecodedField> fields;
    // Field suffixes that must have no record after decoding.
    std::vector<std::string> absent;
};

// GDAL's name of one of our fields, and how to cut its value.
std::string gdalValue(std::map<std::string, std::string>& gdal, const std::string& field) {
    // Our REPLAY_RGEN is compared with GDAL's REPLAY_REGEN. GDAL's SATTRACK is split into
    // characters 0 to 3 for the path and 4 to 7 for the row.
    if (field == "REPLAY_RGEN") return gdal["REPLAY_REGEN"];
    if (field == "SATTRACK_PATH") return gdal["SATTRACK"].substr(0, 4);
    if (field == "SATTRACK_ROW") return gdal["SATTRACK"].substr(4, 4);
    // EXPECT rather than ASSERT because the function returns a value; a missing key is still
    // reported and then compares as empty.
    EXPECT_TRUE(gdal.count(field)) << field;
    return gdal[field];
}

class Decoders : public ::testing::TestWithParam<DecoderCase> {};

TEST_P(Decoders, MatchGdalsFields) {
    const DecoderCase& c = GetParam();
    nitfFixture(c.fixture);
    const std::string raw = fileText(nitfFixtureFile(c.fixture, std::string(".") + c.tag + ".tre"));
    auto gdal = readExpect(nitfFixtureFile(c.fixture, std::string(".") + c.tag + ".expect"));
    ASSERT_FALSE(raw.empty());
    ASSERT_FALSE(gdal.empty());
    QXIMetadataDatabase db;
    const std::string p = "NITF::IM001::";
    // tres, built with true, stores the raw extension as TRE_<tag> bytes in db; writer, built with
    // false, is the one whose decoder then reads those records and adds the decoded fields.
    Nitf::MetadataWriter tres(p, true);
    ASSERT_EQ(tres.addBytes(db, c.tag, reinterpret_cast<const uint8_t*>(raw.data()),
                            static_cast<uint32_t>(raw.size())),
              0);
    Nitf::MetadataWriter writer(p, false);
    ASSERT_EQ(c.decode(writer, db), 0);
    // Decoded fields are named, for example, "NITF::IM001::TRE_STDIDC_MISSION".
    const std::string stem = p + "TRE_" + c.tag + "_";
    for (const DecodedField& f : c.fields) {
        const QXIMetadataRecord* r = find(db, stem + f.ours);
        ASSERT_NE(r, nullptr) << f.ours;
        if (f.kind == Kind::Reals) {
            uint32_t count = 0;
            const auto* values = static_cast<const double*>(r->getVectorData(count));
            // Each RPC coefficient set holds 20 values, matched against GDAL's keys "<name>[0]"
            // through "<name>[19]".
            ASSERT_EQ(count, 20u) << f.ours;
            for (uint32_t i = 0; i < count; ++i) {
                const std::string g = gdal[std::string(f.ours) + "[" + std::to_string(i) + "]"];
                EXPECT_DOUBLE_EQ(values[i], std::stod(g)) << f.ours << i;
            }
            continue;
        }
        const std::string g = gdalValue(gdal, f.ours);
        switch (f.kind) {
            case Kind::Int:
                ASSERT_EQ(r->getDataType(), QXI_METADATA_DATATYPE_SINT32) << f.ours;
                // A blank GDAL value is expected to decode as 0.
                EXPECT_EQ(*static_cast<const int32_t*>(r->getScalarData()),
                          trim(g).empty() ? 0 : std::stoi(g))
                    << f.ours;
                break;
            case Kind::Real:
                ASSERT_EQ(r->getDataType(), QXI_METADATA_DATATYPE_FLOAT64) << f.ours;
                EXPECT_DOUBLE_EQ(*static_cast<const double*>(r->getScalarData()),
                                 trim(g).empty() ? 0.0 : std::stod(g))
                    << f.ours;
                break;
            default:
                // Text fields are compared trimmed, since padding can differ.
                EXPECT_EQ(trim(textOf(db, stem + f.ours)), trim(g)) << f.ours;
        }
    }
    for (const std::string& name : c.absent) EXPECT_EQ(find(db, stem + name), nullptr) << name;
}

// Adapts addBLOCKA, which also returns the four corner strings, to the decode signature and checks
// two of those strings.
QXStatusCode decodeBlocka(const Nitf::MetadataWriter& w, QXIMetadataDatabase& db) {
    std::string frlc, lrlc, lrfc, frfc;
    QXStatusCode status = w.addBLOCKA(db, frlc, lrlc, lrfc, frfc);
    EXPECT_EQ(frlc, "N322959.80W1172400.19");
    EXPECT_EQ(lrfc, "N322959.00W1172401.19");
    return status;
}

// STDIDC lists REPLAY_REGEN as absent so that only our REPLAY_RGEN spelling exists. J2KLRA with
// ORIG 0 must lack the three _I fields, while ORIG 1 must have them.
INSTANTIATE_TEST_SUITE_P(
    Table, Decoders,
    ::testing::Values(
        DecoderCase{"stdidc", "tre_stdidc", "STDIDC", &Nitf::MetadataWriter::addSTDIDC,
                    {{"ACQUISITION_DATE", Kind::Text}, {"MISSION", Kind::Text}, {"PASS", Kind::Text},
                     {"OP_NUM", Kind::Int}, {"START_SEGMENT", Kind::Text}, {"REPRO_NUM", Kind::Int},
                     {"REPLAY_RGEN", Kind::Text}, {"START_COLUMN", Kind::Int},
                     {"START_ROW", Kind::Int}, {"END_SEGMENT", Kind::Text},
                     {"END_COLUMN", Kind::Int}, {"END_ROW", Kind::Int}, {"COUNTRY", Kind::Text},
                     {"WAC", Kind::Int}, {"LOCATION", Kind::Text}},
                    {"REPLAY_REGEN"}},
        DecoderCase{"use00a", "tre_use00a", "USE00A", &Nitf::MetadataWriter::addUSE00A,
                    {{"ANGLE_TO_NORTH", Kind::Int}, {"MEAN_GSD", Kind::Real},
                     {"DYNAMIC_RANGE", Kind::Int}, {"OBL_ANG", Kind::Real}, {"ROLL_ANG", Kind::Real},
                     {"N_REF", Kind::Int}, {"REV_NUM", Kind::Int}, {"N_SEG", Kind::Int},
                     {"MAX_LP_SEG", Kind::Int}, {"SUN_EL", Kind::Real}, {"SUN_AZ", Kind::Real}},
                    {}},
        DecoderCase{"piaimc", "tre_piaimc", "PIAIMC", &Nitf::MetadataWriter::addPIAIMC,
                    {{"CLOUDCVR", Kind::Int}, {"SRP", Kind::Text}, {"SENSMODE", Kind::Text},
                     {"SENSNAME", Kind::Text}, {"SOURCE", Kind::Text}, {"COMGEN", Kind::Int},
                     {"SUBQUAL", Kind::Text}, {"PIAMSNNUM", Kind::Text}, {"CAMSPECS", Kind::Text},
                     {"PROJID", Kind::Text}, {"GENERATION", Kind::Int}, {"ESD", Kind::Text},
                     {"OTHERCOND", Kind::Text}, {"MEANGSD", Kind::Real}, {"IDATUM", Kind::Text},
                     {"IELLIP", Kind::Text}, {"PREPROC", Kind::Text}, {"IPROJ", Kind::Text},
                     {"SATTRACK_PATH", Kind::Int}, {"SATTRACK_ROW", Kind::Int}},
                    {}},
        DecoderCase{"rpc00b", "tre_rpc", "RPC00B", &Nitf::MetadataWriter::addRPC00,
                    {{"SUCCESS", Kind::Int}, {"ERR_BIAS", Kind::Real}, {"ERR_RAND", Kind::Real},
                     {"LINE_OFF", Kind::Int}, {"SAMP_OFF", Kind::Int}, {"LAT_OFF", Kind::Real},
                     {"LONG_OFF", Kind::Real}, {"HEIGHT_OFF", Kind::Int},
                     {"LINE_SCALE", Kind::Int}, {"SAMP_SCALE", Kind::Int},
                     {"LAT_SCALE", Kind::Real}, {"LONG_SCALE", Kind::Real},
                     {"HEIGHT_SCALE", Kind::Int}, {"LINE_NUM_COEFF", Kind::Reals},
                     {"LINE_DEN_COEFF", Kind::Reals}, {"SAMP_NUM_COEFF", Kind::Reals},
                     {"SAMP_DEN_COEFF", Kind::Reals}},
                    {}},
        DecoderCase{"j2klra_orig0", "tre_j2klra", "J2KLRA", &Nitf::MetadataWriter::addJ2KLRA,
                    {{"ORIG", Kind::Int}, {"NLEVELS_O", Kind::Int}, {"NBANDS_O", Kind::Int},
                     {"NLAYERS_O", Kind::Int}},
                    {"NLEVELS_I", "NBANDS_I", "NLAYERS_I"}},
        DecoderCase{"j2klra_orig1", "tre_j2klra_orig1", "J2KLRA", &Nitf::MetadataWriter::addJ2KLRA,
                    {{"ORIG", Kind::Int}, {"NLEVELS_O", Kind::Int}, {"NBANDS_O", Kind::Int},
                     {"NLAYERS_O", Kind::Int}, {"NLEVELS_I", Kind::Int}, {"NBANDS_I", Kind::Int},
                     {"NLAYERS_I", Kind::Int}},
                    {}},
        DecoderCase{"blocka", "tre_blocka", "BLOCKA", &decodeBlocka,
                    {{"BLOCK_INSTANCE", Kind::Int}, {"N_GRAY", Kind::Int}, {"L_LINES", Kind::Int},
                     {"LAYOVER_ANGLE", Kind::Text}, {"SHADOW_ANGLE", Kind::Text},
                     {"FRLC_LOC", Kind::Text}, {"LRLC_LOC", Kind::Text}, {"LRFC_LOC", Kind::Text},
                     {"FRFC_LOC", Kind::Text}},
                    {}}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(DecodersEdges, ShortAbsentAndPreferredExtensions) {
    QXIMetadataDatabase db;
    const std::string p = "NITF::IM001::";
    Nitf::MetadataWriter tres(p, true), w(p, false);
    // Absent: nothing added, no failure.
    std::string a, b, c, d;
    // With no extension bytes in db, each decoder returns 0 and adds no record.
    EXPECT_EQ(w.addSTDIDC(db), 0);
    EXPECT_EQ(w.addRPC00(db), 0);
    EXPECT_EQ(w.addBLOCKA(db, a, b, c, d), 0);
    EXPECT_EQ(db.getRecordCount(), 0u);

    // Shorter than its layout: what is there decodes, the rest reads blank.
    const std::string shortStdidc = "20200102030405MISSIO";
    ASSERT_EQ(tres.addBytes(db, "STDIDC", reinterpret_cast<const uint8_t*>(shortStdidc.data()),
                            static_cast<uint32_t>(shortStdidc.size())),
              0);
    EXPECT_EQ(w.addSTDIDC(db), 0);
    EXPECT_EQ(textOf(db, p + "TRE_STDIDC_ACQUISITION_DATE"), "20200102030405");
    EXPECT_EQ(textOf(db, p + "TRE_STDIDC_MISSION"), "MISSIO        ");
    const QXIMetadataRecord* opNum = find(db, p + "TRE_STDIDC_OP_NUM");
    ASSERT_NE(opNum, nullptr);
    EXPECT_EQ(*static_cast<const int32_t*>(opNum->getScalarData()), 0);

    // A layer count far beyond the record walks no further than the record.
    const std::string j2klra = "1059999999999";
    ASSERT_EQ(tres.addBytes(db, "J2KLRA", reinterpret_cast<const uint8_t*>(j2klra.data()),
                            static_cast<uint32_t>(j2klra.size())),
              0);
    EXPECT_EQ(w.addJ2KLRA(db), 0);
    EXPECT_NE(find(db, p + "TRE_J2KLRA_NLEVELS_I"), nullptr);

    // RPC00A wins over RPC00B.
    const std::string rpcA = "1", rpcB = "0";
    // RPC00B is stored before RPC00A, yet addRPC00 decodes only RPC00A, whose "1" gives SUCCESS 1,
    // and adds no RPC00B fields.
    ASSERT_EQ(tres.addBytes(db, "RPC00B", reinterpret_cast<const uint8_t*>(rpcB.data()), 1), 0);
    ASSERT_EQ(tres.addBytes(db, "RPC00A", reinterpret_cast<const uint8_t*>(rpcA.data()), 1), 0);
    EXPECT_EQ(w.addRPC00(db), 0);
    const QXIMetadataRecord* success = find(db, p + "TRE_RPC00A_SUCCESS");
    ASSERT_NE(success, nullptr);
    EXPECT_EQ(*static_cast<const int32_t*>(success->getScalarData()), 1);
    EXPECT_TRUE(namesWithPrefix(db, p + "TRE_RPC00B_").empty());
}

}  // namespace
