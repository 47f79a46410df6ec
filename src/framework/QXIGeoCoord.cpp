// QXIGeoCoord.cpp - the geo position value type with its tolerant comparison
// and pixel mapping, and the world file: naming, lookup and parsing.
#include "framework/QXIGeoCoord.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <locale.h>
#include <new>

#include "framework/QXFileSpec.h"
#include "framework/QXIMetadataAccessor.h"
#include "framework/QXIMetadataEditor.h"
#include "framework/QXIOFileStream.h"
#include "framework/QXIOStreamInf.h"
#include "framework/QXIOStreamUtils.h"

namespace {

std::unique_ptr<char[]> copyText(const char* text)
{
    if (!text)
        return nullptr;
    const size_t n = std::strlen(text) + 1;
    std::unique_ptr<char[]> copy(new (std::nothrow) char[n]);
    if (!copy)
        throw QXUtilException(qxs::kOutOfMemory);
    std::memcpy(copy.get(), text, n);
    return copy;
}

bool originsEqual(double a, double b)
{
    const double d = std::fabs(a - b);
    return d <= 5e-11 * std::fabs(a + b) || d <= 1e-6;
}

bool stepsEqual(double a, double b)
{
    if (a == 0.0 || b == 0.0)
        return a == b;
    return std::fabs(a / b - 1.0) <= 1e-6;
}

bool textsEqual(const char* a, const char* b)
{
    if (!a || !b)
        return a == b;
    return std::strcmp(a, b) == 0;
}

// World files are written with decimal points whatever the locale of the
// program that reads them, so they are parsed in the "C" locale.
locale_t cNumericLocale()
{
    static const locale_t c = newlocale(LC_ALL_MASK, "C", locale_t(0));
    return c;
}

// Six numbers separated by white space; what follows them is ignored.
bool parseWorldFileNumbers(const char* text, double (&values)[6])
{
    const locale_t c = cNumericLocale();
    if (c == locale_t(0))
        return false;
    const char* p = text;
    for (double& v : values) {
        char* end = nullptr;
        const double parsed = strtod_l(p, &end, c);
        if (end == p)
            return false;
        v = parsed;
        p = end;
    }
    return true;
}

// The world file of an image. File names were case-insensitive where world
// files come from, so "scan.tfw" beside "scan.TIF" is the world file of it:
// when the derived name does not exist, its extension is tried in lower and
// in upper case (a few file-system queries, no directory scan).
QXStatusCode findWorldFile(const QXFileSpec& imageFile, QXFileSpec& worldFile, bool& exists)
{
    exists = false;
    char extension[4] = {};
    const QXStatusCode status = getWorldFileExtension(imageFile, extension);
    if (status != qxs::kSuccess)
        return status;

    char lower[4], upper[4];
    for (int i = 0; i < 4; ++i) {
        const char ch = extension[i];
        lower[i] = (ch >= 'A' && ch <= 'Z') ? static_cast<char>(ch - 'A' + 'a') : ch;
        upper[i] = (ch >= 'a' && ch <= 'z') ? static_cast<char>(ch - 'a' + 'A') : ch;
    }
    const char* const candidates[] = {extension, lower, upper};
    for (const char* candidate : candidates) {
        worldFile = imageFile.replaceExtension(candidate);
        if (!worldFile.getPath())
            return qxs::kOutOfMemory;
        if (worldFile.exists()) {
            exists = true;
            return qxs::kSuccess;
        }
    }
    worldFile = imageFile.replaceExtension(extension);
    return qxs::kSuccess;
}

}  // namespace

QXIGeoCoord::QXIGeoCoord(double xOrigin, double yOrigin, double xResolution, double yResolution,
                         double xRotation, double yRotation, const char* wkt)
    : xOrigin_(xOrigin),
      yOrigin_(yOrigin),
      xResolution_(xResolution),
      yResolution_(yResolution),
      xRotation_(xRotation),
      yRotation_(yRotation),
      wkt_(copyText(wkt))
{
}

QXIGeoCoord::QXIGeoCoord(const QXIGeoCoord& other)
    : xOrigin_(other.xOrigin_),
      yOrigin_(other.yOrigin_),
      xResolution_(other.xResolution_),
      yResolution_(other.yResolution_),
      xRotation_(other.xRotation_),
      yRotation_(other.yRotation_),
      wkt_(copyText(other.getWKT()))
{
}

QXIGeoCoord& QXIGeoCoord::operator=(const QXIGeoCoord& other)
{
    if (this != &other) {
        std::unique_ptr<char[]> wkt = copyText(other.getWKT());
        set(other.xOrigin_, other.yOrigin_, other.xResolution_, other.yResolution_,
            other.xRotation_, other.yRotation_);
        wkt_ = std::move(wkt);
    }
    return *this;
}

QXIGeoCoord::~QXIGeoCoord() = default;

