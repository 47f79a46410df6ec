// QXIImageFilter.cpp - forwarding to the previous stage. A filter is used only
// once its previous stage is set; until then the queries answer empty values
// and the operations 4 ("bad calling context") rather than touching nothing.
#include "framework/QXIImageFilter.h"

namespace {
constexpr QXStatusCode kNoPreviousStage = qxs::kBadContext;
}  // namespace

QXIImageFilter::~QXIImageFilter() {
    releasePreviousStage();
}

QXStatusCode QXIImageFilter::setPreviousStage(QXIImageStage* stage) {
    if (stage) stage->retain();
    QXIImageStage* old = m_previous;
    m_previous = stage;
    if (old) old->release();
    return qxs::kSuccess;
}

void QXIImageFilter::releasePreviousStage() {
    QXIImageStage* old = m_previous;
    m_previous = nullptr;
    if (old) old->release();
}

uint32_t QXIImageFilter::getWidth() const {
    return m_previous ? m_previous->getWidth() : 0;
}

uint32_t QXIImageFilter::getHeight() const {
    return m_previous ? m_previous->getHeight() : 0;
}

QXStatusCode QXIImageFilter::getDimsAtMag(double magnification, uint32_t& width,
                                          uint32_t& height) const {
    if (!m_previous) return kNoPreviousStage;
    return m_previous->getDimsAtMag(magnification, width, height);
}

const QXIPixel* QXIImageFilter::getPixelProps() const {
    return m_previous ? m_previous->getPixelProps() : nullptr;
}

const QXIPixel* QXIImageFilter::getBackgroundPixel() const {
    return m_previous ? m_previous->getBackgroundPixel() : nullptr;
}

const QXIPixel* QXIImageFilter::getNoDataPixel() const {
    return m_previous ? m_previous->getNoDataPixel() : nullptr;
}

const QXIPixelLookupTable* QXIImageFilter::getPixelLookupTable() const {
    return m_previous ? m_previous->getPixelLookupTable() : nullptr;
}

const QXIPixel* QXIImageFilter::getMinDynamicRange() const {
    return m_previous ? m_previous->getMinDynamicRange() : nullptr;
}

const QXIPixel* QXIImageFilter::getMaxDynamicRange() const {
    return m_previous ? m_previous->getMaxDynamicRange() : nullptr;
}

const QXIGeoCoord* QXIImageFilter::getGeoCoord() const {
    return m_previous ? m_previous->getGeoCoord() : nullptr;
}

bool QXIImageFilter::hasImplicitGeoCoord() const {
    return m_previous && m_previous->hasImplicitGeoCoord();
}

const QXIMetadataDatabase* QXIImageFilter::getMetadata() const {
    return m_previous ? m_previous->getMetadata() : nullptr;
}

double QXIImageFilter::getMinMagnification() const {
    return m_previous ? m_previous->getMinMagnification() : 1.0;
}

double QXIImageFilter::getMaxMagnification() const {
    return m_previous ? m_previous->getMaxMagnification() : 1.0;
}

bool QXIImageFilter::isSelective() const {
    return m_previous && m_previous->isSelective();
}

uint32_t QXIImageFilter::getModifications(const QXIScene& scene) const {
    constexpr uint32_t kUnknown = 0x1;
    return m_previous ? (m_previous->getModifications(scene) | kUnknown) : kUnknown;
}

void QXIImageFilter::setProgressDelegate(QXIProgressDelegate* delegate) {
    if (m_previous) m_previous->setProgressDelegate(delegate);
}

QXIProgressDelegate* QXIImageFilter::getProgressDelegate() const {
    return m_previous ? m_previous->getProgressDelegate() : nullptr;
}

void QXIImageFilter::setInterruptDelegate(QXIInterruptDelegate* delegate) {
    if (m_previous) m_previous->setInterruptDelegate(delegate);
}

QXIInterruptDelegate* QXIImageFilter::getInterruptDelegate() const {
    return m_previous ? m_previous->getInterruptDelegate() : nullptr;
}

int32_t QXIImageFilter::getStripHeight() const {
    return m_previous ? m_previous->getStripHeight() : 1;
}

QXStatusCode QXIImageFilter::setStripHeight(int32_t rows) {
    return m_previous ? m_previous->setStripHeight(rows) : kNoPreviousStage;
}

int64_t QXIImageFilter::estimateSceneKilobytes(const QXIScene& scene) const {
    return m_previous ? m_previous->estimateSceneKilobytes(scene) : 0;
}

bool QXIImageFilter::mapSceneToReader(const QXIScene& scene, QXIScene& readerScene) const {
    if (!m_previous) {
        readerScene = scene;
        return false;
    }
    return m_previous->mapSceneToReader(scene, readerScene);
}

QXStatusCode QXIImageFilter::setBackgroundPixel(const QXIPixel* pixel) {
    return m_previous ? m_previous->setBackgroundPixel(pixel) : kNoPreviousStage;
}

QXStatusCode QXIImageFilter::setNoDataPixel(const QXIPixel* pixel) {
    return m_previous ? m_previous->setNoDataPixel(pixel) : kNoPreviousStage;
}

QXStatusCode QXIImageFilter::setGeoCoord(const QXIGeoCoord& geoCoord) {
    return m_previous ? m_previous->setGeoCoord(geoCoord) : kNoPreviousStage;
}

QXStatusCode QXIImageFilter::setDynamicRange(const QXIPixel& minimum, const QXIPixel& maximum) {
    return m_previous ? m_previous->setDynamicRange(minimum, maximum) : kNoPreviousStage;
}

QXStatusCode QXIImageFilter::setSamplePrecision(uint8_t bits) {
    return m_previous ? m_previous->setSamplePrecision(bits) : kNoPreviousStage;
}

QXStatusCode QXIImageFilter::setPixelLookupTable(const QXIPixelLookupTable* table) {
    return m_previous ? m_previous->setPixelLookupTable(table) : kNoPreviousStage;
}

QXStatusCode QXIImageFilter::setMetadata(const QXIMetadataDatabase* database) {
    return m_previous ? m_previous->setMetadata(database) : kNoPreviousStage;
}

QXIMaskSource* QXIImageFilter::getMaskSource() const {
    return m_previous ? m_previous->getMaskSource() : nullptr;
}

bool QXIImageFilter::supportsCapability(int32_t capability) const {
    return m_previous && m_previous->supportsCapability(capability);
}

QXStatusCode QXIImageFilter::beginDecode(const QXIPixel& wanted, const QXIScene& scene) {
    return m_previous ? m_previous->beginRead(wanted, scene) : kNoPreviousStage;
}

QXStatusCode QXIImageFilter::decodeStrip(QXISceneBuffer& strip, const QXIScene& stripScene) {
    return m_previous ? m_previous->readStrip(strip, stripScene) : kNoPreviousStage;
}

QXStatusCode QXIImageFilter::endDecode() {
    return m_previous ? m_previous->endRead() : kNoPreviousStage;
}
