// jp2_open_fuzz.cpp - libFuzzer target over the whole JPEG 2000 open through
// the C interface: the input is a raw code-stream or a JP2/JPX file in memory,
// read through a callback stream (qxic_openJP2ImageStream); an opened image
// answers its queries and decodes a few small scenes at several
// magnifications. Only the public header is used. Seeds and a dictionary of
// box types and markers: scripts/fuzz-smoke.sh.
#include "fuzz/fuzz_open_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    QXIOStreamInf* stream = memoryStream(data, size);
    QXIImageHandle image = nullptr;
    if (stream && qx_ioCStreamOpen(stream) == 0 && qxic_openJP2ImageStream(&image, stream) == 0) {
        qxic_getWidth(image);
        qxic_getColorSpace(image);
        qxic_getGeoXOrigin(image);
        const uint32_t records = qxic_getNumMetadataRecords(image);
        for (uint32_t i = 0; i < records; ++i) {
            const char* name;
            int32_t type;
            uint32_t dims;
            const uint32_t* shape;
            const void* values;
            qxic_getMetadataRecord(image, i, &name, &type, &dims, &shape, &values);
        }
        decodeSome(image);
        qxic_closeImage(image);
    }
    qx_ioCStreamDestroy(stream);
    releaseMemoryStreams();
    return 0;
}