void QXIGeoCoord::set(double xOrigin, double yOrigin, double xResolution, double yResolution,
                      double xRotation, double yRotation)
{
    xOrigin_ = xOrigin;
    yOrigin_ = yOrigin;
    xResolution_ = xResolution;
    yResolution_ = yResolution;
    xRotation_ = xRotation;
    yRotation_ = yRotation;
}

void QXIGeoCoord::setWKT(const char* wkt)
{
    if (wkt == wkt_.get())
        return;  // setting its own text
    wkt_.reset();
    wkt_ = copyText(wkt);
}

bool QXIGeoCoord::operator==(const QXIGeoCoord& other) const
{
    return originsEqual(xOrigin_, other.xOrigin_) && originsEqual(yOrigin_, other.yOrigin_) &&
           stepsEqual(xResolution_, other.xResolution_) &&
           stepsEqual(yResolution_, other.yResolution_) &&
           stepsEqual(xRotation_, other.xRotation_) && stepsEqual(yRotation_, other.yRotation_) &&
           textsEqual(getWKT(), other.getWKT());
}

QXStatusCode QXIGeoCoord::pixelToGeo(double column, double row, double magnification, double& x,
                                     double& y) const
{
    const double k = 1.0 / magnification;
    x = (xResolution_ * column + xRotation_ * row) * k + xOrigin_;
    y = (yRotation_ * column + yResolution_ * row) * k + yOrigin_;
    return qxs::kSuccess;
}

QXStatusCode QXIGeoCoord::readWorldFile(QXIOStreamInf& stream)
{
    const int64_t size = getStreamSize(&stream);
    if (size < 0 || size >= (int64_t{1} << 31))
        return qxs::kFileRead;
    std::unique_ptr<char[]> text(new (std::nothrow) char[static_cast<size_t>(size) + 1]);
    if (!text)
        return qxs::kOutOfMemory;
    const auto wanted = static_cast<uint32_t>(size);
    if (stream.read(text.get(), wanted) != wanted) {
        // A short read without an error of the stream's own is still a failure.
        const int32_t error = stream.getLastError();
        return error != 0 ? error : qxs::kFileRead;
    }
    text[wanted] = '\0';

    double v[6];
    if (!parseWorldFileNumbers(text.get(), v))
        return qxs::kFileRead;
    set(v[4], v[5], v[0], v[3], v[2], v[1]);
    return qxs::kSuccess;
}

QXStatusCode QXIGeoCoord::readWorldFileFor(const QXFileSpec& file, bool deriveExtension,
                                           bool& found)
{
    found = false;
    QXFileSpec worldFile(file);
    bool exists = false;
    if (deriveExtension) {
        const QXStatusCode status = findWorldFile(file, worldFile, exists);
        if (status != qxs::kSuccess)
            return status;
    } else {
        exists = file.exists();
    }
    if (!exists)
        return qxs::kSuccess;

    found = true;
    QXIOStreamInf* stream = openFileStream(worldFile, "rb");
    if (!stream)
        return qxs::kFileRead;
    const QXStatusCode status = readWorldFile(*stream);
    closeAndDeleteStream(stream);
    return status;
}

QXStatusCode QXIGeoCoord::readFromMetadata(const QXIMetadataDatabase& database, bool& found)
{
    QXIMetadataAccessor accessor(&database);
    const QXStatusCode status = accessor.getGeoCoord(*this);
    if (status == qxs::kTagNotFound) {
        found = false;
        return qxs::kSuccess;
    }
    if (status == qxs::kSuccess)
        found = true;
    return status;
}

QXStatusCode QXIGeoCoord::writeToMetadata(QXIMetadataDatabase& database) const
{
    QXIMetadataEditor editor(&database);
    return editor.setGeoCoord(*this);
}

QXStatusCode getWorldFileExtension(const QXFileSpec& imageFile, char* out)
{
    if (!out)
        return qxs::kWorldFileName;
    const char* extension = imageFile.getExtension();
    const size_t n = extension ? std::strlen(extension) : 0;
    if (n < 2) {
        std::memcpy(out, "xxx", 4);
        return qxs::kSuccess;
    }
    const char first = extension[0];
    const char last = extension[n - 1];
    const auto upper = [](char ch) { return ch >= 'A' && ch <= 'Z'; };
    out[0] = first;
    out[1] = last;
    out[2] = (upper(first) && upper(last)) ? 'W' : 'w';
    out[3] = '\0';
    return qxs::kSuccess;
}

QXIOStreamInf* openWorldFile(const QXFileSpec& imageFile, bool enabled)
{
    if (!enabled)
        return nullptr;
    QXFileSpec worldFile;
    bool exists = false;
    if (findWorldFile(imageFile, worldFile, exists) != qxs::kSuccess || !exists)
        return nullptr;
    return openFileStream(worldFile, "rb");
}
