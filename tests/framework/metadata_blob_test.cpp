// Tests of the classical metadata blob reader over blobs built byte by byte:
// versions, every record type, the start and end markers, shapes, replaced
// names, truncated and corrupt blobs, and counts and shapes at their extremes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "framework/QXIMetadataDatabase.h"
#include "framework/QXIMetadataReader.h"
#include "framework/QXIMetadataRecord.h"
#include "framework/QXIODynamicMemStream.h"
#include "framework/QXStatusCode.h"
#include "support/ClassicalBlobBuilder.h"

using qxtest::ClassicalBlobBuilder;

namespace {

constexpr QXStatusCode kBad = qxs::kMetadataOldFormat;

struct Parsed {
    QXStatusCode status;
    int64_t position;  // where the stream was left
};

Parsed parse(const std::vector<uint8_t>& bytes, QXIMetadataDatabase& db)
{
    auto stream = qxtest::memoryStreamOf(bytes);
    EXPECT_NE(stream, nullptr);
    QXIMetadataClassicalReader reader(&db, stream.get());
    const QXStatusCode status = reader.read();
    return {status, stream->tell()};
}

std::vector<std::string> namesOf(const QXIMetadataDatabase& db)
{
    std::vector<std::string> names;
    for (uint32_t i = 0; i < db.getRecordCount(); ++i) {
        const QXIMetadataRecord* r = nullptr;
        db.getRecordByIndex(i, r);
        names.push_back(r->getTagName());
    }
    return names;
}

// Element i of a numeric record as a double.
double valueAt(const QXIMetadataRecord& r, uint32_t i)
{
    uint32_t nd = 0;
    const uint32_t* d = nullptr;
    const auto* p = static_cast<const uint8_t*>(r.getArrayData(nd, d));
    auto load = [&](auto v) {
        std::memcpy(&v, p + i * sizeof v, sizeof v);
        return static_cast<double>(v);
    };
    switch (r.getDataType()) {
    case QXI_METADATA_DATATYPE_UINT8: return load(uint8_t{});
    case QXI_METADATA_DATATYPE_SINT8: return load(int8_t{});
    case QXI_METADATA_DATATYPE_UINT16: return load(uint16_t{});
    case QXI_METADATA_DATATYPE_SINT16: return load(int16_t{});
    case QXI_METADATA_DATATYPE_UINT32: return load(uint32_t{});
    case QXI_METADATA_DATATYPE_SINT32: return load(int32_t{});
    case QXI_METADATA_DATATYPE_FLOAT32: return load(float{});
    case QXI_METADATA_DATATYPE_FLOAT64: return load(double{});
    default: return std::nan("");
    }
}

const QXIMetadataRecord& recordNamed(const QXIMetadataDatabase& db, const char* name)
{
    const QXIMetadataRecord* r = nullptr;
    EXPECT_EQ(db.getRecordByName(name, r), 0) << name;
    static const QXIMetadataRecord none("<none>", QXI_METADATA_DATATYPE_UINT8, nullptr);
    return r ? *r : none;
}

// A stream that cannot seek to its end, so its size is unknown to the reader.
class UnsizedStream : public QXIOStreamInf {
public:
    explicit UnsizedStream(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {}
    bool isEOF() override { return eof_; }
    bool isOpen() override { return true; }
    QXStatusCode open() override { return 0; }
    QXStatusCode close() override { return 0; }
    uint32_t read(void* buffer, uint32_t count) override
    {
        const size_t n = std::min<size_t>(count, bytes_.size() - pos_);
        std::memcpy(buffer, bytes_.data() + pos_, n);
        pos_ += n;
        eof_ = n < count;
        largestRead = std::max<uint64_t>(largestRead, count);
        return static_cast<uint32_t>(n);
    }
    uint32_t write(const void*, uint32_t) override { return 0; }
    QXStatusCode seek(int64_t offset, QXIOSeekOrigin origin) override
    {
        if (origin != QXIOSeekBegin || offset < 0 || static_cast<size_t>(offset) > bytes_.size())
            return 1;
        pos_ = static_cast<size_t>(offset);
        return 0;
    }
    int64_t tell() override { return static_cast<int64_t>(pos_); }
    QXIOStreamInf* duplicate() override { return nullptr; }
    int32_t getLastError() override { return 0; }
    const char* getURI() override { return "test:unsized"; }

    uint64_t largestRead = 0;

private:
    std::vector<uint8_t> bytes_;
    size_t pos_ = 0;
    bool eof_ = false;
};

}  // namespace

// ---------------------------------------------------------------------------
// Header

TEST(ClassicalBlob, EmptyBlobEndsAtEmptyName)
{
    QXIMetadataDatabase db;
    const auto blob = ClassicalBlobBuilder().header(1, 0, 0).text("").data();
    const Parsed p = parse(blob, db);
    EXPECT_EQ(p.status, 0);
    EXPECT_EQ(p.position, static_cast<int64_t>(blob.size()));
    EXPECT_EQ(db.getRecordCount(), 0u);
}

TEST(ClassicalBlob, VersionsAtMostOneAsSigned16Pass)
{
    const struct {
        uint16_t version;
        QXStatusCode status;
    } cases[] = {{0, 0}, {1, 0}, {0xFFFF, 0}, {0x8000, 0}, {2, kBad}, {0x7FFF, kBad}};
    for (const auto& c : cases) {
        QXIMetadataDatabase db;
        const auto blob = ClassicalBlobBuilder().header(c.version, 0x1234, 0xDEADBEEF).text("").data();
        EXPECT_EQ(parse(blob, db).status, c.status) << c.version;
    }
}

TEST(ClassicalBlob, ShortHeaderFails)
{
    const auto full = ClassicalBlobBuilder().header().text("").data();
    for (size_t n = 0; n < 8; ++n) {
        QXIMetadataDatabase db;
        EXPECT_EQ(parse(std::vector<uint8_t>(full.begin(), full.begin() + n), db).status, kBad) << n;
    }
}

// ---------------------------------------------------------------------------
// Record types

struct TypeCase {
    uint32_t code;
    QXIMetadataDataType type;
    std::vector<uint8_t> encoded;  // two values, big-endian
    std::vector<double> expected;
};

class ClassicalTypeTest : public ::testing::TestWithParam<TypeCase> {};

TEST_P(ClassicalTypeTest, TwoValuesReadInHostOrder)
{
    const TypeCase& c = GetParam();
    const auto blob = ClassicalBlobBuilder()
                          .header()
                          .recordHead("V", c.code, 2, {2})
                          .bytes(c.encoded)
                          .recordWord()
                          .endOfMetadata()
                          .data();
    QXIMetadataDatabase db;
    ASSERT_EQ(parse(blob, db).status, 0);
    const QXIMetadataRecord& r = recordNamed(db, "V");
    EXPECT_EQ(r.getDataType(), c.type);
    uint32_t count = 0;
    ASSERT_NE(r.getVectorData(count), nullptr);
    ASSERT_EQ(count, 2u);
    EXPECT_EQ(valueAt(r, 0), c.expected[0]);
    EXPECT_EQ(valueAt(r, 1), c.expected[1]);
    EXPECT_EQ(classicalTypeToDataType(c.code), c.type);
}

INSTANTIATE_TEST_SUITE_P(
    EveryNumericCode, ClassicalTypeTest,
    ::testing::Values(
        TypeCase{1, QXI_METADATA_DATATYPE_UINT8, {0x00, 0xFF}, {0, 255}},
        TypeCase{2, QXI_METADATA_DATATYPE_UINT16, {0x01, 0x02, 0xFF, 0xFE}, {258, 65534}},
        TypeCase{3, QXI_METADATA_DATATYPE_UINT32, {0, 0, 1, 2, 0xFF, 0xFF, 0xFF, 0xFF}, {258, 4294967295.0}},
        TypeCase{6, QXI_METADATA_DATATYPE_FLOAT32, {0x3F, 0x80, 0, 0, 0xC0, 0, 0, 0}, {1.0, -2.0}},
        TypeCase{7, QXI_METADATA_DATATYPE_FLOAT64,
                 {0x3F, 0xF0, 0, 0, 0, 0, 0, 0, 0xBF, 0xE0, 0, 0, 0, 0, 0, 0}, {1.0, -0.5}},
        TypeCase{8, QXI_METADATA_DATATYPE_SINT8, {0x80, 0x7F}, {-128, 127}},
        TypeCase{9, QXI_METADATA_DATATYPE_SINT16, {0xFF, 0xFE, 0x7F, 0xFF}, {-2, 32767}},
        TypeCase{10, QXI_METADATA_DATATYPE_SINT32, {0xFF, 0xFF, 0xFF, 0xFE, 0x80, 0, 0, 0},
                 {-2, -2147483648.0}}));

TEST(ClassicalBlob, AsciiRecordHoldsOwnedTexts)
{
    const auto blob = ClassicalBlobBuilder()
                          .header()
                          .recordHead("T", 5, 2, {2})
                          .text("first")
                          .text("")
                          .recordWord()
                          .endOfMetadata()
                          .data();
    QXIMetadataDatabase db;
    ASSERT_EQ(parse(blob, db).status, 0);
    const QXIMetadataRecord& r = recordNamed(db, "T");
    EXPECT_EQ(r.getDataType(), QXI_METADATA_DATATYPE_ASCII);
    uint32_t count = 0;
    const auto* texts = static_cast<const char* const*>(r.getVectorData(count));
    ASSERT_EQ(count, 2u);
    EXPECT_STREQ(texts[0], "first");
    EXPECT_STREQ(texts[1], "");
}

TEST(ClassicalBlob, InvalidTypeCodesFailEvenWithoutValues)
{
    for (uint32_t code : {0u, 4u, 11u, 0xFFFFFFFFu}) {
        const auto blob = ClassicalBlobBuilder()
                              .header()
                              .recordHead("KEEP", 1, 1, {})
                              .u8(7)
                              .recordWord()
                              .recordHead("BAD", code, 0, {})
                              .recordWord()
                              .endOfMetadata()
                              .data();
        QXIMetadataDatabase db;
        EXPECT_EQ(parse(blob, db).status, kBad) << code;
        EXPECT_EQ(namesOf(db), std::vector<std::string>{"KEEP"});
    }
}

// ---------------------------------------------------------------------------
// Markers, shapes and replacement

TEST(ClassicalBlob, EndMarkerOfAnyTypeEndsTheParse)
{
    ClassicalBlobBuilder b;
    b.header().recordHead("A", 1, 1, {}).u8(1).recordWord();
    b.recordHead("IMAGE::EOM", 7, 2, {2}).f64(1.0).f64(2.0);
    const size_t end = b.data().size();
    b.recordWord().recordHead("AFTER", 1, 1, {}).u8(2).recordWord().endOfMetadata();
    QXIMetadataDatabase db;
    const Parsed p = parse(b.data(), db);
    EXPECT_EQ(p.status, 0);
    EXPECT_EQ(p.position, static_cast<int64_t>(end));  // nothing after it read
    EXPECT_EQ(namesOf(db), std::vector<std::string>{"A"});
}

TEST(ClassicalBlob, StartMarkerIsSkipped)
{
    const auto blob = ClassicalBlobBuilder()
                          .header()
                          .recordHead("IMAGE::SOM", 5, 1, {})
                          .text("start")
                          .recordWord()
                          .recordHead("A", 3, 1, {})
                          .u32(5)
                          .recordWord()
                          .endOfMetadata()
                          .data();
    QXIMetadataDatabase db;
    EXPECT_EQ(parse(blob, db).status, 0);
    EXPECT_EQ(namesOf(db), std::vector<std::string>{"A"});
}

TEST(ClassicalBlob, MarkerNamesCompareWhole)
{
    const auto blob = ClassicalBlobBuilder()
                          .header()
                          .recordHead("IMAGE::EOMX", 1, 1, {})
                          .u8(1)
                          .recordWord()
                          .recordHead("IMAGE::SO", 1, 1, {})
                          .u8(2)
                          .recordWord()
                          .endOfMetadata()
                          .data();
    QXIMetadataDatabase db;
    EXPECT_EQ(parse(blob, db).status, 0);
    EXPECT_EQ(namesOf(db), (std::vector<std::string>{"IMAGE::EOMX", "IMAGE::SO"}));
}

TEST(ClassicalBlob, LaterRecordOfANameReplacesAndMovesLast)
{
    const auto blob = ClassicalBlobBuilder()
                          .header()
                          .recordHead("A", 1, 1, {}).u8(1).recordWord()
                          .recordHead("B", 1, 1, {}).u8(2).recordWord()
                          .recordHead("A", 2, 1, {}).u16(300).recordWord()
                          .text("")  // record word, then an empty name: the end
                          .data();
    QXIMetadataDatabase db;
    EXPECT_EQ(parse(blob, db).status, 0);
    EXPECT_EQ(namesOf(db), (std::vector<std::string>{"B", "A"}));
    EXPECT_EQ(recordNamed(db, "A").getDataType(), QXI_METADATA_DATATYPE_UINT16);
    EXPECT_EQ(valueAt(recordNamed(db, "A"), 0), 300);
}

TEST(ClassicalBlob, ShapesComeFromDimensionsValuesFromCount)
{
    ClassicalBlobBuilder b;
    b.header();
    b.recordHead("SCALAR", 3, 1, {}).u32(9).recordWord();
    b.recordHead("MATRIX", 1, 12, {3, 4});
    for (uint8_t i = 0; i < 12; ++i)
        b.u8(i);
    b.recordWord();
    b.recordHead("FEWER", 9, 3, {2}).u16(1).u16(2).u16(3).recordWord();  // keeps 2 of 3
    b.recordHead("EMPTY", 7, 0, {0, 5}).recordWord();
    b.recordHead("NEXT", 1, 1, {}).u8(42).recordWord();
    b.endOfMetadata();
    QXIMetadataDatabase db;
    ASSERT_EQ(parse(b.data(), db).status, 0);

    EXPECT_TRUE(recordNamed(db, "SCALAR").isScalar());
    uint32_t nd = 0;
    const uint32_t* d = nullptr;
    recordNamed(db, "MATRIX").getArrayData(nd, d);
    ASSERT_EQ(nd, 2u);
    EXPECT_EQ(d[0], 3u);
    EXPECT_EQ(d[1], 4u);
    EXPECT_EQ(valueAt(recordNamed(db, "MATRIX"), 11), 11);
    uint32_t count = 0;
    recordNamed(db, "FEWER").getVectorData(count);
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(valueAt(recordNamed(db, "FEWER"), 1), 2);
    EXPECT_EQ(recordNamed(db, "EMPTY").getDataSize(), 0u);
    EXPECT_EQ(valueAt(recordNamed(db, "NEXT"), 0), 42);  // the dropped value was skipped
}

TEST(ClassicalBlob, LongNameIsReadWhole)
{
    const std::string longName(600, 'n');
    const auto blob = ClassicalBlobBuilder()
                          .header()
                          .recordHead(longName, 1, 1, {})
                          .u8(1)
                          .recordWord()
                          .endOfMetadata()
                          .data();
    QXIMetadataDatabase db;
    ASSERT_EQ(parse(blob, db).status, 0);
    EXPECT_TRUE(db.containsName(longName.c_str()));
}

TEST(ClassicalBlob, TextLongerThanAMebibyteIsReadWhole)
{
    std::string text(3 * 1024 * 1024 + 7, 'x');
    text.back() = 'y';
    const auto blob = ClassicalBlobBuilder()
                          .header()
                          .recordHead("LONG", 5, 1, {})
                          .text(text)
                          .recordWord()
                          .endOfMetadata()
                          .data();
    QXIMetadataDatabase db;
    ASSERT_EQ(parse(blob, db).status, 0);
    const char* stored = *static_cast<const char* const*>(recordNamed(db, "LONG").getScalarData());
    EXPECT_EQ(std::strlen(stored), text.size());
    EXPECT_EQ(stored[text.size() - 1], 'y');
}

// ---------------------------------------------------------------------------
// Malformed blobs: the status, the records before kept, no reading past.

TEST(ClassicalBlob, EveryTruncationFailsAndKeepsCompleteRecords)
{
    ClassicalBlobBuilder b;
    b.header();
    b.recordHead("A", 3, 2, {2}).u32(1).u32(2).recordWord();
    const size_t afterA = b.data().size();
    b.recordHead("B", 5, 2, {2}).text("xy").text("z").recordWord();
    const size_t afterB = b.data().size();
    b.recordHead("C", 7, 1, {}).f64(3.5).recordWord();
    const size_t afterC = b.data().size();
    b.endOfMetadata();
    const auto full = b.data();
    {
        QXIMetadataDatabase db;
        ASSERT_EQ(parse(full, db).status, 0);
    }
    for (size_t n = 0; n < full.size(); ++n) {
        QXIMetadataDatabase db;
        const Parsed p = parse(b.truncated(n), db);
        EXPECT_EQ(p.status, kBad) << n;
        EXPECT_LE(p.position, static_cast<int64_t>(n));
        // A record is stored once its values are read, before its record word.
        const size_t expected = n >= afterC - 4 ? 3 : n >= afterB - 4 ? 2 : n >= afterA - 4 ? 1 : 0;
        EXPECT_EQ(db.getRecordCount(), expected) << n;
    }
}

TEST(ClassicalBlob, CorruptShapesFail)
{
    const uint32_t max = std::numeric_limits<uint32_t>::max();
    const struct {
        const char* what;
        uint32_t typeCode;
        uint32_t count;
        uint32_t numDims;  // written as is
        std::vector<uint32_t> dims;
    } cases[] = {
        {"eleven dimensions", 1, 1, 11, std::vector<uint32_t>(11, 1)},
        {"negative dimensions", 1, 1, 0xFFFFFFFF, {}},
        {"more described than counted", 1, 2, 1, {3}},
        {"no dimensions but no value", 1, 0, 0, {}},
        {"product beyond 64 bits", 1, 1, 10, std::vector<uint32_t>(10, max)},
        {"product wrapping 32 bits", 1, 1, 2, {65536, 65536}},
    };
    for (const auto& c : cases) {
        ClassicalBlobBuilder b;
        b.header().recordHead("KEEP", 1, 1, {}).u8(1).recordWord();
        b.text("BAD").u32(c.typeCode).u32(c.count).u32(c.numDims);
        for (uint32_t d : c.dims)
            b.u32(d);
        b.bytes(std::vector<uint8_t>(16, 0)).recordWord().endOfMetadata();
        QXIMetadataDatabase db;
        EXPECT_EQ(parse(b.data(), db).status, kBad) << c.what;
        EXPECT_EQ(namesOf(db), std::vector<std::string>{"KEEP"}) << c.what;
    }
}

TEST(ClassicalBlob, HugeCountsAreRefusedBeforeReading)
{
    const uint32_t max = std::numeric_limits<uint32_t>::max();
    const struct {
        uint32_t typeCode;
        uint32_t count;
        std::vector<uint32_t> dims;
    } cases[] = {
        {7, max, {max}},
        {7, max, {}},
        {5, max, {max}},
        {1, max, {65536, 65535}},
        {3, 1u << 30, {1u << 30}},
        {10, 1000, {1000}},  // a little more than the stream holds
    };
    for (const auto& c : cases) {
        ClassicalBlobBuilder b;
        b.header().recordHead("KEEP", 1, 1, {}).u8(1).recordWord();
        b.recordHead("HUGE", c.typeCode, c.count, c.dims);
        const auto afterHead = static_cast<int64_t>(b.data().size());
        b.bytes(std::vector<uint8_t>(3999, 0x41));
        QXIMetadataDatabase db;
        const Parsed p = parse(b.data(), db);
        EXPECT_EQ(p.status, kBad) << c.count;
        EXPECT_EQ(p.position, afterHead) << c.count;  // no value read at all
        EXPECT_EQ(namesOf(db), std::vector<std::string>{"KEEP"});
    }
}

TEST(ClassicalBlob, StreamOfUnknownSizeReadsOnlyWhatArrives)
{
    ClassicalBlobBuilder b;
    b.header().recordHead("KEEP", 1, 1, {}).u8(1).recordWord();
    b.recordHead("HUGE", 7, 0xFFFFFFFFu, {0xFFFFFFFFu}).bytes(std::vector<uint8_t>(100, 0));
    UnsizedStream stream(b.data());
    QXIMetadataDatabase db;
    QXIMetadataClassicalReader reader(&db, &stream);
    EXPECT_EQ(reader.read(), kBad);
    EXPECT_EQ(namesOf(db), std::vector<std::string>{"KEEP"});
    EXPECT_LE(stream.largestRead, 65536u);  // chunked, not one 32 GiB request
}

TEST(ClassicalBlob, BlobWithoutEndMarkerFails)
{
    const auto blob = ClassicalBlobBuilder().header().recordHead("A", 1, 1, {}).u8(1).data();
    QXIMetadataDatabase db;
    EXPECT_EQ(parse(blob, db).status, kBad);
    EXPECT_EQ(db.getRecordCount(), 1u);
}

TEST(ClassicalBlob, ReadsFromTheCurrentPositionOfAnEmbeddingStream)
{
    std::vector<uint8_t> bytes(10, 0xEE);
    const auto blob =
        ClassicalBlobBuilder().header().recordHead("A", 1, 1, {}).u8(5).recordWord().endOfMetadata().data();
    bytes.insert(bytes.end(), blob.begin(), blob.end());
    bytes.insert(bytes.end(), 7, 0xEE);  // trailing bytes of the container
    auto stream = qxtest::memoryStreamOf(bytes);
    ASSERT_EQ(stream->seek(10, QXIOSeekBegin), 0);
    QXIMetadataDatabase db;
    QXIMetadataClassicalReader reader(&db, stream.get());
    EXPECT_EQ(reader.read(), 0);
    EXPECT_EQ(stream->tell(), static_cast<int64_t>(10 + blob.size()));
    EXPECT_EQ(valueAt(recordNamed(db, "A"), 0), 5);
}

// ---------------------------------------------------------------------------
// A database written as a blob reads back equal.

TEST(ClassicalBlob, EncodedDatabaseRoundTrips)
{
    QXIMetadataDatabase source;
    const uint8_t u8s[] = {1, 2, 3, 4, 5, 6};
    const int8_t s8s[] = {-1, 2};
    const uint16_t u16s[] = {1, 65535};
    const int16_t s16s[] = {-32768, 7};
    const uint32_t u32s[] = {0xFFFFFFFF, 7};
    const int32_t s32s[] = {-5, 2147483647};
    const float f32s[] = {0.25f, -1e30f};
    const double f64s[] = {1e-300, -2.5};
    const char* texts[] = {"one", "", "three"};
    const uint32_t matrix[] = {2, 3};
    source.addRecord(QXIMetadataRecord("u8", QXI_METADATA_DATATYPE_UINT8, u8s, 2, matrix));
    source.addRecord(QXIMetadataRecord("s8", QXI_METADATA_DATATYPE_SINT8, s8s, uint32_t{2}));
    source.addRecord(QXIMetadataRecord("u16", QXI_METADATA_DATATYPE_UINT16, u16s, uint32_t{2}));
    source.addRecord(QXIMetadataRecord("s16", QXI_METADATA_DATATYPE_SINT16, s16s, uint32_t{2}));
    source.addRecord(QXIMetadataRecord("u32", QXI_METADATA_DATATYPE_UINT32, u32s, uint32_t{2}));
    source.addRecord(QXIMetadataRecord("s32", QXI_METADATA_DATATYPE_SINT32, s32s, uint32_t{2}));
    source.addRecord(QXIMetadataRecord("f32", QXI_METADATA_DATATYPE_FLOAT32, f32s, uint32_t{2}));
    source.addRecord(QXIMetadataRecord("f64", QXI_METADATA_DATATYPE_FLOAT64, f64s));
    source.addRecord(QXIMetadataRecord("txt", QXI_METADATA_DATATYPE_ASCII, texts, uint32_t{3}));
    ASSERT_EQ(source.getRecordCount(), 9u);

    std::vector<uint8_t> blob;
    ASSERT_TRUE(qxtest::encodeClassicalBlob(source, blob));
    QXIMetadataDatabase back;
    ASSERT_EQ(parse(blob, back).status, 0);
    ASSERT_EQ(namesOf(back), namesOf(source));
    for (uint32_t i = 0; i < source.getRecordCount(); ++i) {
        const QXIMetadataRecord *a = nullptr, *b = nullptr;
        source.getRecordByIndex(i, a);
        back.getRecordByIndex(i, b);
        EXPECT_EQ(a->getDataType(), b->getDataType());
        uint32_t na = 0, nb = 0;
        const uint32_t *da = nullptr, *dbs = nullptr;
        const void* pa = a->getArrayData(na, da);
        const void* pb = b->getArrayData(nb, dbs);
        ASSERT_EQ(na, nb);
        EXPECT_EQ(std::vector<uint32_t>(da, da + na), std::vector<uint32_t>(dbs, dbs + nb));
        ASSERT_EQ(a->getDataSize(), b->getDataSize());
        if (a->getDataType() == QXI_METADATA_DATATYPE_ASCII) {
            for (uint64_t k = 0; k < a->getElementCount(); ++k)
                EXPECT_STREQ(static_cast<const char* const*>(pa)[k],
                             static_cast<const char* const*>(pb)[k]);
        } else {
            EXPECT_EQ(std::memcmp(pa, pb, a->getDataSize()), 0) << a->getTagName();
        }
    }
}

TEST(ClassicalBlob, ManySmallRecordsKeepTheirOrder)
{
    // A file may hold tens of thousands of records; names are indexed, so
    // this stays linear.
    constexpr uint32_t kRecords = 50000;
    ClassicalBlobBuilder b;
    b.header();
    for (uint32_t i = 0; i < kRecords; ++i)
        b.recordHead("R" + std::to_string(i), 1, 1, {}).u8(static_cast<uint8_t>(i)).recordWord();
    b.recordHead("R0", 1, 1, {}).u8(99).recordWord();  // replaces the first, moves it last
    b.endOfMetadata();
    QXIMetadataDatabase db;
    ASSERT_EQ(parse(b.data(), db).status, 0);
    ASSERT_EQ(db.getRecordCount(), kRecords);
    const QXIMetadataRecord* first = nullptr;
    const QXIMetadataRecord* last = nullptr;
    db.getRecordByIndex(0, first);
    db.getRecordByIndex(kRecords - 1, last);
    EXPECT_STREQ(first->getTagName(), "R1");
    EXPECT_STREQ(last->getTagName(), "R0");
    EXPECT_EQ(valueAt(*last, 0), 99);
    EXPECT_EQ(valueAt(recordNamed(db, "R49999"), 0), 49999 % 256);
}
