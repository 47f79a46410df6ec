/*
 * qxic.h - the public C interface of the qxi geo-referenced raster decoding
 * library. Usable from C99 and C++. Images are opaque handles; every
 * function that can fail answers a QXStatusCode (0 is success, 52001 a null
 * pointer argument); the texts of the codes come from getRawStatusString and
 * getLastStatusString.
 */
#ifndef QXI_QXIC_H
#define QXI_QXIC_H

#include <stddef.h>
#include <stdint.h>

#if defined(QXI_BUILDING_LIBRARY)
#define QXI_API __attribute__((visibility("default")))
#else
#define QXI_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* A status code: 0 success, anything else a failure. */
typedef int32_t QXStatusCode;

/* An opened image. */
typedef struct QXIImageHandle_ *QXIImageHandle;

/* ---------------------------------------------------------------------- */
/* Status texts and status detail                                          */
/* ---------------------------------------------------------------------- */

/* Creates the process-wide status detail stack unless it exists (without it
 * failures keep no detail). 0, or 8 when out of memory. */
QXI_API int initializeStatusStrings(void);
/* Frees the status detail stack and every record on it. Always 0. */
QXI_API int terminateStatusStrings(void);
/* The code's constant text, placeholders as written; "unknown status" for a
 * code without one. Never NULL. */
QXI_API const char *getRawStatusString(QXStatusCode code);
/* The code's text filled from (and consuming) the newest detail record of that code,
 * then " [code]" and " (location)"; <= 4095 chars, valid until the thread's next call. */
QXI_API const char *getLastStatusString(QXStatusCode code);

/* ---------------------------------------------------------------------- */
/* Streams                                                                 */
/* ---------------------------------------------------------------------- */

/* A byte stream: opaque in C, the library's stream class in C++. Seek origins
 * are 2 from the beginning, 3 from the current position, 4 from the end. */
#ifdef __cplusplus
class QXIOStreamInf;
#else
typedef struct QXIOStreamInf QXIOStreamInf;
#endif

/* Callbacks of a caller's stream; each gets the stream's user-data word
 * first. Open and close answer a status. */
typedef QXStatusCode (*QXIOOpenCallback)(void *user);
typedef QXStatusCode (*QXIOCloseCallback)(void *user);
/* Read or write up to count bytes; answer the number moved. */
typedef uint32_t (*QXIOReadCallback)(void *user, void *buffer, uint32_t count);
typedef uint32_t (*QXIOWriteCallback)(void *user, const void *buffer, uint32_t count);
/* Seek by offset from origin 2, 3 or 4 (passed unchanged); answer a status. */
typedef QXStatusCode (*QXIOSeekCallback)(void *user, int64_t offset, int32_t origin);
/* The position; negative when there is none. */
typedef int64_t (*QXIOTellCallback)(void *user);
/* Only the value 1 means true. */
typedef uint8_t (*QXIOIsEOFCallback)(void *user);
typedef uint8_t (*QXIOIsOpenCallback)(void *user);
/* A new user-data word for a second, independent stream over the same data. */
typedef void *(*QXIODuplicateCallback)(void *user);

/* A new, unopened stream made of the nine callbacks and the user-data word,
 * which the caller keeps valid for the stream's life; NULL when out of memory.
 * A missing callback makes its operation fail (145010) instead of crashing. */
QXI_API QXIOStreamInf *qx_ioCallbackStreamCreate(
    QXIOOpenCallback openFn, QXIOCloseCallback closeFn, QXIOReadCallback readFn,
    QXIOWriteCallback writeFn, QXIOSeekCallback seekFn, QXIOTellCallback tellFn,
    QXIOIsEOFCallback isEOFFn, QXIOIsOpenCallback isOpenFn, QXIODuplicateCallback duplicateFn,
    void *user);
/* Deletes a stream made by this library (a callback stream closes itself first
 * when it reports itself open). NULL is ignored. Always 0. */
