// qxic_status.cpp - the exported status functions: the status detail stack's
// lifetime, the raw text of a code and a code formatted with its detail.
#include "qxi/qxic.h"

#include "framework/QXStatusTable.h"
#include "framework/StatusData.h"

extern "C" QXI_API int initializeStatusStrings(void) {
    return StatusData::initialize();
}

extern "C" QXI_API int terminateStatusStrings(void) {
    return StatusData::terminate();
}

extern "C" QXI_API const char* getRawStatusString(QXStatusCode code) {
    return QXStatusTable::getRawStatusString(code);
}

extern "C" QXI_API const char* getLastStatusString(QXStatusCode code) {
    return StatusData::formatLastStatusString(code);
}
