// QXIGeoCoord.h - the geo-referencing of an image: an affine map from pixel
// columns and rows to geographic x and y, and the coordinate reference system
// as WKT text. Also the world file (the six-number sidecar text file): its
// naming rule, its lookup next to an image and its parsing, and the transfer
// of a position to and from the IMAGE:: metadata tags.
#pragma once

#include <cstdint>
#include <memory>

#include "framework/QXStatusCode.h"

class QXFileSpec;
class QXIMetadataDatabase;
class QXIOStreamInf;

class QXIGeoCoord {
public:
    // Origin (0, 0), resolutions 1 and -1, no rotation, no WKT.
    QXIGeoCoord() = default;
    // The WKT text (or null) is copied; throws QXUtilException(8) when it cannot be.
    QXIGeoCoord(double xOrigin, double yOrigin, double xResolution, double yResolution,
                double xRotation, double yRotation, const char* wkt);
    QXIGeoCoord(const QXIGeoCoord& other);
    QXIGeoCoord& operator=(const QXIGeoCoord& other);
    ~QXIGeoCoord();

    double getXOrigin() const { return xOrigin_; }
    double getYOrigin() const { return yOrigin_; }
    double getXResolution() const { return xResolution_; }
    double getYResolution() const { return yResolution_; }
    double getXRotation() const { return xRotation_; }
    double getYRotation() const { return yRotation_; }
    // Borrowed text, or null when there is no coordinate reference system.
    const char* getWKT() const { return wkt_.get(); }

    void setXOrigin(double v) { xOrigin_ = v; }
    void setYOrigin(double v) { yOrigin_ = v; }
    void setXResolution(double v) { xResolution_ = v; }
    void setYResolution(double v) { yResolution_ = v; }
    void setXRotation(double v) { xRotation_ = v; }
    void setYRotation(double v) { yRotation_ = v; }
    // The six numbers; the WKT text is left alone.
    void set(double xOrigin, double yOrigin, double xResolution, double yResolution,
             double xRotation, double yRotation);
    // Keeps a copy (null clears). Throws QXUtilException(8) when the copy
    // cannot be made; the object then has no WKT.
    void setWKT(const char* wkt);

    // Tolerant comparison: origins within 5e-11 relative or 1e-6 absolute;
    // resolutions and rotations within 1e-6 relative (exactly when one is 0);
    // WKT texts byte for byte.
    bool operator==(const QXIGeoCoord& other) const;
    bool operator!=(const QXIGeoCoord& other) const { return !(*this == other); }

    // Geographic position of (column, row) of the image at magnification m.
    QXStatusCode pixelToGeo(double column, double row, double magnification, double& x,
                            double& y) const;

    // Parses a world file from an open stream at its start. The numbers are
    // read the same way whatever the process's locale. 50006 for a file of
    // 2^31 bytes or more, of unknown size, or with fewer than six numbers; the
    // object is unchanged on any failure.
    QXStatusCode readWorldFile(QXIOStreamInf& stream);
    // Reads the world file `file` itself, or with deriveExtension the world
    // file next to the image `file`. found tells whether one exists (also when
    // it then cannot be read: found true with the failure status).
    QXStatusCode readWorldFileFor(const QXFileSpec& file, bool deriveExtension, bool& found);

    // From the IMAGE:: geo tags; absent tags give found false and status 0.
    QXStatusCode readFromMetadata(const QXIMetadataDatabase& database, bool& found);
    QXStatusCode writeToMetadata(QXIMetadataDatabase& database) const;

private:
    double xOrigin_ = 0.0;
    double yOrigin_ = 0.0;
    double xResolution_ = 1.0;
    double yResolution_ = -1.0;
    double xRotation_ = 0.0;
    double yRotation_ = 0.0;
    std::unique_ptr<char[]> wkt_;
};

// The world-file extension of an image file: the extension's first and last
// characters and 'W' when both are upper-case A-Z, else 'w' ("tif" -> "tfw",
// "TIF" -> "TFW", "jp2" -> "j2w"); "xxx" for an extension shorter than two
// characters. out receives 3 characters and a NUL. 50010 without output.
QXStatusCode getWorldFileExtension(const QXFileSpec& imageFile, char* out);

// The world file next to an image, opened for reading and owned by the caller,
// or null when not enabled, when there is none or when it cannot be opened.
QXIOStreamInf* openWorldFile(const QXFileSpec& imageFile, bool enabled);