QXI_API QXStatusCode qx_ioCStreamDestroy(QXIOStreamInf *stream);
/* Opens the stream (0 at once when it is already open); 52001 for NULL. */
QXI_API QXStatusCode qx_ioCStreamOpen(QXIOStreamInf *stream);
/* Closes the stream (0 at once when it is already closed); 52001 for NULL. */
QXI_API QXStatusCode qx_ioCStreamClose(QXIOStreamInf *stream);
/* Reads up to count bytes into buffer; the number read, 0 for a NULL stream
 * or a NULL buffer. */
QXI_API uint32_t qx_ioCStreamRead(QXIOStreamInf *stream, void *buffer, uint32_t count);
/* Writes count bytes from buffer; the number written, 0 for a NULL stream or
 * a NULL buffer. */
QXI_API uint32_t qx_ioCStreamWrite(QXIOStreamInf *stream, const void *buffer, uint32_t count);
/* Moves to offset from origin 2 (beginning), 3 (current) or 4 (end); the
 * stream's status, 52001 for NULL. */
QXI_API QXStatusCode qx_ioCStreamSeek(QXIOStreamInf *stream, int64_t offset, int32_t origin);
/* The position; negative when there is none, -1 for NULL. */
QXI_API int64_t qx_ioCStreamTell(QXIOStreamInf *stream);
/* 1 when a read has met the end of the data, else 0 (also for NULL). */
QXI_API int32_t qx_ioCStreamIsEOF(QXIOStreamInf *stream);
/* 1 when the stream is open, else 0 (also for NULL). */
QXI_API int32_t qx_ioCStreamIsOpen(QXIOStreamInf *stream);
/* A new, unopened stream over the same data that the caller destroys with
 * qx_ioCStreamDestroy; NULL on failure or for NULL. */
QXI_API QXIOStreamInf *qx_ioCStreamDuplicate(QXIOStreamInf *stream);

/* ---------------------------------------------------------------------- */
/* Images                                                                  */
/* ---------------------------------------------------------------------- */

/* Opens a Torvo file (generation 2, 3 or 4; one image or several as one) by
 * path; *image is NULL unless 0 is answered. 52001 NULL; 50613 cannot open. */
QXI_API QXStatusCode qxic_openTorvoImageFile(QXIImageHandle *image, const char *path);
/* The same over the caller's stream, which must be readable and seekable before
 * any open and outlive the handle; the library never deletes it. */
QXI_API QXStatusCode qxic_openTorvoImageStream(QXIImageHandle *image, QXIOStreamInf *stream);

/* Opens image segment 1 of a NITF 02.00/02.10 or NSIF 01.00 file by path
 * (uncompressed or JPEG, one block or many); *image is NULL unless 0 is
 * answered. 52001 NULL; 51203 cannot open; 51206 no image segment; the
 * segment's refusal (51201 to 51225) when its image cannot be read. */
QXI_API QXStatusCode qxic_openNITFImageFile(QXIImageHandle *image, const char *path);

/* Opens a JPEG 2000 image, a raw code-stream or a JP2/JPX file (its first
 * code-stream), by path; a world file beside it (".j2w" for ".jp2") gives the
 * position. *image is NULL unless 0 is answered. 52001 NULL; 50950 no such
 * file; 50951 cannot read; 50952 not JPEG 2000; 50905 with the codec's text
 * when the data is damaged. Palette images give their indices; components of
 * different sizes give 50926, samples of more than 16 bits 50903. */
QXI_API QXStatusCode qxic_openJP2ImageFile(QXIImageHandle *image, const char *path);
/* The same over the caller's stream, open at the data's first byte (its
 * offset 0). The library closes it when the open returns, reopens it around
 * every later access and never deletes it; it must outlive the handle. */
QXI_API QXStatusCode qxic_openJP2ImageStream(QXIImageHandle *image, QXIOStreamInf *stream);

/* Gives back the caller's reference to an opened image; the handle must not
 * be used afterwards. 0, or 52001 for NULL. */
QXI_API QXStatusCode qxic_closeImage(QXIImageHandle image);

