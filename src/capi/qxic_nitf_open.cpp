// qxic_nitf_open.cpp - the exported open of NITF and NSIF files by path. The
// handle is the reader of image segment 1; it holds the file's manager, so
// the manager and its file live exactly as long as the handle.
#include "capi/qxic_handle.h"
#include "framework/QXFileSpec.h"
#include "framework/QXStatusGuard.h"
#include "nitf/NITFReaderManager.h"
#include "qxi/qxic.h"

extern "C" QXI_API QXStatusCode qxic_openNITFImageFile(QXIImageHandle* image, const char* path) {
    if (!image || !path) return qxs::kNullArgument;
    *image = nullptr;
    NITFReaderManager* manager = NITFReaderManager::create();
    if (!manager) return qxs::kOutOfMemory;
    QXIImageStage* reader = nullptr;
    const QXStatusCode status = guardStatus([&] {
        const QXFileSpec file(path, QXFileSpec::kEncodingAnsi);
        const QXStatusCode s = manager->initialize(file, true);
        return s != qxs::kSuccess ? s : manager->createImageReader(reader, 1);
    });
    if (status != qxs::kSuccess) {
        if (reader) reader->release();
        manager->release();
        return status;
    }
    *image = handleFromImageStage(reader);
    manager->release();
    return qxs::kSuccess;
}
