// qxic_torvo.cpp - the exported Torvo generation probe: which reader family a
// file needs, without opening it as an image.
#include <new>

#include "framework/QXFileSpec.h"
#include "qxi/qxic.h"
#include "torvo/TorvoFileHeader.h"

extern "C" QXI_API QXStatusCode qxic_getTorvoGeneration(const char* path, int32_t* generation,
                                                        int32_t* raster) {
    if (!path || !generation || !raster) return qxs::kNullArgument;
    // Zeros go out on failure too: the caller never sees stale values.
    uint8_t gen = 0;
    uint8_t isRaster = 0;
    QXStatusCode status;
    try {
        const QXFileSpec file(path, QXFileSpec::kEncodingAnsi);
        status = torvoGenerationFromFile(file, gen, isRaster);
    } catch (const QXUtilException& e) {
        status = e.code;
    } catch (const std::bad_alloc&) {
        status = qxs::kOutOfMemory;
    } catch (...) {
        status = qxs::kInternal;
    }
    *generation = gen;
    *raster = isRaster;
    return status;
}
