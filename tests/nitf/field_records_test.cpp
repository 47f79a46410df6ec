// Field reader, security block, identification records and metadata writer
// of the NITF reader, over small byte runs in memory.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "framework/QXIMetadataDatabase.h"
#include "framework/QXIODynamicMemStream.h"
#include "framework/QXIOStreamUtils.h"
#include "nitf/NitfFieldReader.h"
#include "nitf/NitfIdentification.h"
#include "nitf/NitfMetadataWriter.h"
#include "nitf/NitfSecurity.h"

namespace {

using Nitf::FieldReader;

// Selects which reader call a row exercises. SkipThenInt first moves the cursor past all data, so
// the field lies wholly beyond it.
enum class Op { Int, Real, Int64, Count, String, SkipThenInt };

struct FieldCase {
    const char* label;
    std::string bytes;
    Op op;
    uint32_t width;
    double value;       // expected number (Int/Real/Int64/Count)
    std::string text;   // expected text (String)
    // The expected cursor after the read, which advances by the full width whether the field was
    // blank, short or past the end.
    uint64_t cursor;
    bool overran;
    // Only Count rows compare a returned status; other reads return nothing that is checked.
    QXStatusCode status;  // Count only
};

// The targets are seeded with this value, so a read that leaves its target alone is visible in the
// table.
constexpr double kUnchanged = -99;

class FieldReads : public ::testing::TestWithParam<FieldCase> {};

TEST_P(FieldReads, ReadsInsideItsWidth) {
    const FieldCase& c = GetParam();
    FieldReader in(reinterpret_cast<const uint8_t*>(c.bytes.data()), c.bytes.size());
    // The whole run is loaded at offset 0 before any field is read.
    ASSERT_EQ(in.load(0, c.bytes.size()), 0);
    double got = kUnchanged;
    switch (c.op) {
        case Op::Int: {
            int32_t v = static_cast<int32_t>(kUnchanged);
            in.readInt(v, c.width);
            got = v;
            break;
        }
        case Op::SkipThenInt: {
            int32_t v = static_cast<int32_t>(kUnchanged);
            in.skip(c.bytes.size());
            in.readInt(v, c.width);
            got = v;
            break;
        }
        case Op::Real: {
            double v = kUnchanged;
            in.readReal(v, c.width);
            got = v;
            break;
        }
        case Op::Int64: {
            int64_t v = static_cast<int64_t>(kUnchanged);
            in.readInt64(v, c.width);
            got = static_cast<double>(v);
            break;
        }
        case Op::Count: {
            int64_t v = static_cast<int64_t>(kUnchanged);
            EXPECT_EQ(in.readCount(v, c.width), c.status);
            got = static_cast<double>(v);
            break;
        }
        case Op::String:
            EXPECT_EQ(in.readString(c.width), c.text);
            break;
    }
    // String rows are checked through the returned text instead of a number.
    if (c.op != Op::String) EXPECT_DOUBLE_EQ(got, c.value);
    EXPECT_EQ(in.getCursor(), c.cursor);
    EXPECT_EQ(in.overran(), c.overran);
}

// Blank Int and Real fields leave the target unchanged, while blank Int64 and Count fields give 0.
// A field is read only within its width: " 1234" at width 3 gives 12, and "  1.5" at width 3 gives
// 1. Count refuses a sign, an inner blank and a run past the end, returning 0. A string past the
// end is padded with spaces.
INSTANTIATE_TEST_SUITE_P(
    Table, FieldReads,
    ::testing::Values(
        FieldCase{"zero_led", "007", Op::Int, 3, 7, "", 3, false, 0},
        FieldCase{"all_blank", "   ", Op::Int, 3, kUnchanged, "", 3, false, 0},
        FieldCase{"blank_led_no_borrow", " 1234", Op::Int, 3, 12, "", 3, false, 0},
        FieldCase{"blanks_then_next_field", "  5", Op::Int, 2, kUnchanged, "", 2, false, 0},
        FieldCase{"signed_int", "-12", Op::Int, 3, -12, "", 3, false, 0},
        FieldCase{"at_end", "12", Op::Int, 2, 12, "", 2, false, 0},
        FieldCase{"past_end", "12", Op::Int, 3, 12, "", 3, true, 0},
        FieldCase{"wholly_past_end", "12", Op::SkipThenInt, 2, kUnchanged, "", 4, true, 0},
        FieldCase{"real_plus", "+32.5000", Op::Real, 8, 32.5, "", 8, false, 0},
        FieldCase{"real_minus_blank", " -2.25", Op::Real, 6, -2.25, "", 6, false, 0},
        FieldCase{"real_no_borrow", "  1.5", Op::Real, 3, 1, "", 3, false, 0},
        FieldCase{"real_blank", "     ", Op::Real, 5, kUnchanged, "", 5, false, 0},
        FieldCase{"int64_blank", "   ", Op::Int64, 3, 0, "", 3, false, 0},
        FieldCase{"int64_long", "009999999999", Op::Int64, 12, 9999999999.0, "", 12, false, 0},
        FieldCase{"count_digits", "007", Op::Count, 3, 7, "", 3, false, 0},
        FieldCase{"count_blank_led", " 42", Op::Count, 3, 42, "", 3, false, 0},
        FieldCase{"count_blank", "   ", Op::Count, 3, 0, "", 3, false, 0},
        FieldCase{"count_minus", "-12", Op::Count, 3, 0, "", 3, false, qxs::kNitfNotValid},
        FieldCase{"count_plus", "+12", Op::Count, 3, 0, "", 3, false, qxs::kNitfNotValid},
        FieldCase{"count_stray", "1 2", Op::Count, 3, 0, "", 3, false, qxs::kNitfNotValid},
        FieldCase{"count_past_end", "12", Op::Count, 3, 0, "", 3, true, qxs::kNitfNotValid},
        FieldCase{"string_exact", "ABC", Op::String, 3, 0, "ABC", 3, false, 0},
        FieldCase{"string_past_end", "AB", Op::String, 4, 0, "AB  ", 4, true, 0}),
    [](const auto& info) { return std::string(info.param.label); });

// readPaddedString returns the field plus one trailing zero byte, and zero bytes inside the field
// are kept.
TEST(FieldReader, PaddedStringKeepsZeroBytes) {
    const uint8_t bytes[] = {0x00, 0xFF, 0x00, 'x'};
    FieldReader in(bytes, sizeof bytes);
    ASSERT_EQ(in.load(0, 3), 0);
    EXPECT_EQ(in.readPaddedString(3), (std::vector<uint8_t>{0x00, 0xFF, 0x00, 0x00}));
    EXPECT_EQ(in.getCursor(), 3u);
    // The fourth byte was not loaded: a run past the load reads zeros.
    EXPECT_EQ(in.readPaddedString(1), (std::vector<uint8_t>{0x00, 0x00}));
    // Reading beyond the loaded run sets the overrun flag while still returning zeros.
    EXPECT_TRUE(in.overran());
}

// A missed literal leaves the cursor where it was, even when the miss comes from reaching past the
// run, which also sets the overrun flag. Later matches still work from the unchanged cursor.
TEST(FieldReader, MatchLiteralMissesLeaveTheCursor) {
    const std::string bytes = "1IM";
    FieldReader in(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    ASSERT_EQ(in.load(0, bytes.size()), 0);
    EXPECT_FALSE(in.matchLiteral("0"));
    EXPECT_EQ(in.getCursor(), 0u);
    EXPECT_TRUE(in.matchLiteral("1"));
    EXPECT_FALSE(in.matchLiteral("IMX"));  // reaches past the run
    EXPECT_EQ(in.getCursor(), 1u);
    EXPECT_TRUE(in.overran());
    EXPECT_TRUE(in.matchLiteral("IM"));
    EXPECT_EQ(in.getCursor(), 3u);
}

// A memory load must fit inside the block: 2 + 3 exceeds 4, and UINT64_MAX + 2 overflows. Both are
// refused, while an empty load at the very end is accepted.
TEST(FieldReader, LoadOutsideTheMemoryBlockIsRefused) {
    const uint8_t bytes[4] = {};
    FieldReader in(bytes, sizeof bytes);
    EXPECT_EQ(in.load(2, 3), qxs::kNitfNotValid);
    EXPECT_EQ(in.load(UINT64_MAX, 2), qxs::kNitfNotValid);
    EXPECT_EQ(in.load(4, 0), 0);
}

// A stream that is closed is opened for the load and closed again afterwards. getFilePosition adds
// the cursor to the load offset: 4 after the load, 7 after three bytes.
TEST(FieldReader, StreamLoadOpensAClosedStreamAndClosesItAgain) {
    std::unique_ptr<QXIODynamicMemStream> stream(createDynamicMemStream());
    const std::string bytes = "0123456789";
    stream->write(bytes.data(), static_cast<uint32_t>(bytes.size()));
    ASSERT_EQ(stream->close(), 0);
    FieldReader in(stream.get());
    ASSERT_EQ(in.load(4, 3), 0);
    EXPECT_FALSE(stream->isOpen());
    EXPECT_EQ(in.getFilePosition(), 4u);
    EXPECT_EQ(in.readString(3), "456");
    EXPECT_EQ(in.getFilePosition(), 7u);
    // A run past the end of the data is a short read.
    EXPECT_EQ(in.load(8, 3), qxs::kNitfReadError);
    // An open stream stays open.
    ASSERT_EQ(stream->open(), 0);
    ASSERT_EQ(in.load(0, 2), 0);
    EXPECT_TRUE(stream->isOpen());
}

// --- security blocks -------------------------------------------------------

std::string sec20(bool event) {
    // A 2.0 block is one classification letter and 160 characters, then six characters. Blank ones
    // end the block at 167 bytes; with the 999998 marker the reader takes 40 more, which the table
    // expects as 207 consumed.
    std::string s = "U" + std::string(160, 'c');
    s += event ? "999998" + std::string(40, 'e') : std::string(6, ' ');
    return s;
}

std::string sec21(const std::string& scode) {
    // A 2.1 block: classification, two blanks, the code padded to 11, then blanks up to 167 bytes.
    std::string s = "S" + std::string(2, ' ') + scode + std::string(11 - scode.size(), ' ');
    return s + std::string(167 - s.size(), ' ');
}

const QXIMetadataRecord* record(const QXIMetadataDatabase& db, const std::string& name) {
    // Starts as null, so a name the database lacks comes back as null.
    const QXIMetadataRecord* r = nullptr;
    db.getRecordByName(name.c_str(), r);
    return r;
}

std::string text(const QXIMetadataDatabase& db, const std::string& name) {
    const QXIMetadataRecord* r = record(db, name);
    if (!r || r->getDataType() != QXI_METADATA_DATATYPE_ASCII) return "<none>";
    // An ASCII record's scalar data holds a pointer to its C string.
    return *static_cast<const char* const*>(r->getScalarData());
}

struct SecurityCase {
    const char* label;
    Nitf::Version version;
    std::string bytes;
    uint64_t consumed;
    std::vector<std::pair<std::string, std::string>> records;  // "<none>" = absent
};

class SecurityBlocks : public ::testing::TestWithParam<SecurityCase> {};

TEST_P(SecurityBlocks, ReadAndReport) {
    const SecurityCase& c = GetParam();
    // A following field is appended so the test can show that the block stops where it should and
    // does not read into the next field.
    const std::string bytes = c.bytes + "0";  // the field after the block
    FieldReader in(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    ASSERT_EQ(in.load(0, bytes.size()), 0);
    Nitf::SecurityBlock block(in, c.version, "NITF::FH000::");
    EXPECT_EQ(in.getCursor(), c.consumed);
    QXIMetadataDatabase db;
    ASSERT_EQ(block.addMetadata(db), 0);
    for (const auto& [name, value] : c.records) EXPECT_EQ(text(db, name), value) << name;
}

// A 2.0 block is reported whole as SECURITY, with no separate fields. A 2.1 block reports its
// fields separately, with no SECURITY record, omits a blank SCODE and keeps a set SCODE with its
// padding.
INSTANTIATE_TEST_SUITE_P(
    Table, SecurityBlocks,
    ::testing::Values(
        SecurityCase{"v20_short", Nitf::VERSION_2_0, sec20(false), 167,
                     {{"NITF::FH000::SECURITY", sec20(false)}, {"NITF::FH000::SCLAS", "<none>"}}},
        SecurityCase{"v20_event", Nitf::VERSION_2_0, sec20(true), 207,
                     {{"NITF::FH000::SECURITY", sec20(true)}}},
        SecurityCase{"v21_blank_scode", Nitf::VERSION_2_1, sec21(""), 167,
                     {{"NITF::FH000::SCLAS", "S"}, {"NITF::FH000::SCODE", "<none>"},
                      {"NITF::FH000::SECURITY", "<none>"}}},
        SecurityCase{"v21_scode", Nitf::VERSION_2_1, sec21("CODEWORD"), 167,
                     {{"NITF::FH000::SCLAS", "S"}, {"NITF::FH000::SCODE", "CODEWORD   "}}}),
    [](const auto& info) { return std::string(info.param.label); });

// Fields start as "U" and blanks. A value must match the field's exact width, so "short" is
// refused and SCODE stays blank; a 168-byte 2.0 block is refused and none is held.
TEST(SecurityFields, DefaultsAndExactWidths) {
    Nitf::SecurityFields f;
    EXPECT_EQ(f.get(Nitf::SecurityFields::SCLAS), "U");
    EXPECT_EQ(f.get(Nitf::SecurityFields::SCLTX), std::string(43, ' '));
    EXPECT_EQ(f.set(Nitf::SecurityFields::SCODE, "short"), qxs::kNitfBadString);
    EXPECT_EQ(f.get(Nitf::SecurityFields::SCODE), std::string(11, ' '));
    EXPECT_EQ(f.setBlock200(std::string(168, 'x').c_str()), qxs::kNitfBadString);
    EXPECT_FALSE(f.hasBlock200());
}

// --- identification records ------------------------------------------------

TEST(Identification, DefaultsSurviveValuesOfAnotherLength) {
    // The text is cut at the zero byte, so its length no longer matches and the setter refuses it,
    // keeping the default. ONAME accepts lengths 24 and 27 but refuses 25.
    Nitf::FileIdentification file;
    EXPECT_EQ(file.getOSTAID(), "Quillstone");
    EXPECT_EQ(file.getFDT(), "20040930121020");
    // A field holding a zero byte reads as a shorter text and is refused.
    const char withNul[] = "AB\0DEFGHIJ";
    EXPECT_EQ(file.setOSTAID(withNul), qxs::kNitfBadString);
    EXPECT_EQ(file.getOSTAID(), "Quillstone");
    EXPECT_EQ(file.setONAME(std::string(24, 'o').c_str()), 0);
    EXPECT_EQ(file.setONAME(std::string(27, 'p').c_str()), 0);
    EXPECT_EQ(file.setONAME(std::string(25, 'q').c_str()), qxs::kNitfBadString);
    EXPECT_EQ(file.getONAME(), std::string(27, 'p'));

    Nitf::ImageIdentification image;
    EXPECT_EQ(image.getIID1(), "0000000000");
    EXPECT_EQ(image.getIDATIM(), "20040930121019");
    EXPECT_EQ(image.getNICOM(), 0);
    // Index 9 is refused and index 8 accepted. The 80-character comment reads back whole.
    EXPECT_EQ(image.setICOM(9, std::string(80, 'c').c_str()), qxs::kNitfBadString);
    EXPECT_EQ(image.setICOM(8, std::string(80, 'c').c_str()), 0);
    EXPECT_EQ(image.getICOM(8), std::string(80, 'c'));

    Nitf::TextIdentification textId;
    EXPECT_EQ(textId.getTXTDT(), "20040930121019");
    EXPECT_EQ(textId.getTEXTID(), std::string(7, ' '));
}

// --- metadata writer -----------------------------------------------------------

TEST(MetadataWriter, ReplacesAndSkipsBlanks) {
    // Adding the same name twice replaces the record instead of adding a second one. Blank or
    // empty values given to addStringIfNotBlank add nothing.
    QXIMetadataDatabase db;
    Nitf::MetadataWriter w("NITF::IM001::", false);
    ASSERT_EQ(w.addString(db, "IID1", "first"), 0);
    ASSERT_EQ(w.addString(db, "IID1", "second"), 0);
    EXPECT_EQ(db.getRecordCount(), 1u);
    EXPECT_EQ(text(db, "NITF::IM001::IID1"), "second");
    EXPECT_EQ(w.addStringIfNotBlank(db, "TGTID", "     "), 0);
    EXPECT_EQ(w.addStringIfNotBlank(db, "IID2", ""), 0);
    EXPECT_EQ(db.getRecordCount(), 1u);

    // The TRE flag appends "TRE_" to the prefix. A zero-length byte record is still stored and
    // reports a count of 0, and the plain writer finds it by the name relative to its own prefix;
    // a missing name gives kTagNotFound.
    Nitf::MetadataWriter tre("NITF::IM001::", true);
    EXPECT_EQ(tre.getPrefix(), "NITF::IM001::TRE_");
    ASSERT_EQ(tre.addBytes(db, "EMPTY ", nullptr, 0), 0);
    const void* data = nullptr;
    uint32_t count = 99;
    EXPECT_EQ(w.findRecordData("TRE_EMPTY ", db, data, count), 0);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(w.findRecordData("TRE_NOPE", db, data, count), qxs::kTagNotFound);
}

}  // namespace
