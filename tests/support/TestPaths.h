// TestPaths.h - where the tests find their committed fixtures, the shared test
// data beside the checkout, and a scratch directory of their own.
#pragma once

#include <filesystem>
#include <string>

namespace qxtest {

// tests/ of the source tree.
std::filesystem::path sourceDir();
// ../shared beside the checkout (ISO conformance streams and the like).
std::filesystem::path sharedDir();
// Where fixtures made by peer tools are kept between test programs and runs:
// $QXI_FIXTURE_DIR when set (CI points both of its build trees there, since a
// peer's output does not depend on how the library was built), else the
// working directory, which CTest makes the build tree's tests/ folder.
std::filesystem::path fixtureCacheDir();
// A fresh directory under the system's temporary directory, removed by the
// caller or left for the OS; unique per call.
std::filesystem::path makeScratchDir(const std::string& prefix);

}  // namespace qxtest
