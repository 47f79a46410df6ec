// Tests of the metadata database and its records: order, replacement, merge,
// exact name comparison, and round trips of every value type and shape.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "framework/QXIMetadataDatabase.h"
#include "framework/QXIMetadataRecord.h"
#include "framework/QXIMetadataTag.h"
#include "framework/QXStatusCode.h"

namespace {

QXIMetadataRecord u32Scalar(const char* name, uint32_t v)
{
    return QXIMetadataRecord(name, QXI_METADATA_DATATYPE_UINT32, &v);
}

std::vector<std::string> namesOf(const QXIMetadataDatabase& db)
{
    std::vector<std::string> names;
    for (uint32_t i = 0; i < db.getRecordCount(); ++i) {
        const QXIMetadataRecord* r = nullptr;
        EXPECT_EQ(db.getRecordByIndex(i, r), 0);
        names.push_back(r ? r->getTagName() : "<null>");
    }
    return names;
}

uint32_t u32Of(const QXIMetadataDatabase& db, const char* name)
{
    const QXIMetadataRecord* r = nullptr;
    EXPECT_EQ(db.getRecordByName(name, r), 0);
    uint32_t v = 0;
    if (r)
        std::memcpy(&v, r->getScalarData(), 4);
    return v;
}

using Names = std::vector<std::string>;

}  // namespace

// ---------------------------------------------------------------------------
// Records: every value type and shape round-trips.

struct TypeCase {
    QXIMetadataDataType type;
    size_t elementSize;
    std::vector<uint8_t> bytes;  // three elements' worth
};

class RecordTypeTest : public ::testing::TestWithParam<TypeCase> {};

TEST_P(RecordTypeTest, ScalarVectorAndArrayRoundTrip)
{
    const TypeCase& c = GetParam();
    ASSERT_EQ(c.bytes.size(), 3 * c.elementSize);

    const QXIMetadataRecord scalar("S", c.type, c.bytes.data());
    EXPECT_EQ(scalar.getDataType(), c.type);
    EXPECT_EQ(scalar.getDataSize(), c.elementSize);
    ASSERT_NE(scalar.getScalarData(), nullptr);
    EXPECT_EQ(std::memcmp(scalar.getScalarData(), c.bytes.data(), c.elementSize), 0);

    const QXIMetadataRecord vec("V", c.type, c.bytes.data(), uint32_t{3});
    uint32_t count = 0;
    const void* v = vec.getVectorData(count);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(count, 3u);
    EXPECT_EQ(vec.getDataSize(), 3 * c.elementSize);
    EXPECT_EQ(std::memcmp(v, c.bytes.data(), c.bytes.size()), 0);
    EXPECT_EQ(vec.getScalarData(), nullptr);

    // A 3 x 1 array is neither scalar nor vector but keeps its values.
    const uint32_t dims[] = {3, 1};
    const QXIMetadataRecord arr("A", c.type, c.bytes.data(), 2, dims);
    EXPECT_FALSE(arr.isScalar());
    EXPECT_FALSE(arr.isVector());
    EXPECT_EQ(arr.getVectorData(count), nullptr);
    uint32_t nd = 0;
    const uint32_t* d = nullptr;
    const void* a = arr.getArrayData(nd, d);
    ASSERT_EQ(nd, 2u);
    EXPECT_EQ(d[0], 3u);
    EXPECT_EQ(d[1], 1u);
    EXPECT_EQ(std::memcmp(a, c.bytes.data(), c.bytes.size()), 0);

    // Copies are deep and equal.
    const QXIMetadataRecord copy(arr);
    EXPECT_STREQ(copy.getTagName(), "A");
    const void* ca = copy.getArrayData(nd, d);
    EXPECT_NE(ca, a);
    EXPECT_EQ(std::memcmp(ca, c.bytes.data(), c.bytes.size()), 0);
}

INSTANTIATE_TEST_SUITE_P(
    AllNumericTypes, RecordTypeTest,
    ::testing::Values(TypeCase{QXI_METADATA_DATATYPE_UINT8, 1, {0, 128, 255}},
                      TypeCase{QXI_METADATA_DATATYPE_SINT8, 1, {0x80, 0x7F, 0xFF}},
                      TypeCase{QXI_METADATA_DATATYPE_UINT16, 2, {1, 2, 3, 4, 0xFF, 0xFF}},
                      TypeCase{QXI_METADATA_DATATYPE_SINT16, 2, {0, 0x80, 0xFF, 0x7F, 9, 9}},
                      TypeCase{QXI_METADATA_DATATYPE_UINT32, 4, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}},
                      TypeCase{QXI_METADATA_DATATYPE_SINT32, 4, {0, 0, 0, 0x80, 1, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF}},
                      TypeCase{QXI_METADATA_DATATYPE_FLOAT32, 4, {0, 0, 0x80, 0x3F, 0, 0, 0, 0xC0, 0, 0, 0xC0, 0x7F}},
                      TypeCase{QXI_METADATA_DATATYPE_FLOAT64, 8,
                               {0, 0, 0, 0, 0, 0, 0xF0, 0x3F, 1, 2, 3, 4, 5, 6, 7, 8,
                                0, 0, 0, 0, 0, 0, 0xF8, 0x7F}}));

