// QXIDelegates.h - the caller objects through which a read reports its
// progress and asks whether it should stop. A stage stores them but never
// owns them; a non-zero status from either ends the read with that status.
#pragma once

#include "framework/QXStatusCode.h"

class QXIProgressDelegate {
public:
    virtual ~QXIProgressDelegate() = default;
    // fraction runs from 0.0 (start) to 1.0 (done).
    virtual QXStatusCode reportProgress(float fraction) = 0;
};

class QXIInterruptDelegate {
public:
    virtual ~QXIInterruptDelegate() = default;
    // Non-zero stops the read under way.
    virtual QXStatusCode checkInterrupt() = 0;
};
