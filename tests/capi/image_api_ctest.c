/*
 * image_api_ctest.c - a plain C99 program over the public header alone: every
 * image function of the C interface answers a NULL handle without crashing
 * (52001 for a status, 0 for a value) and touches no output.
 */
#include <stdio.h>

#include "qxi/qxic.h"
#include "ccheck.h"


int main(void) {
    uint32_t width = 7, height = 7, numDims = 7;
    int32_t type = 7;
    const char *name = NULL;
    const uint32_t *dims = NULL;
    const void *data = NULL;
    uint8_t plane[4];
    void *bands[1];
    bands[0] = plane;

    CHECK(qxic_closeImage(NULL) == 52001);
    CHECK(qxic_getWidth(NULL) == 0 && qxic_getHeight(NULL) == 0);
    CHECK(qxic_getDimsAtMag(NULL, 1.0, &width, &height) == 52001);
    CHECK(width == 7 && height == 7);
    CHECK(qxic_getNumBands(NULL) == 0);
    CHECK(qxic_getColorSpace(NULL) == 0 && qxic_getDataType(NULL) == 0);
    CHECK(qxic_getMinMagnification(NULL) == 0.0 && qxic_getMaxMagnification(NULL) == 0.0);
    CHECK(qxic_getGeoXOrigin(NULL) == 0.0 && qxic_getGeoYOrigin(NULL) == 0.0);
    CHECK(qxic_getGeoXResolution(NULL) == 0.0 && qxic_getGeoYResolution(NULL) == 0.0);
    CHECK(qxic_getGeoXRotation(NULL) == 0.0 && qxic_getGeoYRotation(NULL) == 0.0);
    CHECK(qxic_getNumMetadataRecords(NULL) == 0);
    CHECK(qxic_getMetadataRecord(NULL, 0, &name, &type, &numDims, &dims, &data) == 52001);
    CHECK(name == NULL && type == 7 && numDims == 7 && dims == NULL && data == NULL);
    CHECK(qxic_decode(NULL, 0.0, 0.0, 2.0, 2.0, 1.0, bands) == 52001);

    return ccheck_report();
}