/* Width and height in pixels at full resolution (magnification 1.0); 0 for NULL. */
QXI_API uint32_t qxic_getWidth(QXIImageHandle image);
QXI_API uint32_t qxic_getHeight(QXIImageHandle image);
/* Width and height at a magnification (ceil of size x magnification). 52001 for
 * a NULL argument, 50015 outside the magnification range, 50115 above 2^31 - 1. */
QXI_API QXStatusCode qxic_getDimsAtMag(QXIImageHandle image, double magnification,
                                       uint32_t *width, uint32_t *height);
/* Number of bands; 0 for NULL. */
QXI_API uint16_t qxic_getNumBands(QXIImageHandle image);
/* Colour space code (0x101 gray, 0x301 RGB, 0x402 CMYK, 0xFF01 multispectral,
 * +0x10000 with a last alpha band, +0x20000 premultiplied); 0 for NULL. */
QXI_API int32_t qxic_getColorSpace(QXIImageHandle image);
/* Sample data type common to all bands (1 uint8, 2 int8, 3 uint16, 4 int16,
 * 5 uint32, 6 int32, 7 float32, 8 float64); 0 when they differ or for NULL. */
QXI_API int32_t qxic_getDataType(QXIImageHandle image);
/* Smallest and largest magnification qxic_decode accepts; 0.0 for NULL. */
QXI_API double qxic_getMinMagnification(QXIImageHandle image);
QXI_API double qxic_getMaxMagnification(QXIImageHandle image);
/* Geographic position of the image: the origin is the centre of its first
 * pixel (column 0, row 0), then the size of a pixel and the rotation terms, so
 * that pixel (c, r) lies at x = XOrigin + XResolution c + XRotation r and
 * y = YOrigin + YRotation c + YResolution r. An image without a position
 * answers the pixel grid: origin (0, height - 1), resolutions 1 and -1, no
 * rotation. 0.0 for NULL. */
QXI_API double qxic_getGeoXOrigin(QXIImageHandle image);
QXI_API double qxic_getGeoYOrigin(QXIImageHandle image);
QXI_API double qxic_getGeoXResolution(QXIImageHandle image);
QXI_API double qxic_getGeoYResolution(QXIImageHandle image);
QXI_API double qxic_getGeoXRotation(QXIImageHandle image);
QXI_API double qxic_getGeoYRotation(QXIImageHandle image);
/* Number of metadata records; 0 for NULL. */
QXI_API uint32_t qxic_getNumMetadataRecords(QXIImageHandle image);
/* Record `index`: its tag name, value type (1-6 integers, 9 float32, 10
 * float64, 11 text), shape and values, all borrowed from the image while it is
 * open. 52001 for a NULL argument, 50503 for index >= count; nothing is
 * written on failure. */
QXI_API QXStatusCode qxic_getMetadataRecord(QXIImageHandle image, uint32_t index,
                                            const char **tagName, int32_t *dataType,
                                            uint32_t *numDims, const uint32_t **dims,
                                            const void **data);
/* Decodes the scene (x, y, width, height in pixels at the magnification) into
 * bands[b], one plane per band of floor(x + width + 0.5) - floor(x + 0.5)
 * columns by the same count of rows, samples of the band's type, no row gaps.
 * 52001 for a NULL handle, array or plane; 50015 bad magnification; 50014
 * scene outside the image; else the decode's status. */
QXI_API QXStatusCode qxic_decode(QXIImageHandle image, double x, double y, double width,
                                 double height, double magnification, void **bands);

/* Library version: 9, 0, 0, build 3864 and branch "default".
 * 52001 when any pointer is null. */
QXI_API QXStatusCode qxic_getVersion(int32_t *major, int32_t *minor, int32_t *revision,
                                     int32_t *build, const char **branch);

/* Torvo generation (2, 3 or 4) and raster flag (0 for a LiDAR file) from a file's
 * 8-byte header. 52001 for NULL; 50607 not a Torvo file; 50614 unknown major
 * version; on failure both outputs are 0. */
QXI_API QXStatusCode qxic_getTorvoGeneration(const char *path, int32_t *generation,
                                             int32_t *raster);

#ifdef __cplusplus
}
#endif

#endif /* QXI_QXIC_H */
