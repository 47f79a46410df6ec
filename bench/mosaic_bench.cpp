// mosaic_bench.cpp - the cost of the mosaic: a composite of 16 tiles of
// 1024 x 1024 against the same pixels as one 4096 x 4096 image, read whole at
// magnifications 1 and 1/4. Two sources: lossless generation-4 Torvo files
// made by the test encoder (one image, and a composite file whose tiles are
// images with their geographic positions, decoded by the single-image
// readers), and computed test tiles whose
// decode costs next to nothing, which shows the mosaic's own overhead.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "filters/QXIMosaicFilter.h"
#include "framework/QXIImageStageManager.h"
#include "framework/QXIOFileStream.h"
#include "framework/QXIPixel.h"
#include "framework/QXISceneBuffer.h"
#include "support/TestPaths.h"
#include "support/MosaicTestManager.h"
#include "support/torvo/TorvoImageEncoder.h"
#include "support/torvo/TorvoMosaicEncoder.h"
#include "torvo/TG3Container.h"
#include "torvo/TG3SingleImageReader.h"

namespace {

constexpr uint32_t kTile = 1024;
constexpr uint32_t kGrid = 4;
constexpr uint32_t kSide = kTile * kGrid;
constexpr uint16_t kBands = 3;

struct Releaser {
    void operator()(QXIReferenceCountedObject* object) const {
        if (object) object->release();
    }
};
template <class T>
using Ref = std::unique_ptr<T, Releaser>;

// An encoded file written to disk and opened as a file's stage manager
// opens it. (A memory stream would not do: every decoder duplicates the
// container's stream, which for memory copies the whole file.)
struct TorvoFile {
    std::unique_ptr<QXIOFileStream> stream;
    std::unique_ptr<TG3FileSimpleContainer> container;

