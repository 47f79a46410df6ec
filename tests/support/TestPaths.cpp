// TestPaths.cpp - locations of fixtures and scratch space for the tests.
#include "support/TestPaths.h"

#include <atomic>
#include <cstdlib>
#include <random>
#include <unistd.h>

namespace qxtest {

std::filesystem::path sourceDir() { return QXI_TEST_SOURCE_DIR; }

std::filesystem::path sharedDir() { return QXI_TEST_SHARED_DIR; }

std::filesystem::path fixtureCacheDir() {
    const char* dir = std::getenv("QXI_FIXTURE_DIR");
    if (dir != nullptr && *dir != '\0') {
        std::error_code ec;
        std::filesystem::create_directories(dir, ec);
        return dir;
    }
    return std::filesystem::current_path();
}

std::filesystem::path makeScratchDir(const std::string& prefix) {
    static std::atomic<unsigned> counter{0};
    std::random_device rd;
    auto dir = std::filesystem::temp_directory_path() /
               (prefix + "-" + std::to_string(::getpid()) + "-" + std::to_string(counter++) + "-" +
                std::to_string(rd()));
    std::filesystem::create_directories(dir);
    return dir;
}

}  // namespace qxtest
