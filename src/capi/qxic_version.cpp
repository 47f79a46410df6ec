// qxic_version.cpp - the library's version numbers through the C interface.
#include "qxi/qxic.h"

#include "framework/QXStatusCode.h"

namespace {
constexpr int32_t kMajor = 9;
constexpr int32_t kMinor = 0;
constexpr int32_t kRevision = 0;
constexpr int32_t kBuild = 3864;
constexpr const char kBranch[] = "default";
}  // namespace

extern "C" QXI_API QXStatusCode qxic_getVersion(int32_t* major, int32_t* minor, int32_t* revision,
                                                int32_t* build, const char** branch) {
    if (!major || !minor || !revision || !build || !branch) return qxs::kNullArgument;
    *major = kMajor;
    *minor = kMinor;
    *revision = kRevision;
    *build = kBuild;
    *branch = kBranch;
    return qxs::kSuccess;
}
