// image_api_test.cpp - the exported image functions over the test reader:
// null arguments, queries, metadata records and decoding into caller planes,
// with the statuses of bad requests and nothing written on failure.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "qxi/qxic.h"
#include "support/TestImageReader.h"

using qxtest::Hook;
using qxtest::TestImageReader;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr unsigned char kGuard = 0xA5;

// Closes the handle at the end of a test.
struct Handle {
    explicit Handle(const TestImageReader::Options& o) : h(qxtest::openTestImage(o, &reader)) {}
    ~Handle() {
        if (h) qxic_closeImage(h);
    }
    TestImageReader* reader = nullptr;  // set by openTestImage: declared first
    QXIImageHandle h = nullptr;
};

// One plane per band, with guard bytes after the expected samples.
struct Planes {
    Planes(uint16_t bands, size_t bytesPerBand) : bytes(bytesPerBand) {
        for (uint16_t b = 0; b < bands; ++b) storage.emplace_back(bytesPerBand + 64, kGuard);
        for (auto& s : storage) pointers.push_back(s.data());
    }
    bool untouched() const {
        for (const auto& s : storage)
            for (unsigned char c : s)
                if (c != kGuard) return false;
        return true;
    }
    bool guardsIntact() const {
        for (const auto& s : storage)
            for (size_t i = bytes; i < s.size(); ++i)
                if (s[i] != kGuard) return false;
        return true;
    }
    size_t bytes;
    std::vector<std::vector<unsigned char>> storage;
    std::vector<void*> pointers;
};

TestImageReader::Options rgb16(uint32_t width, uint32_t height) {
    TestImageReader::Options o;
    o.width = width;
    o.height = height;
    o.bands = 3;
    o.type = QXI_DATATYPE_UINT16;
    return o;
}

TEST(ImageApi, NullArgumentsAnswer52001OrZero) {
    Handle image(rgb16(8, 8));
    QXIImageHandle h = image.h;
    uint32_t u = 0;
    int32_t i = 0;
    const char* text = nullptr;
    const uint32_t* dims = nullptr;
    const void* data = nullptr;
    const char* branch = nullptr;
    std::vector<unsigned char> plane(64 * 2);
    void* planes[3] = {plane.data(), plane.data(), plane.data()};
    struct Case {
        const char* name;
        std::function<double()> call;
        double expected;
    } cases[] = {
        {"closeImage", [] { return qxic_closeImage(nullptr); }, 52001},
        {"getWidth", [] { return qxic_getWidth(nullptr); }, 0},
        {"getHeight", [] { return qxic_getHeight(nullptr); }, 0},
        {"getDimsAtMag handle", [&] { return qxic_getDimsAtMag(nullptr, 1.0, &u, &u); }, 52001},
        {"getDimsAtMag width", [&] { return qxic_getDimsAtMag(h, 1.0, nullptr, &u); }, 52001},
        {"getDimsAtMag height", [&] { return qxic_getDimsAtMag(h, 1.0, &u, nullptr); }, 52001},
        {"getNumBands", [] { return qxic_getNumBands(nullptr); }, 0},
        {"getColorSpace", [] { return qxic_getColorSpace(nullptr); }, 0},
        {"getDataType", [] { return qxic_getDataType(nullptr); }, 0},
        {"getMinMagnification", [] { return qxic_getMinMagnification(nullptr); }, 0},
        {"getMaxMagnification", [] { return qxic_getMaxMagnification(nullptr); }, 0},
        {"getGeoXOrigin", [] { return qxic_getGeoXOrigin(nullptr); }, 0},
        {"getGeoYOrigin", [] { return qxic_getGeoYOrigin(nullptr); }, 0},
        {"getGeoXResolution", [] { return qxic_getGeoXResolution(nullptr); }, 0},
        {"getGeoYResolution", [] { return qxic_getGeoYResolution(nullptr); }, 0},
        {"getGeoXRotation", [] { return qxic_getGeoXRotation(nullptr); }, 0},
        {"getGeoYRotation", [] { return qxic_getGeoYRotation(nullptr); }, 0},
        {"getNumMetadataRecords", [] { return qxic_getNumMetadataRecords(nullptr); }, 0},
        {"getMetadataRecord handle",
         [&] { return qxic_getMetadataRecord(nullptr, 0, &text, &i, &u, &dims, &data); }, 52001},
        {"getMetadataRecord name",
         [&] { return qxic_getMetadataRecord(h, 0, nullptr, &i, &u, &dims, &data); }, 52001},
        {"getMetadataRecord type",
         [&] { return qxic_getMetadataRecord(h, 0, &text, nullptr, &u, &dims, &data); }, 52001},
        {"getMetadataRecord numDims",
         [&] { return qxic_getMetadataRecord(h, 0, &text, &i, nullptr, &dims, &data); }, 52001},
        {"getMetadataRecord dims",
         [&] { return qxic_getMetadataRecord(h, 0, &text, &i, &u, nullptr, &data); }, 52001},
        {"getMetadataRecord data",
         [&] { return qxic_getMetadataRecord(h, 0, &text, &i, &u, &dims, nullptr); }, 52001},
        {"decode handle", [&] { return qxic_decode(nullptr, 0, 0, 8, 8, 1.0, planes); }, 52001},
        {"decode array", [&] { return qxic_decode(h, 0, 0, 8, 8, 1.0, nullptr); }, 52001},
        {"getVersion", [&] { return qxic_getVersion(&i, &i, &i, &i, nullptr); }, 52001},
        {"getVersion major", [&] { return qxic_getVersion(nullptr, &i, &i, &i, &branch); }, 52001},
    };
    for (const Case& c : cases) EXPECT_EQ(c.expected, c.call()) << c.name;
    EXPECT_EQ(nullptr, text);
    EXPECT_EQ(nullptr, dims);
    EXPECT_EQ(nullptr, data);
}