TEST(MetadataRecord, AsciiVectorOwnsCopiesOfItsTexts)
{
    char a[] = "alpha", b[] = "", c[] = "gamma";
    const char* texts[] = {a, b, c};
    const QXIMetadataRecord r("T", QXI_METADATA_DATATYPE_ASCII, texts, uint32_t{3});
    a[0] = 'X';
    c[0] = 'Y';
    uint32_t count = 0;
    const auto* v = static_cast<const char* const*>(r.getVectorData(count));
    ASSERT_EQ(count, 3u);
    EXPECT_EQ(r.getDataSize(), 3 * sizeof(char*));
    EXPECT_STREQ(v[0], "alpha");
    EXPECT_STREQ(v[1], "");
    EXPECT_STREQ(v[2], "gamma");
    EXPECT_NE(v[0], a);

    const QXIMetadataRecord copy(r);
    const auto* cv = static_cast<const char* const*>(copy.getVectorData(count));
    EXPECT_STREQ(cv[2], "gamma");
    EXPECT_NE(cv[2], v[2]);
}

TEST(MetadataRecord, ZeroDimensionsMakeAScalar)
{
    const uint16_t v = 7;
    const QXIMetadataRecord r("Z", QXI_METADATA_DATATYPE_UINT16, &v, 0, nullptr);
    EXPECT_TRUE(r.isScalar());
    EXPECT_TRUE(r.isVector());
    uint32_t nd = 0;
    const uint32_t* d = nullptr;
    r.getArrayData(nd, d);
    ASSERT_EQ(nd, 1u);
    EXPECT_EQ(d[0], 1u);
    EXPECT_EQ(*static_cast<const uint16_t*>(r.getScalarData()), 7);
}

TEST(MetadataRecord, OneByOneIsNeitherScalarNorVector)
{
    const uint8_t v = 1;
    const uint32_t dims[] = {1, 1};
    const QXIMetadataRecord r("M", QXI_METADATA_DATATYPE_UINT8, &v, 2, dims);
    uint32_t count = 99;
    EXPECT_EQ(r.getScalarData(), nullptr);
    EXPECT_EQ(r.getVectorData(count), nullptr);
    EXPECT_EQ(count, 99u);
    uint32_t nd = 0;
    const uint32_t* d = nullptr;
    EXPECT_NE(r.getArrayData(nd, d), nullptr);
    EXPECT_EQ(nd, 2u);
}

TEST(MetadataRecord, SampleFloatCodesAreNotMetadataTypes)
{
    // 7 and 8 are the float sample codes; as metadata types they hold nothing.
    const double v = 1.0;
    for (int32_t code : {0, 7, 8, 12, -1}) {
        const QXIMetadataRecord r("X", static_cast<QXIMetadataDataType>(code), &v, uint32_t{4});
        EXPECT_EQ(r.getDataSize(), 0u) << code;
    }
    EXPECT_EQ(metadataElementSize(QXI_METADATA_DATATYPE_FLOAT32), 4u);
    EXPECT_EQ(metadataElementSize(QXI_METADATA_DATATYPE_FLOAT64), 8u);
    EXPECT_EQ(metadataTypeToDataType(QXI_METADATA_DATATYPE_FLOAT32), 7);
    EXPECT_EQ(metadataTypeToDataType(QXI_METADATA_DATATYPE_FLOAT64), 8);
    EXPECT_EQ(metadataTypeToDataType(QXI_METADATA_DATATYPE_SINT32), 6);
    EXPECT_EQ(metadataTypeToDataType(static_cast<QXIMetadataDataType>(7)), 0);
    EXPECT_EQ(metadataTypeToDataType(QXI_METADATA_DATATYPE_ASCII), 0);
}

