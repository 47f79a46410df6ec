// qxic_jp2_open.cpp - the exported opens of JPEG 2000 images (raw
// code-streams, JP2 and JPX files), by path and from a caller's stream. The
// handle is the image's J2KImageReader; a failed open releases everything it
// made and leaves the caller's handle null.
#include "capi/qxic_handle.h"
#include "framework/QXFileSpec.h"
#include "framework/QXStatusGuard.h"
#include "jpeg2000/reader/J2KImageReader.h"
#include "qxi/qxic.h"

namespace {

template <class Init>
QXStatusCode openJp2(QXIImageHandle* image, Init&& init) noexcept {
    *image = nullptr;
    J2KImageReader* reader = J2KImageReader::create();
    if (!reader) return qxs::kOutOfMemory;
    // The reader answers its own internal error for whatever fails inside
    // it; the guard only meets what fails around it.
    const QXStatusCode status = guardStatus([&] { return init(*reader); });
    if (status != qxs::kSuccess) {
        reader->release();
        return status;
    }
    *image = handleFromImageStage(reader);
    return qxs::kSuccess;
}

}  // namespace

extern "C" QXI_API QXStatusCode qxic_openJP2ImageFile(QXIImageHandle* image, const char* path) {
    if (!image || !path) return qxs::kNullArgument;
    return openJp2(image, [path](J2KImageReader& reader) {
        const QXFileSpec file(path, QXFileSpec::kEncodingAnsi);
        return reader.initializeFromFile(file, true, -1.0f, true);
    });
}

extern "C" QXI_API QXStatusCode qxic_openJP2ImageStream(QXIImageHandle* image, QXIOStreamInf* stream) {
    if (!image || !stream) return qxs::kNullArgument;
    return openJp2(image, [stream](J2KImageReader& reader) {
        return reader.initializeFromStream(stream, true, -1.0f, true);
    });
}
