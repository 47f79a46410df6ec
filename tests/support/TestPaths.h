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
// A fresh directory under the system's temporary directory, removed by the
// caller or left for the OS; unique per call.
std::filesystem::path makeScratchDir(const std::string& prefix);

}  // namespace qxtest
