// QXIBoundScene.cpp - inside tests and clipping of a scene against its image.
#include "framework/QXIBoundScene.h"

#include <algorithm>
#include <cmath>

#include "framework/QXIImage.h"

namespace {
constexpr double kMinClipExtent = 1e-8;
constexpr QXStatusCode kUnknownMode = 2;
}  // namespace

QXIBoundScene::QXIBoundScene(const QXIImage& image)
    : m_image(&image),
      m_scene(0.0, 0.0, static_cast<double>(image.getWidth()), static_cast<double>(image.getHeight()),
              1.0) {}

QXIBoundScene::QXIBoundScene(const QXIImage& image, const QXIScene& scene)
    : m_image(&image), m_scene(scene) {}

QXStatusCode QXIBoundScene::setScene(const QXIScene& scene, int32_t mode) {
    m_scene = scene;
    switch (mode) {
        case kTakeAsGiven:
            return qxs::kSuccess;
        case kMustBeInside:
            return isInsideImage() ? qxs::kSuccess : qxs::kInvalidScene;
        case kClipToImage:
            return clipToImage() ? qxs::kSuccess : qxs::kInvalidScene;
        default:
            return kUnknownMode;
    }
}

QXStatusCode QXIBoundScene::translate(double dx, double dy, int32_t mode) {
    return setScene(QXIScene(m_scene.getX() + dx, m_scene.getY() + dy, m_scene.getWidth(),
                             m_scene.getHeight(), m_scene.getMagnification()),
                    mode);
}

bool QXIBoundScene::isInsideImage() const {
    // Written so that NaN fails every test.
    const double mag = m_scene.getMagnification();
    if (!(m_scene.getX() >= 0.0 && m_scene.getY() >= 0.0 && mag >= 0.0)) return false;
    uint32_t width = 0;
    uint32_t height = 0;
    if (m_image->getDimsAtMag(mag, width, height) != qxs::kSuccess) return false;
    if (!(m_scene.getRight() <= width && m_scene.getBottom() <= height)) return false;
    return mag <= m_image->getMaxMagnification() && mag >= m_image->getMinMagnification();
}

bool QXIBoundScene::clipToScene(const QXIScene& other) {
    // std::max and std::min would quietly drop a NaN edge.
    for (double v : {m_scene.getX(), m_scene.getY(), m_scene.getRight(), m_scene.getBottom(),
                     other.getX(), other.getY(), other.getRight(), other.getBottom()})
        if (std::isnan(v)) return false;
    const double left = std::max(m_scene.getX(), other.getX());
    const double top = std::max(m_scene.getY(), other.getY());
    const double right = std::min(m_scene.getRight(), other.getRight());
    const double bottom = std::min(m_scene.getBottom(), other.getBottom());
    if (left > right || top > bottom) return false;
    if (std::fabs(right - left) <= kMinClipExtent || std::fabs(bottom - top) <= kMinClipExtent)
        return false;
    m_scene = QXIScene(left, top, right - left, bottom - top, m_scene.getMagnification());
    return true;
}

bool QXIBoundScene::clipToImage() {
    const double mag = m_scene.getMagnification();
    uint32_t width = 0;
    uint32_t height = 0;
    if (m_image->getDimsAtMag(mag, width, height) != qxs::kSuccess) return false;
    return clipToScene(QXIScene(0.0, 0.0, width, height, mag));
}
