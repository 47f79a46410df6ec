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

/* ---------------------------------------------------------------------- */
/* Streams                                                                 */
/* ---------------------------------------------------------------------- */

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
