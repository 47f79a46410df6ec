// Jpeg2000CodecGuard.cpp - turning exceptions into reader statuses.
#include "jpeg2000/reader/Jpeg2000CodecGuard.h"

QXStatusCode jpeg2000StatusOfCurrentException() noexcept {
    try {
        throw;
    } catch (const QXUtilException& e) {
        return e.code;
    } catch (const vnu_codec_exception& e) {
        // An error that met no handler of ours still reports its text.
        pushStatusDataString(qxs::kJp2CodecError, e.what());
        return qxs::kJp2CodecError;
    } catch (const std::bad_alloc&) {
        return qxs::kOutOfMemory;
    } catch (...) {
        return qxs::kJp2Internal;
    }
}
