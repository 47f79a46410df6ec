// TorvoImageReaderInterface.h - what every Torvo reader carries besides its
// image-stage base: the opener's memory and stream choices, the file's
// version bytes, the level count and the worker-thread count.
#pragma once

#include <cstdint>

#include "framework/QXStatusCode.h"

// How much memory a decode may use for plane indexes.
enum TorvoMemoryUsage : int32_t {
    TorvoMemoryUsageAuto = 1,
    TorvoMemoryUsageLow = 2,
    TorvoMemoryUsageMedium = 3,
    TorvoMemoryUsageHigh = 4,
};

// 2 keeps the container stream open; any other value (3 from the exported
// functions) opens it around every access.
enum TorvoStreamUsage : int32_t {
    TorvoStreamUsageKeepOpen = 2,
    TorvoStreamUsageReopen = 3,
};

struct TorvoImageVersionInfo {
    int32_t memoryUsage = 0;
    int32_t streamUsage = 0;
    // "trvo", major, minor, tweak, letter.
    uint8_t header[8] = {};
};

class TorvoImageReaderInterface {
public:
    TorvoImageReaderInterface() = default;
    virtual ~TorvoImageReaderInterface();

    virtual uint8_t getNumLevels() const = 0;
    // 0 or below: the decode pipeline's default.
    virtual void setNumThreads(int32_t count) = 0;
    virtual int32_t getNumThreads() const = 0;

    QXStatusCode setVersionInfo(int32_t memoryUsage, int32_t streamUsage, const uint8_t header[8]);
    const TorvoImageVersionInfo& getVersionInfo() const { return m_versionInfo; }

private:
    TorvoImageVersionInfo m_versionInfo;
};
