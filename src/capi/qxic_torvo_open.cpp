// qxic_torvo_open.cpp - the exported opens of Torvo files, by path and from a
// caller's stream. The handle is the file's TorvoImageReader; a failed open
// releases everything it made and leaves the caller's handle null.
#include "capi/qxic_handle.h"
#include "framework/QXFileSpec.h"
#include "framework/QXStatusGuard.h"
#include "qxi/qxic.h"
#include "torvo/TorvoImageReader.h"

namespace {

// Creates, initialises and hands out a reader; no exception leaves it.
template <class Init>
QXStatusCode openTorvo(QXIImageHandle* image, Init&& init) noexcept {
    *image = nullptr;
    TorvoImageReader* reader = TorvoImageReader::create();
    if (!reader) return qxs::kOutOfMemory;
    const QXStatusCode status = guardStatus([&] { return init(*reader); });
    if (status != qxs::kSuccess) {
        reader->release();
        return status;
    }
    reader->retain();
    *image = handleFromImageStage(reader);
    reader->release();
    return qxs::kSuccess;
}

}  // namespace

extern "C" QXI_API QXStatusCode qxic_openTorvoImageFile(QXIImageHandle* image, const char* path) {
    if (!image || !path) return qxs::kNullArgument;
    return openTorvo(image, [path](TorvoImageReader& reader) {
        const QXFileSpec file(path, QXFileSpec::kEncodingAnsi);
        return reader.initialize(file, false, TorvoMemoryUsageAuto, TorvoStreamUsageReopen);
    });
}

extern "C" QXI_API QXStatusCode qxic_openTorvoImageStream(QXIImageHandle* image, QXIOStreamInf* stream) {
    if (!image || !stream) return qxs::kNullArgument;
    return openTorvo(image, [stream](TorvoImageReader& reader) {
        return reader.initialize(stream, nullptr, TorvoMemoryUsageAuto, TorvoStreamUsageReopen);
    });
}