    bool open(const std::vector<uint8_t>& bytes, const std::string& name) {
        // Removed at exit, after the files (made later) are closed.
        static const struct Scratch {
            std::filesystem::path dir = qxtest::makeScratchDir("mosaic-bench");
            ~Scratch() {
                std::error_code ignored;
                std::filesystem::remove_all(dir, ignored);
            }
        } scratch;
        const std::string path = (scratch.dir / name).string();
        if (!qxtest::torvo::writeFile(path, bytes)) return false;
        stream = std::make_unique<QXIOFileStream>();
        if (stream->initialize(path.c_str(), "rb") != qxs::kSuccess) return false;
        container = std::make_unique<TG3FileSimpleContainer>(stream.get(), false);
        return container->open() == qxs::kSuccess;
    }
};

TG3SingleImageReader* openReader(TorvoFile& file, uint32_t imageId, QXIImageStageManager* manager) {
    TG3SingleImageReader* reader = TG4SingleImageReader::create();
    if (reader && reader->initialize(manager, file.container.get(), imageId, nullptr, 1, 3) != qxs::kSuccess) {
        reader->release();
        return nullptr;
    }
    return reader;
}

// Serves the images of the composite file as its stage manager would.
class TorvoTileManager : public QXIImageStageManager {
public:
    TorvoTileManager(TorvoFile* file, const qxtest::torvo::EncodedMosaic* mosaic)
        : m_file(file), m_mosaic(mosaic) {
        setNumImages(static_cast<uint32_t>(mosaic->tiles.size()));
    }
    QXStatusCode makeImageStage(uint32_t index, QXIImageStage*& stage) override {
        stage = index < m_mosaic->tiles.size() ? openReader(*m_file, m_mosaic->tiles[index].imageId, this)
                                               : nullptr;
        return stage ? qxs::kSuccess : qxs::kFailure;
    }

private:
    TorvoFile* m_file;
    const qxtest::torvo::EncodedMosaic* m_mosaic;
};

struct TorvoInput {
    qxtest::torvo::EncodedImage whole;
    qxtest::torvo::EncodedMosaic mosaic;
    TorvoFile wholeFile;
    TorvoFile mosaicFile;
    bool ok = false;
};

TorvoInput& torvoInput() {
    static TorvoInput input = [] {
        TorvoInput in;
        const qxtest::torvo::SourceImage image = qxtest::torvo::makeTestImage(kSide, kSide, kBands, 255, 7);
        qxtest::torvo::ImageEncodeOptions options;
        options.generation = 4;
        options.levels = 4;
        options.geo = std::array<double, 4>{0.0, double(kSide), 1.0, -1.0};
        qxtest::torvo::MosaicEncodeOptions tiles;
        tiles.tileWidth = kTile;
        tiles.tileHeight = kTile;
        tiles.geo = *options.geo;
        tiles.image = options;
        std::string error;
        if (!qxtest::torvo::encodeImage(image, options, in.whole, error) ||
            !qxtest::torvo::encodeMosaic(image, tiles, in.mosaic, error)) {
            std::fprintf(stderr, "encoding failed: %s\n", error.c_str());
            return in;
        }
        in.ok = in.mosaic.tiles.size() == kGrid * kGrid && in.wholeFile.open(in.whole.file.bytes, "whole.tvo") &&
                in.mosaicFile.open(in.mosaic.file.bytes, "composite.tvo");
        return in;
    }();
    return input;
}

void readWhole(benchmark::State& state, QXIImageStage& stage, double m) {
    uint32_t w = 0;
    uint32_t h = 0;
    if (stage.getDimsAtMag(m, w, h) != qxs::kSuccess) {
        state.SkipWithError("no dimensions");
        return;
    }
    QXISceneBuffer buffer(*stage.getPixelProps(), w, h);
    for (auto _ : state) {
        const QXStatusCode status = stage.read(QXIScene(0, 0, w, h, m), buffer);
        if (status != qxs::kSuccess) {
            state.SkipWithError(("read failed: " + std::to_string(status)).c_str());
            return;
        }
        benchmark::DoNotOptimize(buffer.getBandData(0));
    }
    state.SetItemsProcessed(state.iterations() * int64_t{w} * h);
}

double magOf(const benchmark::State& state) {
    return state.range(0) == 1 ? 1.0 : 0.25;
}

void BM_TorvoSingleImage(benchmark::State& state) {
    TorvoInput& in = torvoInput();
    if (!in.ok) return state.SkipWithError("encoding failed");
    Ref<TG3SingleImageReader> reader(openReader(in.wholeFile, in.whole.info.imageId, nullptr));
    reader->setStripHeight(64);
    readWhole(state, *reader, magOf(state));
}

// Argument 2: 0 closes idle tiles (as the Torvo reader asks), 1 keeps them
// open between reads like the single image keeps its decoder.
void BM_TorvoMosaic(benchmark::State& state) {
    TorvoInput& in = torvoInput();
    if (!in.ok) return state.SkipWithError("encoding failed");
    Ref<TorvoTileManager> manager(new TorvoTileManager(&in.mosaicFile, &in.mosaic));
    Ref<QXIMosaicFilter> mosaic(QXIMosaicFilter::create());
    mosaic->setCloseUnusedTiles(state.range(1) == 0);
    if (mosaic->initialize(manager.get(), nullptr, true, true, 0) != qxs::kSuccess)
        return state.SkipWithError("mosaic set-up failed");
    mosaic->setMergeOptions(QXI_MERGE_TOLERANT, 16.0);
    mosaic->setStripHeight(64);
    readWhole(state, *mosaic, magOf(state));
}

qxtest::MosaicTestTile::Options computedTile(uint32_t x, uint32_t y, uint32_t w, uint32_t h) {
    qxtest::MosaicTestTile::Options o;
    o.width = w;
    o.height = h;
    o.bands = kBands;
    o.minMagnification = 0.125;
    o.xOrigin = x;
    o.yOrigin = kSide - double(y);
    o.columnShift = x;
    o.rowShift = y;
    o.stripHeight = 64;
    return o;
}

void BM_ComputedSingleImage(benchmark::State& state) {
    Ref<qxtest::MosaicTestTile> image(qxtest::MosaicTestTile::create(computedTile(0, 0, kSide, kSide)));
    readWhole(state, *image, magOf(state));
}

void BM_ComputedMosaic(benchmark::State& state) {
    Ref<qxtest::MosaicTestManager> manager(qxtest::MosaicTestManager::create());
    for (uint32_t ty = 0; ty < kGrid; ++ty)
        for (uint32_t tx = 0; tx < kGrid; ++tx)
            manager->addTile(computedTile(tx * kTile, ty * kTile, kTile, kTile));
    Ref<QXIMosaicFilter> mosaic(QXIMosaicFilter::create());
    if (mosaic->initialize(manager.get(), nullptr, true, true, 0) != qxs::kSuccess)
        return state.SkipWithError("mosaic set-up failed");
    mosaic->setMergeOptions(QXI_MERGE_TOLERANT, 16.0);
    mosaic->setStripHeight(64);
    readWhole(state, *mosaic, magOf(state));
}

// First argument: 1 for magnification 1, 4 for magnification 1/4.
BENCHMARK(BM_TorvoSingleImage)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TorvoMosaic)
    ->Args({1, 0})
    ->Args({4, 0})
    ->Args({1, 1})
    ->Args({4, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_ComputedSingleImage)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ComputedMosaic)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
