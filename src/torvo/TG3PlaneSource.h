// TG3PlaneSource.h - the plane side of one image: its plane-set packet and a
// copy of the image information that carries the plane set's ordering and
// layout. TG3FileSimplePlaneSource settles the memory model, builds the
// plane store's index once, and gives every decoder a client of its own
// over a fresh duplicate of the container stream.
#pragma once

#include <cstdint>
#include <memory>

#include "framework/QXStatusCode.h"
#include "torvo/TG3ImageInfo.h"
#include "torvo/TG3PlaneIndex.h"
#include "torvo/TG3PlanesetPacket.h"

class TG3FilePlaneStore;
class TG3FilePlaneStoreClient;
class TG3FileSimpleImageSource;
class TG3ImageSource;
class TG3PlaneStoreClient;

class TG3PlaneSource {
public:
    explicit TG3PlaneSource(TG3ImageSource* imageSource) noexcept : m_imageSource(imageSource) {}
    TG3PlaneSource(const TG3PlaneSource&) = delete;
    TG3PlaneSource& operator=(const TG3PlaneSource&) = delete;
    virtual ~TG3PlaneSource();

    // Finds the plane-set packet (2010 when missing) and copies the image
    // information with its ordering and layout (2012).
    virtual QXStatusCode load();
    // A new client, owned by the caller; null when none can be made.
    virtual std::unique_ptr<TG3PlaneStoreClient> createClient() = 0;

    const TG3ImageInfo* getImageInfo() const noexcept { return m_info.get(); }
    const TG3PlanesetPacket* getPlaneset() const noexcept { return m_planeset.packet; }

protected:
    TG3ImageSource* m_imageSource;
    TG3PlanesetLookup m_planeset;
    std::unique_ptr<TG3ImageInfo> m_info;
};

class TG3FileSimplePlaneSource final : public TG3PlaneSource {
public:
    TG3FileSimplePlaneSource(TG3FileSimpleImageSource* imageSource, TG3MemoryModel preset) noexcept;
    ~TG3FileSimplePlaneSource() override;

    // Loads the plane set, settles the memory model and builds the index
    // through a reader over a stream duplicate of its own. 2004 when the
    // stream cannot be duplicated; 2009 for a plane layout without a reader.
    QXStatusCode load() override;
    std::unique_ptr<TG3PlaneStoreClient> createClient() override;
    // Its own duplicate stream and reader; read-ahead buffers when
    // TG3_USE_STREAM_BUFFERS is set.
    std::unique_ptr<TG3FilePlaneStoreClient> newClient();

    // Environment, then the estimate and what the plane set allows.
    QXStatusCode chooseMemoryModel();
    TG3MemoryModel getMemoryModel() const noexcept { return m_model; }
    TG3FilePlaneStore* getStore() const noexcept { return m_store.get(); }

private:
    TG3FileSimpleImageSource* m_fileImageSource;
    std::unique_ptr<TG3FilePlaneStore> m_store;
    TG3MemoryModel m_model;
};