TEST(ImageApi, QueriesAnswerFromTheStage) {
    TestImageReader::Options o = rgb16(21, 13);
    o.minMagnification = 0.25;
    Handle image(o);
    EXPECT_EQ(21u, qxic_getWidth(image.h));
    EXPECT_EQ(13u, qxic_getHeight(image.h));
    EXPECT_EQ(3, qxic_getNumBands(image.h));
    EXPECT_EQ(0x301, qxic_getColorSpace(image.h));
    EXPECT_EQ(3, qxic_getDataType(image.h));
    EXPECT_EQ(0.25, qxic_getMinMagnification(image.h));
    EXPECT_EQ(1.0, qxic_getMaxMagnification(image.h));
    EXPECT_EQ(500000.0, qxic_getGeoXOrigin(image.h));
    EXPECT_EQ(4200000.0, qxic_getGeoYOrigin(image.h));
    EXPECT_EQ(2.5, qxic_getGeoXResolution(image.h));
    EXPECT_EQ(-2.5, qxic_getGeoYResolution(image.h));
    EXPECT_EQ(0.125, qxic_getGeoXRotation(image.h));
    EXPECT_EQ(-0.25, qxic_getGeoYRotation(image.h));

    uint32_t w = 0, h = 0;
    EXPECT_EQ(0, qxic_getDimsAtMag(image.h, 0.5, &w, &h));
    EXPECT_EQ(11u, w);
    EXPECT_EQ(7u, h);
    for (double bad : {0.125, 2.0, kNaN, kInf, -0.5}) {
        w = h = 77;
        EXPECT_EQ(50015, qxic_getDimsAtMag(image.h, bad, &w, &h)) << bad;
        EXPECT_EQ(77u, w);
        EXPECT_EQ(77u, h);
    }
}

