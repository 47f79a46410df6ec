// qxic_streams.cpp - the exported stream functions: making a stream of the
// caller's callbacks and driving any stream of the library from C. A null
// stream answers 52001 (status functions) or a harmless value, and no C++
// exception crosses into the caller.
#include <new>
#include <utility>

#include "framework/QXIOCallbackStream.h"
#include "framework/QXIOStreamInf.h"
#include "framework/QXStatusCode.h"
#include "framework/QXStatusGuard.h"
#include "qxi/qxic.h"

namespace {

// An unexpected exception in a stream operation answers the stream layer's
// generic failure, as a stream's own error does.
template <class Op>
QXStatusCode guardStream(Op&& op) noexcept {
    return guardStatus(std::forward<Op>(op), qxs::kFailure);
}

}  // namespace

extern "C" QXI_API QXIOStreamInf* qx_ioCallbackStreamCreate(
    QXIOOpenCallback openFn, QXIOCloseCallback closeFn, QXIOReadCallback readFn, QXIOWriteCallback writeFn,
    QXIOSeekCallback seekFn, QXIOTellCallback tellFn, QXIOIsEOFCallback isEOFFn, QXIOIsOpenCallback isOpenFn,
    QXIODuplicateCallback duplicateFn, void* user) {
    auto* stream = new (std::nothrow) QXIOCallbackStream();
    if (stream != nullptr) {
        stream->initialize(openFn, closeFn, readFn, writeFn, seekFn, tellFn, isEOFFn, isOpenFn, duplicateFn,
                           user);
    }
    return stream;
}

extern "C" QXI_API QXStatusCode qx_ioCStreamDestroy(QXIOStreamInf* stream) {
    return guardStream([&] {
        delete stream;
        return qxs::kSuccess;
    });
}

extern "C" QXI_API QXStatusCode qx_ioCStreamOpen(QXIOStreamInf* stream) {
    if (stream == nullptr) return qxs::kNullArgument;
    return guardStream([&] { return stream->open(); });
}

extern "C" QXI_API QXStatusCode qx_ioCStreamClose(QXIOStreamInf* stream) {
    if (stream == nullptr) return qxs::kNullArgument;
    return guardStream([&] { return stream->close(); });
}

extern "C" QXI_API uint32_t qx_ioCStreamRead(QXIOStreamInf* stream, void* buffer, uint32_t count) {
    if (stream == nullptr || (buffer == nullptr && count != 0)) return 0;
    return guardValue<uint32_t>(0, [&] { return stream->read(buffer, count); });
}

extern "C" QXI_API uint32_t qx_ioCStreamWrite(QXIOStreamInf* stream, const void* buffer, uint32_t count) {
    if (stream == nullptr || (buffer == nullptr && count != 0)) return 0;
    return guardValue<uint32_t>(0, [&] { return stream->write(buffer, count); });
}

extern "C" QXI_API QXStatusCode qx_ioCStreamSeek(QXIOStreamInf* stream, int64_t offset, int32_t origin) {
    if (stream == nullptr) return qxs::kNullArgument;
    return guardStream([&] { return stream->seek(offset, static_cast<QXIOSeekOrigin>(origin)); });
}

extern "C" QXI_API int64_t qx_ioCStreamTell(QXIOStreamInf* stream) {
    if (stream == nullptr) return -1;
    return guardValue<int64_t>(-1, [&] { return stream->tell(); });
}

extern "C" QXI_API int32_t qx_ioCStreamIsEOF(QXIOStreamInf* stream) {
    if (stream == nullptr) return 0;
    return guardValue<int32_t>(0, [&] { return stream->isEOF() ? 1 : 0; });
}

extern "C" QXI_API int32_t qx_ioCStreamIsOpen(QXIOStreamInf* stream) {
    if (stream == nullptr) return 0;
    return guardValue<int32_t>(0, [&] { return stream->isOpen() ? 1 : 0; });
}

extern "C" QXI_API QXIOStreamInf* qx_ioCStreamDuplicate(QXIOStreamInf* stream) {
    if (stream == nullptr) return nullptr;
    return guardValue<QXIOStreamInf*>(nullptr, [&] { return stream->duplicate(); });
}
