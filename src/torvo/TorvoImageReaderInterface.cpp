// TorvoImageReaderInterface.cpp - the version record every Torvo reader keeps.
#include "torvo/TorvoImageReaderInterface.h"

#include <cstring>

TorvoImageReaderInterface::~TorvoImageReaderInterface() = default;

QXStatusCode TorvoImageReaderInterface::setVersionInfo(int32_t memoryUsage, int32_t streamUsage,
                                                       const uint8_t header[8]) {
    m_versionInfo.memoryUsage = memoryUsage;
    m_versionInfo.streamUsage = streamUsage;
    std::memcpy(m_versionInfo.header, header, sizeof m_versionInfo.header);
    return qxs::kSuccess;
}