TEST(ImageApi, MetadataRecordsAreBorrowedAndIndexAtCountWritesNothing) {
    Handle image(rgb16(4, 4));
    ASSERT_EQ(2u, qxic_getNumMetadataRecords(image.h));
    const char* name = nullptr;
    int32_t type = 0;
    uint32_t numDims = 0;
    const uint32_t* dims = nullptr;
    const void* data = nullptr;

    ASSERT_EQ(0, qxic_getMetadataRecord(image.h, 0, &name, &type, &numDims, &dims, &data));
    EXPECT_STREQ("TEST::Name", name);
    EXPECT_EQ(11, type);
    ASSERT_EQ(1u, numDims);
    EXPECT_EQ(1u, dims[0]);
    EXPECT_STREQ("computed", static_cast<const char* const*>(data)[0]);

    ASSERT_EQ(0, qxic_getMetadataRecord(image.h, 1, &name, &type, &numDims, &dims, &data));
    EXPECT_STREQ("TEST::Values", name);
    EXPECT_EQ(3, type);
    ASSERT_EQ(1u, numDims);
    ASSERT_EQ(3u, dims[0]);
    EXPECT_EQ(3, static_cast<const uint16_t*>(data)[2]);

    const char* n2 = "unset";
    int32_t t2 = -7;
    uint32_t d2 = 99;
    const uint32_t* dims2 = &d2;
    const void* data2 = &t2;
    for (uint32_t index : {2u, 3u, 0xFFFFFFFFu}) {
        EXPECT_EQ(50503, qxic_getMetadataRecord(image.h, index, &n2, &t2, &d2, &dims2, &data2));
        EXPECT_STREQ("unset", n2);
        EXPECT_EQ(-7, t2);
        EXPECT_EQ(99u, d2);
        EXPECT_EQ(&d2, dims2);
        EXPECT_EQ(&t2, data2);
    }
}

TEST(ImageApi, FractionalSceneFillsElevenByElevenSamplesPerBand) {
    Handle image(rgb16(20, 20));
    Planes planes(3, 11 * 11 * 2);
    ASSERT_EQ(0, qxic_decode(image.h, 0.3, 0.3, 10.4, 10.4, 1.0, planes.pointers.data()));
    EXPECT_TRUE(planes.guardsIntact());
    for (uint16_t b = 0; b < 3; ++b) {
        const auto* p = reinterpret_cast<const uint16_t*>(planes.storage[b].data());
        for (int r = 0; r < 11; ++r)
            for (int c = 0; c < 11; ++c)
                ASSERT_EQ(TestImageReader::sampleValue(QXI_DATATYPE_UINT16, b, c, r), p[r * 11 + c])
                    << b << " " << c << " " << r;
    }
}

TEST(ImageApi, DecodesAtReducedMagnification) {
    TestImageReader::Options o = rgb16(40, 30);
    o.minMagnification = 0.25;
    Handle image(o);
    Planes planes(3, 20 * 15 * 2);
    ASSERT_EQ(0, qxic_decode(image.h, 0, 0, 20, 15, 0.5, planes.pointers.data()));
    EXPECT_TRUE(planes.guardsIntact());
    const auto* p = reinterpret_cast<const uint16_t*>(planes.storage[1].data());
    EXPECT_EQ(TestImageReader::sampleValue(QXI_DATATYPE_UINT16, 1, 19, 14), p[14 * 20 + 19]);
}