TEST(MetadataRecord, OversizedShapesAreRefusedBeforeAllocation)
{
    struct Case {
        QXIMetadataDataType type;
        std::vector<uint32_t> dims;
        bool fits;
    };
    const uint32_t max = std::numeric_limits<uint32_t>::max();
    const Case cases[] = {
        {QXI_METADATA_DATATYPE_UINT8, {65536, 65536}, false},        // 2^32 bytes
        {QXI_METADATA_DATATYPE_FLOAT64, {1u << 29}, false},          // 2^32 bytes
        {QXI_METADATA_DATATYPE_UINT16, {max, max, max, max}, false}, // wraps 64 bits
        {QXI_METADATA_DATATYPE_ASCII, {1u << 29}, false},
        {QXI_METADATA_DATATYPE_UINT8, {max, max, 0}, true},          // zero elements
        {static_cast<QXIMetadataDataType>(8), {max, max, max}, true}, // no value bytes
    };
    for (const Case& c : cases) {
        try {
            const QXIMetadataRecord r("big", c.type, nullptr,
                                      static_cast<uint32_t>(c.dims.size()), c.dims.data());
            EXPECT_TRUE(c.fits);
            EXPECT_EQ(r.getDataSize(), 0u);
        } catch (const QXUtilException& e) {
            EXPECT_FALSE(c.fits);
            EXPECT_EQ(e.code, qxs::kIntegerOverflow);
        }
    }
}

TEST(MetadataRecord, ConstructedByTagNumber)
{
    const double v = 2.5;
    const QXIMetadataRecord r(QXI_TAG_IMAGE_X_RESOLUTION, QXI_METADATA_DATATYPE_FLOAT64, &v);
    EXPECT_STREQ(r.getTagName(), "IMAGE::X_RESOLUTION");
    EXPECT_THROW(QXIMetadataRecord(static_cast<QXIMetadataTag>(136), QXI_METADATA_DATATYPE_FLOAT64, &v),
                 QXUtilException);
}

TEST(MetadataTagTable, NamesByNumber)
{
    EXPECT_STREQ(getMetadataTagName(0), "(invalid)");
    EXPECT_STREQ(getMetadataTagName(124), "IMAGE::XY_ORIGIN");
    EXPECT_STREQ(getMetadataTagName(903), "IMAGE::STATISTICS:STANDARD_DEVIATION");
    EXPECT_STREQ(getMetadataTagName(300), "USGS::QUADCOMMENT:");
    EXPECT_STREQ(getMetadataTagName(1), "");
    EXPECT_STREQ(getMetadataTagName(10000), "");
    EXPECT_EQ(getMetadataTagName(136), nullptr);
    EXPECT_EQ(getMetadataTagName(-1), nullptr);
}

// ---------------------------------------------------------------------------
// Database: order, replacement, merge.

TEST(MetadataDatabase, KeepsInsertionOrderAcrossRemovalAndReplacement)
{
    QXIMetadataDatabase db;
    for (const char* n : {"A", "B", "C"})
        ASSERT_EQ(db.addRecord(u32Scalar(n, 1)), 0);
    ASSERT_EQ(db.removeByName("B"), 0);
    EXPECT_EQ(namesOf(db), (Names{"A", "C"}));

    // Replace A: remove, then add; it moves to the end.
    ASSERT_EQ(db.removeByName("A"), 0);
    ASSERT_EQ(db.addRecord(u32Scalar("A", 2)), 0);
    EXPECT_EQ(namesOf(db), (Names{"C", "A"}));
    EXPECT_EQ(u32Of(db, "A"), 2u);
}

TEST(MetadataDatabase, DuplicateAddChangesNothing)
{
    QXIMetadataDatabase db;
    ASSERT_EQ(db.addRecord(u32Scalar("A", 1)), 0);
    EXPECT_EQ(db.addRecord(u32Scalar("A", 2)), qxs::kDuplicateTag);
    EXPECT_EQ(db.getRecordCount(), 1u);
    EXPECT_EQ(u32Of(db, "A"), 1u);
}

TEST(MetadataDatabase, AddKeepsTheCallersRecord)
{
    QXIMetadataDatabase db;
    const QXIMetadataRecord r = u32Scalar("A", 5);
    ASSERT_EQ(db.addRecord(r), 0);
    const QXIMetadataRecord* stored = nullptr;
    ASSERT_EQ(db.getRecordByName("A", stored), 0);
    EXPECT_NE(stored, &r);
    EXPECT_NE(stored->getScalarData(), r.getScalarData());
}

TEST(MetadataDatabase, NamesCompareExactly)
{
    QXIMetadataDatabase db;
    ASSERT_EQ(db.addRecord(u32Scalar("IMAGE::Width", 1)), 0);
    EXPECT_EQ(db.addRecord(u32Scalar("IMAGE::WIDTH", 2)), 0);
    EXPECT_EQ(db.addRecord(u32Scalar("IMAGE::WIDTH ", 3)), 0);
    EXPECT_EQ(db.addRecord(u32Scalar("IMAGE::WIDT", 4)), 0);
    EXPECT_EQ(db.getRecordCount(), 4u);
    EXPECT_EQ(u32Of(db, "IMAGE::WIDTH"), 2u);
    EXPECT_FALSE(db.containsName("image::width"));
    EXPECT_FALSE(db.containsName(nullptr));
}

