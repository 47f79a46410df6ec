// TG2DBInfo.cpp - level arithmetic of a generation-2 image and the reading of
// its description from a stream.
#include "torvo/TG2DBInfo.h"

#include <new>

#include "framework/QXIOBigEndianAdapter.h"
#include "framework/QXIOStreamInf.h"
#include "framework/QXIOStreamUtils.h"
#include "framework/QXStatusGuard.h"
#include "torvo/TG2FileHeader.h"

namespace {

// ceil(dim / 2^level) for level >= 0, dim << -level otherwise; -1 when that
// does not fit int32.
int64_t dimAtLevel(int64_t dim, int32_t level) {
    if (level >= 0) return level >= 62 ? 1 : ((dim - 1) >> level) + 1;
    if (-level >= 31) return -1;
    const int64_t v = dim << -level;
    return v > INT32_MAX ? -1 : v;
}

bool fitsInt32(int64_t v) { return v >= 0 && v <= INT32_MAX; }

}  // namespace

TG2DBInfo::~TG2DBInfo() = default;

QXStatusCode TG2DBInfo::lockIfShared() { return shared ? lock() : qxs::kSuccess; }
QXStatusCode TG2DBInfo::unlockIfShared() { return shared ? unlock() : qxs::kSuccess; }

QXStatusCode TG2DBInfo::lock() {
    return m_mutex.lock() == qxs::kSuccess ? qxs::kSuccess : qxs::kMutexLock;
}

QXStatusCode TG2DBInfo::unlock() {
    return m_mutex.unlock() == qxs::kSuccess ? qxs::kSuccess : qxs::kMutexUnlock;
}

QXStatusCode TG2DBInfo::getFileLevelDims(int32_t fileLevel, int32_t& w, int32_t& h) const {
    const int64_t lw = dimAtLevel(width, fileLevel);
    const int64_t lh = dimAtLevel(height, fileLevel);
    if (lw < 0 || lh < 0) return qxs::kIntegerOverflow;
    w = static_cast<int32_t>(lw);
    h = static_cast<int32_t>(lh);
    return qxs::kSuccess;
}

QXStatusCode TG2DBInfo::getLevelRect(int32_t level, TG2Rect& rect) const {
    rect = TG2Rect();
    if (crop.isEmpty()) return qxs::kSuccess;
    int64_t x0, y0, x1, y1;
    if (level >= 0) {
        const int32_t s = level >= 62 ? 62 : level;
        x0 = int64_t{crop.x0} >> s;
        y0 = int64_t{crop.y0} >> s;
        x1 = x0 + ((int64_t{crop.x1} - crop.x0) >> s);
        y1 = y0 + ((int64_t{crop.y1} - crop.y0) >> s);
    } else {
        const int32_t s = -level;
        if (s >= 31) return qxs::kIntegerOverflow;
        x0 = int64_t{crop.x0} << s;
        y0 = int64_t{crop.y0} << s;
        x1 = x0 + ((int64_t{crop.x1} - crop.x0 + 1) << s) - 1;
        y1 = y0 + ((int64_t{crop.y1} - crop.y0 + 1) << s) - 1;
    }
    const int64_t fileLevel = int64_t{level} + cropLevel;
    const int64_t lw = dimAtLevel(width, static_cast<int32_t>(fileLevel));
    const int64_t lh = dimAtLevel(height, static_cast<int32_t>(fileLevel));
    if (lw < 0 || lh < 0 || !fitsInt32(x0) || !fitsInt32(y0)) return qxs::kIntegerOverflow;
    x1 = std::min(x1, lw - 1);
    y1 = std::min(y1, lh - 1);
    rect = TG2Rect{static_cast<int32_t>(x0), static_cast<int32_t>(y0), static_cast<int32_t>(x1),
                   static_cast<int32_t>(y1)};
    return qxs::kSuccess;
}

QXStatusCode TG2DBInfo::getDimsAtLevel(int32_t level, uint32_t& w, uint32_t& h) const {
    TG2Rect rect;
    const QXStatusCode status = getLevelRect(level, rect);
    if (status != qxs::kSuccess) return status;
    w = static_cast<uint32_t>(rect.width());
    h = static_cast<uint32_t>(rect.height());
    return qxs::kSuccess;
}

QXStatusCode TG2DBInfo::getDecodeRegion(const TG2Rect& scene, int32_t level, TG2Rect& region,
                                        int32_t& fileLevel) const {
    fileLevel = level + static_cast<int32_t>(cropLevel);
    TG2Rect rect;
    const QXStatusCode status = getLevelRect(level, rect);
    if (status != qxs::kSuccess) return status;
    const int64_t x0 = int64_t{scene.x0} + rect.x0, y0 = int64_t{scene.y0} + rect.y0;
    const int64_t x1 = int64_t{scene.x1} + rect.x0, y1 = int64_t{scene.y1} + rect.y0;
    if (scene.isEmpty() || x0 < rect.x0 || y0 < rect.y0 || x1 > rect.x1 || y1 > rect.y1)
        return qxs::kTG2SupportTooLarge;
    region = TG2Rect{static_cast<int32_t>(x0), static_cast<int32_t>(y0), static_cast<int32_t>(x1),
                     static_cast<int32_t>(y1)};
    return qxs::kSuccess;
}

