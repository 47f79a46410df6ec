// QXIBoundScene.h - a scene tied to an image, so that it can be tested against
// the image's extent and magnification range or clipped to it. The image is
// not retained: it must outlive the bound scene.
#pragma once

#include "framework/QXIScene.h"
#include "framework/QXStatusCode.h"

class QXIImage;

class QXIBoundScene {
public:
    // How setScene treats the scene it is given.
    enum Mode : int32_t {
        kTakeAsGiven = 1,    // stored as it is
        kMustBeInside = 2,   // 50013 unless it lies inside the image
        kClipToImage = 3,    // clipped to the image; 50013 when nothing is left
    };

    // The whole image at full resolution.
    explicit QXIBoundScene(const QXIImage& image);
    QXIBoundScene(const QXIImage& image, const QXIScene& scene);

    const QXIScene& getScene() const { return m_scene; }
    // Stores the scene first, then applies the mode; a failing mode leaves the
    // scene stored as given. 2 for an unknown mode.
    QXStatusCode setScene(const QXIScene& scene, int32_t mode);
    // setScene with the scene moved by (dx, dy).
    QXStatusCode translate(double dx, double dy, int32_t mode);

    // Inside the image at the scene's magnification, tested on the exact
    // numbers, and the magnification within the image's range.
    bool isInsideImage() const;
    // Intersects with the other scene's rectangle (the own magnification is
    // kept); false, unchanged, when the intersection is empty or thinner
    // than 1e-8.
    bool clipToScene(const QXIScene& other);
    // clipToScene with the whole image at the scene's magnification.
    bool clipToImage();

private:
    const QXIImage* m_image;
    QXIScene m_scene;
};