// Bad requests answer the protocol's statuses and leave every plane as it was.
TEST(ImageApi, BadRequestsWriteNothing) {
    Handle image(rgb16(20, 20));
    struct Case {
        double x, y, width, height, magnification;
        QXStatusCode expected;
    } cases[] = {
        {0, 0, 10, 10, 0.5, 50015},   {0, 0, 10, 10, kNaN, 50015},  {0, 0, 10, 10, kInf, 50015},
        {0, 0, 10, 10, -1.0, 50015},  {0, 0, 10, 10, 0.0, 50015},   {kNaN, 0, 10, 10, 1.0, 50014},
        {0, 0, kInf, 10, 1.0, 50014}, {0, 0, 10, -kInf, 1.0, 50014}, {0, 0, 1e12, 1e12, 1.0, 50014},
        {15, 0, 10, 10, 1.0, 50014},  {-1, 0, 10, 10, 1.0, 50014},  {5, 5, -3, 10, 1.0, 50013},
    };
    for (const Case& c : cases) {
        Planes planes(3, 16);
        EXPECT_EQ(c.expected, qxic_decode(image.h, c.x, c.y, c.width, c.height, c.magnification,
                                          planes.pointers.data()))
            << c.x << " " << c.width << " " << c.magnification;
        EXPECT_TRUE(planes.untouched());
    }
    EXPECT_TRUE(image.reader->calls().empty());
}

TEST(ImageApi, NullPlaneInsideTheArrayWritesNothing) {
    Handle image(rgb16(20, 20));
    for (int missing = 0; missing < 3; ++missing) {
        Planes planes(3, 10 * 10 * 2);
        planes.pointers[missing] = nullptr;
        EXPECT_EQ(52001, qxic_decode(image.h, 0, 0, 10, 10, 1.0, planes.pointers.data()));
        EXPECT_TRUE(planes.untouched());
    }
    EXPECT_TRUE(image.reader->calls().empty());
}

TEST(ImageApi, DecodeStatusesAndExceptionsComeBackAsCodes) {
    Handle image(rgb16(20, 20));
    Planes planes(3, 20 * 20 * 2);
    image.reader->failAt(Hook::Strip, 50006, 1);
    EXPECT_EQ(50006, qxic_decode(image.h, 0, 0, 20, 20, 1.0, planes.pointers.data()));
    image.reader->throwOnFailure(true);
    EXPECT_EQ(50006, qxic_decode(image.h, 0, 0, 20, 20, 1.0, planes.pointers.data()));
    image.reader->failAt(Hook::Strip, 0);
    image.reader->failAt(Hook::Begin, 8);
    EXPECT_EQ(8, qxic_decode(image.h, 0, 0, 20, 20, 1.0, planes.pointers.data()));
    image.reader->failAt(Hook::Begin, 0);
    image.reader->failAt(Hook::End, 50007);
    EXPECT_EQ(50007, qxic_decode(image.h, 0, 0, 20, 20, 1.0, planes.pointers.data()));
}

TEST(ImageApi, ZeroSizedScenes) {
    Handle image(rgb16(20, 20));
    Planes planes(3, 8);
    EXPECT_EQ(0, qxic_decode(image.h, 0, 0, 10, 0.4, 1.0, planes.pointers.data()));
    EXPECT_EQ(50012, qxic_decode(image.h, 2.6, 0, 0.3, 5, 1.0, planes.pointers.data()));
    EXPECT_TRUE(planes.untouched());
}

TEST(ImageApi, CloseGivesBackTheOnlyReference) {
    TestImageReader* reader = nullptr;
    QXIImageHandle h = qxtest::openTestImage(rgb16(2, 2), &reader);
    ASSERT_NE(nullptr, h);
    EXPECT_EQ(1, reader->getReferenceCount());
    reader->retain();
    EXPECT_EQ(0, qxic_closeImage(h));
    EXPECT_EQ(1, reader->getReferenceCount());
    reader->release();  // the last one: LeakSanitizer checks nothing is left
}

TEST(ImageApi, VersionNumbers) {
    int32_t major = -1, minor = -1, revision = -1, build = -1;
    const char* branch = nullptr;
    ASSERT_EQ(0, qxic_getVersion(&major, &minor, &revision, &build, &branch));
    EXPECT_EQ(9, major);
    EXPECT_EQ(0, minor);
    EXPECT_EQ(0, revision);
    EXPECT_EQ(3864, build);
    EXPECT_STREQ("default", branch);
}

}  // namespace
