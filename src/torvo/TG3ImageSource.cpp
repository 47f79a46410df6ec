// TG3ImageSource.cpp - loading an image's description and its level
// geometry.
#include "torvo/TG3ImageSource.h"

#include <algorithm>
#include <new>

#include "torvo/TG3Container.h"
#include "torvo/TG3HeaderPacket.h"
#include "torvo/TG3MetadataSupport.h"

TG3ImageSource::~TG3ImageSource() = default;

QXStatusCode TG3ImageSource::load() {
    if (m_loaded || !m_container) return qxs::kTorvoBadContext;
    m_loaded = true;
    const TG3PacketType pattern(TG3PacketTypeHeader, TG3PacketType::kAnyKey,
                                TG3PacketType::kAnyKey, m_imageId, 255, 255);
    DBObject* object = nullptr;
    QXStatusCode status = m_container->findObject(pattern, object);
    if (status != qxs::kSuccess) return status;
    const auto* header = dynamic_cast<const TG3HeaderPacket*>(object);
    if (!header || !header->getImageInfo()) return qxs::kTorvoBadContext;
    try {
        m_info = std::make_unique<TG3ImageInfo>(*header->getImageInfo());
        m_extras = std::make_unique<TG3ImageExtras>();
    } catch (...) {
        m_info.reset();
        return qxs::kTorvoOutOfMemory;
    }
    TG3ImageDesc desc;
    status = m_container->findImageDesc(m_imageId, desc);
    if (status != qxs::kSuccess) return status;
    bool present = false;
    return readImageExtras(m_imageId, present, *m_extras, m_info->colorCode);
}

QXStatusCode TG3ImageSource::readImageExtras(uint32_t imageId, bool& present,
                                             TG3ImageExtras& extras, uint32_t colorCode) {
    present = false;
    TG3MetadataSupport* support = m_container->getMetadataSupport();
    if (!support) return qxs::kSuccess;
    present = support->hasMetadata(
        TG3MetadataDesc{TG3MetadataDesc::kKindExtras, 0, imageId});
    if (!present) return qxs::kSuccess;
    try {
        return tg3LoadImageExtras(*support, imageId, colorCode, m_info->bands, extras);
    } catch (const QXUtilException& e) {
        return e.code;
    }
}

bool TG3ImageSource::hasCrop() const noexcept {
    const TG3ImageInfo& i = *m_info;
    return i.cropX0 != 0 || i.cropY0 != 0 || int64_t{i.cropX1} + 1 != int64_t{i.width} ||
           int64_t{i.cropY1} + 1 != int64_t{i.height};
}

uint32_t TG3ImageSource::getWidth() const noexcept {
    return hasCrop() ? static_cast<uint32_t>(int64_t{m_info->cropX1} - m_info->cropX0 + 1)
                     : m_info->width;
}

uint32_t TG3ImageSource::getHeight() const noexcept {
    return hasCrop() ? static_cast<uint32_t>(int64_t{m_info->cropY1} - m_info->cropY0 + 1)
                     : m_info->height;
}

uint32_t TG3ImageSource::getNumLevels() const noexcept {
    if (!hasCrop()) return m_info->levels;
    return m_info->levels > m_info->cropLevels ? m_info->levels - m_info->cropLevels : 0;
}

QXStatusCode TG3ImageSource::getLevelDims(int32_t level, uint32_t& width, uint32_t& height) const {
    if (!m_info) return qxs::kTorvoBadContext;
    return tg3ScaleSize(getWidth(), getHeight(), level, width, height);
}

QXStatusCode TG3ImageSource::getLevelRect(const QXIPixelRect& rect, int32_t level,
                                          QXIPixelRect& out) const {
    if (!m_info) return qxs::kTorvoBadContext;
    QXStatusCode status = m_info->rectAtLevel(level, rect, true, out);
    if (status != qxs::kSuccess) return status;
    QXIPixelRect crop;
    status = m_info->imageRectAtLevel(level, true, true, crop);
    if (status != qxs::kSuccess) return status;
    out.firstColumn -= crop.firstColumn;
    out.lastColumn -= crop.firstColumn;
    out.firstRow -= crop.firstRow;
    out.lastRow -= crop.firstRow;
    return qxs::kSuccess;
}

TG3FileSimpleImageSource::TG3FileSimpleImageSource(TG3FileSimpleContainer* container,
                                                   uint32_t imageId) noexcept
    : TG3ImageSource(container, imageId), m_fileContainer(container) {}

QXStatusCode TG3FileSimpleImageSource::load() {
    if (!m_fileContainer) return qxs::kTorvoBadContext;
    const QXStatusCode begun = m_fileContainer->beginAccess();
    if (begun != qxs::kSuccess) return begun;
    const QXStatusCode status = TG3ImageSource::load();
    const QXStatusCode ended = m_fileContainer->endAccess();
    return status != qxs::kSuccess ? status : ended;
}
