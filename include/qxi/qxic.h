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

/* Library version: 9, 0, 0, build 3864 and branch "default".
 * 52001 when any pointer is null. */
QXI_API QXStatusCode qxic_getVersion(int32_t *major, int32_t *minor, int32_t *revision,
                                     int32_t *build, const char **branch);

#ifdef __cplusplus
}
#endif

#endif /* QXI_QXIC_H */