TEST(MetadataDatabase, LookupFailures)
{
    QXIMetadataDatabase db;
    ASSERT_EQ(db.addRecord(u32Scalar("A", 1)), 0);
    const QXIMetadataRecord* r = reinterpret_cast<const QXIMetadataRecord*>(&db);
    EXPECT_EQ(db.getRecordByIndex(1, r), qxs::kTagNotFound);  // index == count
    EXPECT_EQ(r, nullptr);
    r = reinterpret_cast<const QXIMetadataRecord*>(&db);
    EXPECT_EQ(db.getRecordByName("B", r), qxs::kTagNotFound);
    EXPECT_EQ(r, nullptr);
    EXPECT_EQ(db.getRecordByName(nullptr, r), qxs::kTagNotFound);
    EXPECT_EQ(db.removeByName("B"), qxs::kTagNotFound);
    EXPECT_EQ(db.removeByName(nullptr), qxs::kTagNotFound);
    EXPECT_EQ(db.getRecordByNumber(136, r), qxs::kTagNotFound);
    EXPECT_EQ(db.removeByNumber(136), qxs::kTagNotFound);
    EXPECT_EQ(db.getRecordCount(), 1u);
}

TEST(MetadataDatabase, AccessByTagNumber)
{
    QXIMetadataDatabase db;
    const uint32_t v = 640;
    ASSERT_EQ(db.addRecord(QXIMetadataRecord(QXI_TAG_IMAGE_WIDTH, QXI_METADATA_DATATYPE_UINT32, &v)), 0);
    EXPECT_TRUE(db.containsNumber(QXI_TAG_IMAGE_WIDTH));
    EXPECT_FALSE(db.containsNumber(QXI_TAG_IMAGE_HEIGHT));
    EXPECT_FALSE(db.containsNumber(136));
    const QXIMetadataRecord* r = nullptr;
    ASSERT_EQ(db.getRecordByNumber(QXI_TAG_IMAGE_WIDTH, r), 0);
    EXPECT_STREQ(r->getTagName(), "IMAGE::WIDTH");
    EXPECT_EQ(db.removeByNumber(QXI_TAG_IMAGE_WIDTH), 0);
    EXPECT_EQ(db.getRecordCount(), 0u);
}

TEST(MetadataDatabase, MergeAppendsInOrder)
{
    QXIMetadataDatabase a, b;
    ASSERT_EQ(a.addRecord(u32Scalar("A", 1)), 0);
    ASSERT_EQ(b.addRecord(u32Scalar("X", 2)), 0);
    ASSERT_EQ(b.addRecord(u32Scalar("Y", 3)), 0);
    EXPECT_EQ(a.mergeDatabase(b), 0);
    EXPECT_EQ(namesOf(a), (Names{"A", "X", "Y"}));
    EXPECT_EQ(namesOf(b), (Names{"X", "Y"}));
    EXPECT_EQ(u32Of(a, "Y"), 3u);
}

TEST(MetadataDatabase, MergeWithADuplicateAddsNothing)
{
    QXIMetadataDatabase target, source;
    ASSERT_EQ(target.addRecord(u32Scalar("Y", 1)), 0);
    ASSERT_EQ(source.addRecord(u32Scalar("X", 2)), 0);
    ASSERT_EQ(source.addRecord(u32Scalar("Y", 3)), 0);
    EXPECT_EQ(target.mergeDatabase(source), qxs::kDuplicateTag);
    EXPECT_EQ(namesOf(target), (Names{"Y"}));
    EXPECT_EQ(u32Of(target, "Y"), 1u);
}

TEST(MetadataDatabase, MergeIntoItself)
{
    QXIMetadataDatabase db;
    EXPECT_EQ(db.mergeDatabase(db), 0);
    ASSERT_EQ(db.addRecord(u32Scalar("A", 1)), 0);
    EXPECT_EQ(db.mergeDatabase(db), qxs::kDuplicateTag);
    EXPECT_EQ(db.getRecordCount(), 1u);
}

TEST(MetadataDatabase, CopyAndRemoveAll)
{
    QXIMetadataDatabase db;
    for (const char* n : {"C", "A", "B"})
        ASSERT_EQ(db.addRecord(u32Scalar(n, 9)), 0);
    QXIMetadataDatabase copy(db);
    EXPECT_EQ(namesOf(copy), (Names{"C", "A", "B"}));
    EXPECT_EQ(db.removeAll(), 0);
    EXPECT_EQ(db.getRecordCount(), 0u);
    EXPECT_EQ(u32Of(copy, "B"), 9u);  // the copy is independent
}
