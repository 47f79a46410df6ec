// torvo_open_fuzz.cpp - libFuzzer target over the whole Torvo open through the
// C interface: the input is a file in memory, read through a callback stream
// (qxic_openTorvoImageStream), and an opened image decodes a few small
// scenes at several magnifications. Only the public header is used.
// Seeds: files written by torvo-encode (scripts/fuzz-smoke.sh).
#include "fuzz/fuzz_open_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    QXIOStreamInf* stream = memoryStream(data, size);
    QXIImageHandle image = nullptr;
    if (stream && qxic_openTorvoImageStream(&image, stream) == 0) {
        qxic_getWidth(image);
        qxic_getNumMetadataRecords(image);
        decodeSome(image);
        qxic_closeImage(image);
    }
    qx_ioCStreamDestroy(stream);
    releaseMemoryStreams();
    return 0;
}
