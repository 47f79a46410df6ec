// TestImageReader.h - a reader for tests of the read protocol and the C
// interface: it serves computed samples of any data type and band count,
// records every decode hook it receives, and fails on request. The delegates
// beside it record progress and stop a read after a given number of calls.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "framework/QXIImageFilter.h"
#include "framework/QXIImageReader.h"
#include "framework/QXIScene.h"
#include "qxi/qxic.h"

namespace qxtest {

enum class Hook { Begin, Strip, End };

// One hook call as the reader saw it.
struct HookCall {
    Hook hook;
    QXIScene scene;               // begin: the read scene; strip: the strip scene
    std::vector<uint16_t> bands;  // image band of each wanted / buffer band
    uint32_t columns = 0;         // strip buffer size
    uint32_t rows = 0;
    const void* plane0 = nullptr;  // strip buffer's first plane
};

class TestImageReader : public QXIGeoImageReader {
public:
    struct Options {
        uint32_t width = 64;
        uint32_t height = 64;
        uint16_t bands = 1;
        QXIDataType type = QXI_DATATYPE_UINT8;
        // 0: gray for 1 band, RGB for 3, multispectral otherwise.
        QXIColorSpace colorSpace = QXI_COLORSPACE_NONE;
        bool selectsBands = true;
        double minMagnification = 1.0;
        double maxMagnification = 1.0;
        bool anyMagnification = false;  // capability 1
        std::string sourceName = "test-source";
    };

    // A new reader holding one reference (the caller's).
    static TestImageReader* create(const Options& options);

    // The sample (band, column, row) of the grid at any magnification.
    static double sampleValue(QXIDataType type, uint16_t band, int64_t column, int64_t row);

    // The hook fails with the status (0 clears); a strip failure happens at
    // the stripIndex-th strip (0-based) of each read. Hooks fail independently.
    void failAt(Hook hook, QXStatusCode status, int32_t stripIndex = 0);
    // Failing hooks throw QXUtilException with their status instead.
    void throwOnFailure(bool enable) { m_throw = enable; }

    const std::vector<HookCall>& calls() const { return m_calls; }
    size_t countCalls(Hook hook) const;
    void clearCalls() { m_calls.clear(); }

    const char* getSourceName() const override { return m_options.sourceName.c_str(); }
    bool supportsCapability(int32_t capability) const override;

    QXStatusCode beginDecode(const QXIPixel& wanted, const QXIScene& scene) override;
    QXStatusCode decodeStrip(QXISceneBuffer& strip, const QXIScene& stripScene) override;
    QXStatusCode endDecode() override;

private:
    explicit TestImageReader(const Options& options);
    QXStatusCode setUp();
    QXStatusCode fail(QXStatusCode status) const;

    Options m_options;
    std::vector<HookCall> m_calls;
    QXStatusCode m_beginFailure = 0;
    QXStatusCode m_stripFailure = 0;
    QXStatusCode m_endFailure = 0;
    int32_t m_failStrip = 0;
    int32_t m_stripsSinceBegin = 0;
    bool m_throw = false;
};

// A transparent filter, made with one reference, over a stage it retains.
QXIImageFilter* createPassThroughFilter(QXIImageStage* previous);

// Records every fraction; answers failStatus from its failOnCall-th call on
// (1-based; 0 never fails).
class RecordingProgress : public QXIProgressDelegate {
public:
    QXStatusCode reportProgress(float fraction) override;
    std::vector<float> fractions;
    int failOnCall = 0;
    QXStatusCode failStatus = 0;
};

// Answers status from its stopOnCall-th call on (1-based; 0 never stops).
class CountingInterrupt : public QXIInterruptDelegate {
public:
    QXStatusCode checkInterrupt() override;
    int calls = 0;
    int stopOnCall = 0;
    QXStatusCode status = 0;
};

// The reader as a C handle that owns the reader's first reference.
QXIImageHandle openTestImage(const TestImageReader::Options& options,
                             TestImageReader** reader = nullptr);

}  // namespace qxtest