// ---------------------------------------------------------------------------
// TG2FileDBInfo

TG2FileDBInfo::~TG2FileDBInfo() {
    m_subbands.clear();
    // The owned stream duplicates the caller's, whose close may throw.
    if (m_ownedStream)
        (void)guardStatus([&] { return m_ownedStream->isOpen() ? m_ownedStream->close() : qxs::kSuccess; });
}

QXStatusCode TG2FileDBInfo::beginAccess() {
    if (!m_stream) return qxs::kTG2IOError;
    if (m_stream->isOpen()) return qxs::kSuccess;
    return m_stream->open() == qxs::kSuccess ? qxs::kSuccess : qxs::kTG2IOError;
}

QXStatusCode TG2FileDBInfo::endAccess() {
    if (!m_stream || m_keepOpen || !m_stream->isOpen()) return qxs::kSuccess;
    return m_stream->close() == qxs::kSuccess ? qxs::kSuccess : qxs::kTG2IOError;
}

std::unique_ptr<TG2DBInfo> TG2FileDBInfo::clone() const {
    if (!m_stream) return nullptr;
    std::unique_ptr<QXIOStreamInf> duplicate(m_stream->duplicate());
    if (!duplicate) return nullptr;
    std::unique_ptr<TG2FileDBInfo> copy(new (std::nothrow) TG2FileDBInfo(duplicate.get(), m_keepOpen, m_cache));
    if (!copy) return nullptr;
    copy->m_ownedStream = std::move(duplicate);
    copy->dither = dither;
    try {
        if (copy->read() != qxs::kSuccess) return nullptr;
    } catch (...) {
        return nullptr;
    }
    return copy;
}

QXStatusCode TG2FileDBInfo::read() {
    QXStatusCode status = beginAccess();
    if (status != qxs::kSuccess) return status;
    status = readBody();
    const QXStatusCode endStatus = endAccess();
    return status != qxs::kSuccess ? status : endStatus;
}

QXStatusCode TG2FileDBInfo::readBody() {
    m_subbands.clear();
    m_streamSize = getStreamSize(m_stream);
    if (m_streamSize < 0) return qxs::kTG2IOError;
    if (m_stream->seek(0, QXIOSeekBegin) != qxs::kSuccess) return qxs::kTG2IOError;
    QXIOBigEndianAdapter in(m_stream);
    TG2FileHeader header;
    QXStatusCode status = header.read(in);
    if (status != qxs::kSuccess) return status;

    width = header.width;
    height = header.height;
    numLevels = header.numLevels;
    numBands = header.numBands;
    for (int i = 0; i < 3; ++i) version[i] = header.version[i];
    m_metadataOffset = header.metadataOffset;
    m_dataStart = header.dataStart;
    crop = TG2Rect{0, 0, static_cast<int32_t>(width - 1), static_cast<int32_t>(height - 1)};
    cropLevel = 0;
    cropped = header.hasCrop;
    if (header.hasCrop) {
        // The crop lies in the grid of its level; outside it no scene could be
        // mapped to coefficients.
        int32_t lw = 0, lh = 0;
        if (header.cropLevel > numLevels) return qxs::kTG2BadMarker;
        status = getFileLevelDims(static_cast<int32_t>(header.cropLevel), lw, lh);
        if (status != qxs::kSuccess) return status;
        const uint32_t* c = header.crop;
        if (c[0] > c[2] || c[1] > c[3] || c[2] >= static_cast<uint32_t>(lw) ||
            c[3] >= static_cast<uint32_t>(lh))
            return qxs::kTG2BadMarker;
        crop = TG2Rect{static_cast<int32_t>(c[0]), static_cast<int32_t>(c[1]),
                       static_cast<int32_t>(c[2]), static_cast<int32_t>(c[3])};
        cropLevel = header.cropLevel;
    }
    return readSubbands(header.subbandOffsets);
}

QXStatusCode TG2FileDBInfo::readSubbands(const std::vector<uint32_t>& offsets) {
    m_subbands.resize(offsets.size());
    for (size_t k = 0; k < offsets.size(); ++k) {
        if (offsets[k] == 0) continue;
        // A block ends where the next one starts; offsets that do not increase
        // would give negative sizes.
        int64_t end = m_streamSize;
        for (size_t j = k + 1; j < offsets.size(); ++j) {
            if (offsets[j] == 0) continue;
            end = offsets[j];
            break;
        }
        if (end <= int64_t{offsets[k]} || end > m_streamSize) return qxs::kTG2BadMarker;
        std::unique_ptr<TG2FileSubbandInfo> info(new (std::nothrow) TG2FileSubbandInfo(
            static_cast<uint32_t>(k), this, m_stream, m_streamSize, numBands));
        if (!info) return qxs::kTG2MemAlloc;
        const QXStatusCode status = info->read(offsets[k], end, m_cache);
        if (status != qxs::kSuccess) return status;
        if (info->getTileCount() != 0) m_subbands[k] = std::move(info);
    }
    return qxs::kSuccess;
}
