// torvo_image_reader_test.cpp - the Torvo handle and its stage manager from
// the inside: which stage the handle reads through for each kind of file,
// the strip height below it, the image list without the overview image, the
// overview made only on request and always as a generation-4 reader, the
// version information, levels and thread counts.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "filters/QXIMosaicFilter.h"
#include "framework/QXIODynamicMemStream.h"
#include "support/ClassicalBlobBuilder.h"
#include "support/torvo/TG2Encoder.h"
#include "support/torvo/TorvoImageEncoder.h"
#include "support/torvo/TorvoMosaicEncoder.h"
#include "torvo/TG2ImageReader.h"
#include "torvo/TG3SingleImageReader.h"
#include "torvo/TorvoImageReader.h"
#include "torvo/TorvoImageStageManager.h"

namespace {

using namespace qxtest::torvo;

struct Releaser {
    void operator()(QXIReferenceCountedObject* o) const { o->release(); }
};
template <class T>
using Ref = std::unique_ptr<T, Releaser>;

struct Handle {
    std::unique_ptr<QXIODynamicMemStream> stream;  // outlives the reader
    Ref<TorvoImageReader> reader;
    QXStatusCode status = -1;
};

std::unique_ptr<Handle> openHandle(const std::vector<uint8_t>& bytes) {
    auto h = std::make_unique<Handle>();
    h->stream = qxtest::memoryStreamOf(bytes);
    h->reader.reset(TorvoImageReader::create());
    h->status = h->reader->initialize(h->stream.get(), nullptr, TorvoMemoryUsageAuto, TorvoStreamUsageReopen);
    return h;
}

std::vector<uint8_t> singleImage(uint8_t generation, uint8_t levels) {
    ImageEncodeOptions options;
    options.generation = generation;
    options.levels = levels;
    options.subblock = 16;
    EncodedImage encoded;
    std::string error;
    EXPECT_TRUE(encodeImage(makeTestImage(40, 30, 3, 255, 5), options, encoded, error)) << error;
    return encoded.file.bytes;
}

EncodedMosaic composite(uint8_t generation, bool overview) {
    MosaicEncodeOptions options;
    options.tileWidth = 24;
    options.tileHeight = 20;
    options.overview = overview;
    options.image.generation = generation;
    options.image.levels = 2;
    options.image.subblock = 16;
    EncodedMosaic mosaic;
    std::string error;
    EXPECT_TRUE(encodeMosaic(makeTestImage(48, 40, 3, 255, 8), options, mosaic, error)) << error;
    return mosaic;
}

TEST(TorvoImageReader, GenerationTwoReadsThroughItsReaderOverTheManagersStream) {
    Image image(20, 16, 1, QXI_DATATYPE_UINT8);
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(encodeTG2(image, TG2EncodeOptions{}, bytes));
    auto h = openHandle(bytes);
    ASSERT_EQ(h->status, 0);
    EXPECT_NE(dynamic_cast<TG2ImageReader*>(h->reader->getPreviousStage()), nullptr);
    const TorvoImageStageManager* manager = h->reader->getStageManager();
    ASSERT_EQ(manager->getNumImages(), 1u);
    EXPECT_EQ(manager->getImageRecord(0)->imageId, 0u);
    EXPECT_EQ(manager->getImageRecord(0)->kind, TorvoImageKindTG2);
    EXPECT_EQ(manager->getImageRecord(1), nullptr);
    EXPECT_EQ(manager->getContainer(), nullptr);
    EXPECT_EQ(h->reader->getPreviousStage()->getStripHeight(), 64);
}

TEST(TorvoImageReader, OneImageReadsThroughItsSingleReader) {
    for (uint8_t generation : {3, 4}) {
        SCOPED_TRACE(generation);
        const std::vector<uint8_t> bytes = singleImage(generation, 3);
        auto h = openHandle(bytes);
        ASSERT_EQ(h->status, 0);
        QXIImageStage* below = h->reader->getPreviousStage();
        EXPECT_EQ(dynamic_cast<TG4SingleImageReader*>(below) != nullptr, generation == 4);
        EXPECT_NE(dynamic_cast<TG3SingleImageReader*>(below), nullptr);
        EXPECT_EQ(h->reader->getMosaic(), nullptr);
        EXPECT_EQ(below->getStripHeight(), 64);
        EXPECT_EQ(h->reader->getNumLevels(), 3);
        // The header bytes of the file and the opener's choices.
        const TorvoImageVersionInfo& info = h->reader->getVersionInfo();
        EXPECT_EQ(std::vector<uint8_t>(info.header, info.header + 8),
                  std::vector<uint8_t>(bytes.begin(), bytes.begin() + 8));
        EXPECT_EQ(info.memoryUsage, TorvoMemoryUsageAuto);
        EXPECT_EQ(info.streamUsage, TorvoStreamUsageReopen);
        // Threads go to the manager and the single reader.
        h->reader->setNumThreads(2);
        EXPECT_EQ(h->reader->getNumThreads(), 2);
        EXPECT_EQ(h->reader->getStageManager()->getNumThreads(), 2);
    }
}

TEST(TorvoImageReader, SeveralImagesReadThroughAMosaicWithoutTheOverview) {
    for (uint8_t generation : {3, 4}) {
        SCOPED_TRACE(generation);
        const EncodedMosaic mosaic = composite(generation, true);
        ASSERT_TRUE(mosaic.overview);
        auto h = openHandle(mosaic.file.bytes);
        ASSERT_EQ(h->status, 0);
        QXIMosaicFilter* filter = h->reader->getMosaic();
        ASSERT_NE(filter, nullptr);
        EXPECT_EQ(h->reader->getPreviousStage(), filter);
        EXPECT_EQ(h->reader->getSingleReader(), nullptr);
        EXPECT_EQ(filter->getStripHeight(), 64);
        EXPECT_TRUE(filter->getCloseUnusedTiles());
        EXPECT_TRUE(filter->hasOverview());
        // A new mosaic handle has no thread count of its own.
        EXPECT_EQ(h->reader->getNumThreads(), -1);

        TorvoImageStageManager* manager = h->reader->getStageManager();
        ASSERT_EQ(manager->getNumImages(), mosaic.tiles.size());
        for (uint32_t i = 0; i < manager->getNumImages(); ++i)
            EXPECT_EQ(manager->getImageRecord(i)->imageId, mosaic.tiles[i].imageId);
        ASSERT_NE(manager->getOverviewRecord(), nullptr);
        EXPECT_EQ(manager->getOverviewRecord()->imageId, mosaic.overview->imageId);

        // The overview is made on request, as a generation-4 reader whatever
        // the file's generation.
        QXIImageStage* overview = nullptr;
        ASSERT_EQ(manager->createOverviewImageStage(overview), 0);
        Ref<QXIImageStage> held(overview);
        EXPECT_NE(dynamic_cast<TG4SingleImageReader*>(overview), nullptr);
        EXPECT_EQ(manager->getOverviewRecord()->numLevels, 2);

        // Readers made afterwards get the manager's thread count.
        h->reader->setNumThreads(3);
        QXIImageStage* tile = nullptr;
        ASSERT_EQ(manager->createImageStage(1, tile), 0);
        Ref<QXIImageStage> heldTile(tile);
        EXPECT_EQ(dynamic_cast<TG3SingleImageReader*>(tile)->getNumThreads(), 3);
        EXPECT_EQ(manager->createImageStage(manager->getNumImages(), tile), qxs::kBadParameter);
        EXPECT_EQ(tile, nullptr);
    }
}

TEST(TorvoImageReader, FileWithoutOverviewOffersNone) {
    const EncodedMosaic mosaic = composite(4, false);
    auto h = openHandle(mosaic.file.bytes);
    ASSERT_EQ(h->status, 0);
    EXPECT_EQ(h->reader->getStageManager()->getOverviewRecord(), nullptr);
    QXIImageStage* overview = reinterpret_cast<QXIImageStage*>(&h);
    EXPECT_EQ(h->reader->getStageManager()->createOverviewImageStage(overview), 0);
    EXPECT_EQ(overview, nullptr);
    EXPECT_EQ(h->reader->getNumLevels(), 2);  // the largest of the tiles made so far
}

TEST(TorvoImageReader, ManagerRefusesANullStreamAndASecondFile) {
    Ref<TorvoImageStageManager> manager(TorvoImageStageManager::create());
    EXPECT_EQ(manager->openStream(nullptr, 1, 3), qxs::kBadParameter);
    const std::vector<uint8_t> bytes = singleImage(4, 1);
    auto stream = qxtest::memoryStreamOf(bytes);
    ASSERT_EQ(manager->openStream(stream.get(), 1, 3), 0);
    EXPECT_EQ(manager->openStream(stream.get(), 1, 3), qxs::kBadParameter);
}

// A manager whose plane-index estimates are given by the test.
class FixedEstimateManager : public TorvoImageStageManager {
public:
    explicit FixedEstimateManager(std::vector<uint64_t> estimates) : m_estimates(std::move(estimates)) {}

protected:
    QXStatusCode estimateImageBytes(uint32_t, uint64_t& bytes) override {
        // Images beyond the list estimate nothing.
        bytes = m_next < m_estimates.size() ? m_estimates[m_next] : 0;
        ++m_next;
        return 0;
    }

private:
    std::vector<uint64_t> m_estimates;
    size_t m_next = 0;
};

TEST(TorvoImageStageManager, AutoMemorySwitchesToLowOnlyAboveTheLimit) {
    const EncodedMosaic mosaic = composite(4, true);  // five images with the overview
    constexpr uint64_t kLimit = TorvoImageStageManager::kAutoMemoryLimit;
    static_assert(kLimit == 268435456);
    struct Case {
        std::vector<uint64_t> estimates;
        int32_t memoryUsage;  // asked
        int32_t expected;
    };
    const Case cases[] = {
        {{kLimit - 2, 1, 1}, TorvoMemoryUsageAuto, TorvoMemoryUsageAuto},
        {{kLimit - 1, 1, 1}, TorvoMemoryUsageAuto, TorvoMemoryUsageLow},
        {{0, 0, kLimit + 1}, TorvoMemoryUsageAuto, TorvoMemoryUsageLow},
        // The overview image (listed last) counts too.
        {{0, 0, 0, 0, kLimit + 1}, TorvoMemoryUsageAuto, TorvoMemoryUsageLow},
        // A sum that would wrap past 2^64 still counts as over the limit.
        {{UINT64_MAX, 2, 0}, TorvoMemoryUsageAuto, TorvoMemoryUsageLow},
        // Only Auto is switched.
        {{UINT64_MAX, 0, 0}, TorvoMemoryUsageHigh, TorvoMemoryUsageHigh},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.estimates[0]);
        auto stream = qxtest::memoryStreamOf(mosaic.file.bytes);
        Ref<FixedEstimateManager> manager(new FixedEstimateManager(c.estimates));
        ASSERT_EQ(manager->openStream(stream.get(), c.memoryUsage, TorvoStreamUsageReopen), 0);
        EXPECT_EQ(manager->getMemoryUsage(), c.expected);
        // Readers made afterwards carry the settled value.
        QXIImageStage* tile = nullptr;
        ASSERT_EQ(manager->createImageStage(0, tile), 0);
        Ref<QXIImageStage> held(tile);
        EXPECT_EQ(dynamic_cast<TG4SingleImageReader*>(tile)->getVersionInfo().memoryUsage, c.expected);
    }
}

}  // namespace
