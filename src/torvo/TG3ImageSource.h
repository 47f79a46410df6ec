// TG3ImageSource.h - one image of a generation-3/4 container as the decoder
// sees it: a copy of its header packet's image information and its
// supplementary record, with the stored image's size and level geometry.
#pragma once

#include <cstdint>
#include <memory>

#include "framework/QXIScene.h"
#include "framework/QXStatusCode.h"
#include "torvo/TG3ImageExtras.h"
#include "torvo/TG3ImageInfo.h"

class QXIPixel;
class TG3Container;
class TG3FileSimpleContainer;

class TG3ImageSource {
public:
    TG3ImageSource(TG3Container* container, uint32_t imageId) noexcept
        : m_container(container), m_imageId(imageId) {}
    TG3ImageSource(const TG3ImageSource&) = delete;
    TG3ImageSource& operator=(const TG3ImageSource&) = delete;
    virtual ~TG3ImageSource();

    // Once (2010 the second time): header packet (2010 when missing), image
    // information and supplementary record; 2009 when the container does not
    // list the image; 2012.
    virtual QXStatusCode load();
    // A rectangle of the stored image at level n, in the stored image's
    // coordinates at that level; 2020 on overflow.
    virtual QXStatusCode getLevelRect(const QXIPixelRect& rect, int32_t level,
                                      QXIPixelRect& out) const;
    // The stored image's size at level n.
    virtual QXStatusCode getLevelDims(int32_t level, uint32_t& width, uint32_t& height) const;

    bool isLoaded() const noexcept { return m_loaded; }
    uint32_t getImageId() const noexcept { return m_imageId; }
    TG3Container* getContainer() const noexcept { return m_container; }
    const TG3ImageInfo& getImageInfo() const noexcept { return *m_info; }
    const TG3ImageExtras& getExtras() const noexcept { return *m_extras; }

    // The stored image: the crop when there is one, else the pyramid.
    uint32_t getWidth() const noexcept;
    uint32_t getHeight() const noexcept;
    uint32_t getNumLevels() const noexcept;
    uint16_t getBandCount() const noexcept { return m_info->bands; }
    bool hasGeo() const noexcept { return m_extras->geoPresent; }
    double getXOrigin() const noexcept { return m_extras->geo[0]; }
    double getYOrigin() const noexcept { return m_extras->geo[1]; }
    double getXResolution() const noexcept { return m_extras->geo[4]; }
    double getYResolution() const noexcept { return m_extras->geo[5]; }
    const QXIPixel* getNoDataPixel() const noexcept { return m_extras->noDataPixel.get(); }
    const QXIPixel* getBackgroundPixel() const noexcept { return m_extras->backgroundPixel.get(); }

protected:
    QXStatusCode readImageExtras(uint32_t imageId, bool& present, TG3ImageExtras& extras,
                                 uint32_t colorCode);

private:
    bool hasCrop() const noexcept;

    TG3Container* m_container;
    uint32_t m_imageId;
    bool m_loaded = false;
    std::unique_ptr<TG3ImageInfo> m_info;
    std::unique_ptr<TG3ImageExtras> m_extras;
};

class TG3FileSimpleImageSource final : public TG3ImageSource {
public:
    TG3FileSimpleImageSource(TG3FileSimpleContainer* container, uint32_t imageId) noexcept;

    // The load inside the container's stream access.
    QXStatusCode load() override;

    TG3FileSimpleContainer* getFileContainer() const noexcept { return m_fileContainer; }

private:
    TG3FileSimpleContainer* m_fileContainer;
};
