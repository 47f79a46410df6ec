// qxic_torvo.cpp - the exported Torvo generation probe: which reader family a
// file needs, without opening it as an image.
#include "framework/QXFileSpec.h"
#include "framework/QXStatusGuard.h"
#include "qxi/qxic.h"
#include "torvo/TorvoFileHeader.h"

extern "C" QXI_API QXStatusCode qxic_getTorvoGeneration(const char* path, int32_t* generation,
                                                        int32_t* raster) {
    if (!path || !generation || !raster) return qxs::kNullArgument;
    // Zeros go out on failure too: the caller never sees stale values.
    uint8_t gen = 0;
    uint8_t isRaster = 0;
    const QXStatusCode status = guardStatus([&] {
        const QXFileSpec file(path, QXFileSpec::kEncodingAnsi);
        return torvoGenerationFromFile(file, gen, isRaster);
    });
    *generation = gen;
    *raster = isRaster;
    return status;
}
