// image_stage_test.cpp - the image class family apart from the read protocol:
// reference counts and holders, the fill pixel, reader state and
// initialisation, dimensions and modifications, scene estimates and mapping,
// world files and the stage manager base.
#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <string>

#include "framework/QXIGeoCoord.h"
#include "framework/QXIImageReader.h"
#include "framework/QXIImageStageManager.h"
#include "framework/QXIMetadataDatabase.h"
#include "framework/QXIODynamicMemStream.h"
#include "framework/QXIPixel.h"
#include "support/TestImageReader.h"
#include "support/Owned.h"

using qxtest::TestImageReader;

namespace {

// ---------------------------------------------------------------------------
// Reference counts

struct Counted : QXIReferenceCountedObject {
    Counted() { ++alive; }
    ~Counted() override { --alive; }
    static inline int alive = 0;
};

TEST(ReferenceCounting, CountStartsAtOneAndLastReleaseDeletes) {
    auto* object = new Counted;
    EXPECT_EQ(1, object->getReferenceCount());
    EXPECT_EQ(2, object->retain());
    EXPECT_EQ(1, object->release());
    EXPECT_EQ(1, Counted::alive);
    object->release();
    EXPECT_EQ(0, Counted::alive);
}

TEST(ReferenceCounting, HolderKeepsExactlyOneReference) {
    auto* object = new Counted;
    {
        QXIRefHolder holder;
        holder.assign(object);
        EXPECT_EQ(2, object->getReferenceCount());
        holder.assign(object);  // the same object again: still alive, same count
        EXPECT_EQ(2, object->getReferenceCount());
        holder.retain();  // one extra reference handed out
        EXPECT_EQ(3, object->getReferenceCount());
        object->release();
        EXPECT_EQ(object, holder.getAs<Counted>());
    }
    EXPECT_EQ(1, object->getReferenceCount());
    QXIRefHolder adopting;
    adopting.adopt(object);  // takes over our reference; freed with the holder
    QXIRefHolder empty;      // destroying an empty holder releases nothing
    EXPECT_TRUE(empty.empty());
}

TEST(ReferenceCounting, HolderDropsTheObjectOnLastRelease) {
    {
        QXIRefHolder holder;
        holder.adopt(new Counted);
        holder.assign(nullptr);
        EXPECT_EQ(0, Counted::alive);
        EXPECT_TRUE(holder.empty());
    }
    EXPECT_EQ(0, Counted::alive);
}

// ---------------------------------------------------------------------------
// A reader without decoding, to look at its state.

class BareReader : public QXIGeoImageReader {
public:
    BareReader() : QXIGeoImageReader(true) {}
    const char* getSourceName() const override { return "bare"; }
    QXStatusCode beginDecode(const QXIPixel&, const QXIScene&) override { return 0; }
    QXStatusCode decodeStrip(QXISceneBuffer&, const QXIScene&) override { return 0; }
    QXStatusCode endDecode() override { return 0; }
};

using qxtest::Owned;

TEST(ImageReader, NewReaderDefaults) {
    Owned reader(new BareReader);
    EXPECT_EQ(0u, reader->getWidth());
    EXPECT_EQ(0u, reader->getHeight());
    EXPECT_EQ(16, reader->getStripHeight());
    EXPECT_TRUE(reader->isSelective());
    EXPECT_EQ(1.0, reader->getMinMagnification());
    EXPECT_EQ(1.0, reader->getMaxMagnification());
    EXPECT_EQ(nullptr, reader->getGeoCoord());
    EXPECT_EQ(nullptr, reader->getPixelProps());
    EXPECT_EQ(nullptr, reader->getBackgroundPixel());
    EXPECT_EQ(nullptr, reader->getMetadata());
    EXPECT_TRUE(reader->usesWorldFile());
    EXPECT_EQ(0, reader->getNumBands());
    EXPECT_EQ(0, reader->getDataType());
    EXPECT_FALSE(reader->supportsCapability(1));
    EXPECT_EQ(nullptr, reader->getMaskSource());
}

TEST(ImageReader, InitializeWithoutImageEmptiesTheMetadata) {
    Owned reader(new BareReader);
    ASSERT_EQ(0, reader->initialize(false));
    ASSERT_NE(nullptr, reader->getMetadata());
    EXPECT_FALSE(reader->usesWorldFile());
    const uint32_t one = 1;
    ASSERT_EQ(0, reader->getMetadataForEdit()->addRecord(
                     QXIMetadataRecord("TEST::A", QXI_METADATA_DATATYPE_UINT32, &one)));
    const QXIMetadataDatabase* before = reader->getMetadata();
    ASSERT_EQ(0, reader->QXIImageReader::initialize(nullptr));
    EXPECT_EQ(before, reader->getMetadata());
    EXPECT_EQ(0u, reader->getMetadata()->getRecordCount());
    // Setting the database it already holds keeps its records.
    ASSERT_EQ(0, reader->getMetadataForEdit()->addRecord(
                     QXIMetadataRecord("TEST::A", QXI_METADATA_DATATYPE_UINT32, &one)));
    EXPECT_EQ(0, reader->setMetadata(reader->getMetadata()));
    EXPECT_EQ(1u, reader->getMetadata()->getRecordCount());
}

TEST(ImageReader, ImplicitPositionFollowsTheHeight) {
    Owned reader(new BareReader);
    reader->setDimensions(100, 50);
    ASSERT_EQ(0, reader->setImplicitGeoCoord(*reader.ptr));
    const QXIGeoCoord* geo = reader->getGeoCoord();
    ASSERT_NE(nullptr, geo);
    EXPECT_EQ(0.0, geo->getXOrigin());
    EXPECT_EQ(49.0, geo->getYOrigin());
    EXPECT_EQ(1.0, geo->getXResolution());
    EXPECT_EQ(-1.0, geo->getYResolution());
    EXPECT_TRUE(reader->hasImplicitGeoCoord());
    EXPECT_EQ(0, reader->setGeoCoord(QXIGeoCoord(1, 2, 3, -3, 0, 0, nullptr)));
    EXPECT_FALSE(reader->hasImplicitGeoCoord());
    EXPECT_EQ(1.0, reader->getGeoCoord()->getXOrigin());
}

TEST(ImageReader, ImplicitPositionOfAnImageWithoutRowsStartsAtZero) {
    Owned reader(new BareReader);
    reader->setDimensions(100, 0);
    ASSERT_EQ(0, reader->setImplicitGeoCoord(*reader.ptr));
    ASSERT_NE(nullptr, reader->getGeoCoord());
    EXPECT_EQ(0.0, reader->getGeoCoord()->getYOrigin());
}

TEST(ImageReader, ModificationsEstimateAndMapping) {
    Owned reader(new BareReader);
    reader->setDimensions(1000, 800);
    reader->setMagnification(0.25, 1.0);
    ASSERT_EQ(0, reader->setPixelProps(QXIPixel(QXI_COLORSPACE_RGB, 3, QXI_DATATYPE_UINT8)));

    struct {
        QXIScene scene;
        uint32_t flags;
    } modifications[] = {
        {{0, 0, 1000, 800, 1.0}, 0},
        {{0, 0, 500, 400, 0.5}, 0x10},
        {{10, 10, 100, 100, 1.0}, 4},
        {{0, 0, 250, 200, 0.25}, 0x10},
        {{0, 0, 100, 100, 0.25}, 0x14},
        {{0, 0, 10, 10, 0.125}, 0},  // outside the range: neither flag
    };
    for (const auto& m : modifications)
        EXPECT_EQ(m.flags, reader->getModifications(m.scene)) << m.scene.getMagnification();

    EXPECT_EQ(3072, reader->estimateSceneKilobytes(QXIScene(0, 0, 1024, 1024, 1.0)));
    EXPECT_EQ(0, reader->estimateSceneKilobytes(
                     QXIScene(0, 0, std::numeric_limits<double>::quiet_NaN(), 1, 1.0)));

    QXIScene mapped;
    EXPECT_TRUE(reader->mapSceneToReader(QXIScene(900, 0, 200, 100, 1.0), mapped));
    EXPECT_EQ(900.0, mapped.getX());
    EXPECT_EQ(100.0, mapped.getWidth());
    EXPECT_EQ(100.0, mapped.getHeight());
    EXPECT_FALSE(reader->mapSceneToReader(QXIScene(1000, 0, 10, 10, 1.0), mapped));
    EXPECT_EQ(1000.0, mapped.getX());
    EXPECT_EQ(10.0, mapped.getWidth());
}

TEST(ImageReader, SettersCopyClearAndPrecision) {
    Owned reader(new BareReader);
    ASSERT_EQ(0, reader->setPixelProps(QXIPixel(QXI_COLORSPACE_GRAYSCALE, 1, QXI_DATATYPE_UINT16)));
    uint16_t maximum = 0;
    std::memcpy(&maximum, reader->getMaxDynamicRange()->getSample(0).getValueAddress(), 2);
    EXPECT_EQ(65535, maximum);

    QXIPixel background(QXI_COLORSPACE_GRAYSCALE, 1, QXI_DATATYPE_UINT16);
    background.getSample(0).setValue16(77);
    ASSERT_EQ(0, reader->setBackgroundPixel(&background));
    background.getSample(0).setValue16(1);  // the stage holds its own copy
    uint16_t stored = 0;
    std::memcpy(&stored, reader->getBackgroundPixel()->getSample(0).getValueAddress(), 2);
    EXPECT_EQ(77, stored);
    ASSERT_EQ(0, reader->setBackgroundPixel(nullptr));
    EXPECT_EQ(nullptr, reader->getBackgroundPixel());

    EXPECT_EQ(0, reader->setSamplePrecision(0));
    EXPECT_EQ(16u, reader->getPixelProps()->getSample(0).getPrecision());
    EXPECT_EQ(0, reader->setSamplePrecision(12));
    EXPECT_EQ(12u, reader->getPixelProps()->getSample(0).getPrecision());
}

TEST(ImageReader, InitializeFromAnotherImage) {
    TestImageReader::Options o;
    o.width = 30;
    o.height = 20;
    o.bands = 3;
    o.minMagnification = 0.5;
    TestImageReader* source = TestImageReader::create(o);
    const double value = 30.0;
    ASSERT_EQ(0, source->getMetadataForEdit()->addRecord(
                     QXIMetadataRecord("IMAGE::WIDTH", QXI_METADATA_DATATYPE_FLOAT64, &value)));
    Owned reader(new BareReader);

    ASSERT_EQ(0, reader->initialize(source));
    source->release();  // the reader keeps copies, not the source

    EXPECT_EQ(30u, reader->getWidth());
    EXPECT_EQ(20u, reader->getHeight());
    EXPECT_EQ(3, reader->getNumBands());
    EXPECT_EQ(0.5, reader->getMinMagnification());
    ASSERT_NE(nullptr, reader->getGeoCoord());
    EXPECT_EQ(500000.0, reader->getGeoCoord()->getXOrigin());
    EXPECT_FALSE(reader->hasImplicitGeoCoord());
    // The source's own records stay; the IMAGE:: ones the fields carry go.
    const QXIMetadataDatabase* metadata = reader->getMetadata();
    ASSERT_NE(nullptr, metadata);
    EXPECT_TRUE(metadata->containsName("TEST::Name"));
    EXPECT_FALSE(metadata->containsName("IMAGE::WIDTH"));
}

TEST(ImageReader, WorldFileOnlyWhenEnabled) {
    Owned reader(new BareReader);
    ASSERT_EQ(0, reader->initialize(false));
    QXIODynamicMemStream stream;
    ASSERT_EQ(0, stream.initialize(64, 1.5f));
    ASSERT_EQ(0, stream.open());
    const char text[] = "2.0\n0.0\n0.0\n-2.0\n1000.0\n5000.0\n";
    ASSERT_EQ(sizeof text - 1, stream.write(text, sizeof text - 1));
    ASSERT_EQ(0, stream.seek(0, QXIOSeekBegin));

    bool read = true;
    EXPECT_EQ(0, reader->readWorldFile(stream, read, true));
    EXPECT_FALSE(read);
    EXPECT_EQ(nullptr, reader->getGeoCoord());

    EXPECT_EQ(0, reader->readWorldFile(stream, read, false));
    EXPECT_TRUE(read);
    ASSERT_NE(nullptr, reader->getGeoCoord());
    EXPECT_EQ(1000.0, reader->getGeoCoord()->getXOrigin());
    EXPECT_EQ(-2.0, reader->getGeoCoord()->getYResolution());
    stream.close();
}

// ---------------------------------------------------------------------------
// Fill pixel

TEST(ImageFillPixel, BlackAndOpaqueInEveryModel) {
    struct Case {
        QXIColorSpace space;
        uint16_t bands;
        std::vector<uint8_t> expected;
    } cases[] = {
        {0x10301, 4, {0, 0, 0, 255}},
        {0x402, 4, {255, 255, 255, 255}},
        {0x302, 3, {255, 255, 255}},
        {0x101, 1, {0}},
        {0x30101, 2, {0, 255}},
    };
    for (const Case& c : cases) {
        Owned reader(new BareReader);
        ASSERT_EQ(0, reader->setPixelProps(QXIPixel(c.space, c.bands, QXI_DATATYPE_UINT8)));
        auto fill = reader->createFillPixel();
        ASSERT_NE(nullptr, fill);
        ASSERT_EQ(c.bands, fill->getNumBands());
        for (uint16_t b = 0; b < c.bands; ++b)
            EXPECT_EQ(c.expected[b], *static_cast<const uint8_t*>(fill->getSample(b).getValueAddress()))
                << std::hex << c.space << " band " << b;
    }
}

TEST(ImageFillPixel, BackgroundPixelIsTakenAsItIs) {
    Owned reader(new BareReader);
    ASSERT_EQ(0, reader->setPixelProps(QXIPixel(0x10301, 4, QXI_DATATYPE_UINT8)));
    QXIPixel background(0x10301, 4, QXI_DATATYPE_UINT8);
    background.getSample(0).setValue8(9);  // alpha left at 0
    ASSERT_EQ(0, reader->setBackgroundPixel(&background));
    auto fill = reader->createFillPixel();
    ASSERT_NE(nullptr, fill);
    EXPECT_EQ(9, *static_cast<const uint8_t*>(fill->getSample(0).getValueAddress()));
    EXPECT_EQ(0, *static_cast<const uint8_t*>(fill->getSample(3).getValueAddress()));
}

// ---------------------------------------------------------------------------
// Stage manager base

class RefusingManager : public QXIImageStageManager {
public:
    QXStatusCode makeImageStage(uint32_t index, QXIImageStage*& stage) override {
        stage = nullptr;
        return index == 0 ? 50007 : 51206;
    }
};

class ManagerWithoutHooks : public QXIImageStageManager {};

TEST(ImageStageManager, BaseOperations) {
    auto* manager = new RefusingManager;
    QXIImageStage* stage = reinterpret_cast<QXIImageStage*>(0x1);
    EXPECT_EQ(0, manager->createOverviewImageStage(stage));
    EXPECT_EQ(nullptr, stage);
    stage = reinterpret_cast<QXIImageStage*>(0x1);
    EXPECT_EQ(51206, manager->createImageStage(3, stage));
    EXPECT_EQ(nullptr, stage);
    EXPECT_EQ(nullptr, manager->createImageStageOrNull(0));
    manager->setNumImages(4);
    EXPECT_EQ(4u, manager->getNumImages());
    manager->release();
}

TEST(ImageStageManager, ManagerWithoutHooksAnswersFailureInsteadOfRecursing) {
    auto* manager = new ManagerWithoutHooks;
    QXIImageStage* stage = nullptr;
    EXPECT_EQ(1, manager->createImageStage(0, stage));
    EXPECT_EQ(nullptr, stage);
    EXPECT_EQ(nullptr, manager->createImageStageOrNull(0));
    manager->release();
}

}  // namespace
