// vnu_input_fixtures.cpp - locating (and, when needed, making) the peer
// fixtures of the code-stream input tests.
#include "support/jpeg2000/vnu_input_fixtures.h"

#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>

#include "support/TestPaths.h"

namespace fs = std::filesystem;

// Finds, or builds, the fixture directories of the code-stream input tests. vnu_script_fixture_dir
// runs a fixture script at most once per directory name in a process, under a mutex, and caches
// the answer; a directory counts as made only when its "done" marker exists. vnu_input_fixture and
// vnu_conformance_stream turn a file name into a path that exists, or "" when it is missing.
std::string vnu_script_fixture_dir(const std::string& dir_name, const std::string& script) {
    static std::mutex lock;
    static std::map<std::string, std::string> made;
    std::lock_guard<std::mutex> guard(lock);
    if (auto it = made.find(dir_name); it != made.end())
        return it->second;
    const fs::path d = qxtest::fixtureCacheDir() / dir_name;
    std::error_code ec;
    // A "done" marker left in the cache directory by an earlier process skips the script.
    if (!fs::exists(d / "done", ec)) {
        const std::string cmd = std::string("QXI_CONFORMANCE_DIR='") + QXI_TEST_SHARED_DIR +
                                "/testdata/j2k-conformance/input' bash '" QXI_TEST_SOURCE_DIR
                                "/jpeg2000/codec/" + script + "' '" + d.string() + "' >/dev/null 2>&1";
        // A failed script is cached as "", so it is not retried in this process.
        if (std::system(cmd.c_str()) != 0)
            return made[dir_name] = "";
    }
    // A script that exits 0 without writing the marker also yields "".
    return made[dir_name] = fs::exists(d / "done", ec) ? d.string() : "";
}

std::string vnu_input_fixture(const std::string& name) {
    const std::string d = vnu_script_fixture_dir("j2k_input_fixtures", "make_input_fixtures.sh");
    if (d.empty())
        return "";
    const fs::path p = fs::path(d) / name;
    std::error_code ec;
    return fs::exists(p, ec) ? p.string() : "";
}

std::string vnu_conformance_stream(const std::string& name) {
    const fs::path p = fs::path(QXI_TEST_SHARED_DIR) / "testdata/j2k-conformance/input" / name;
    std::error_code ec;
    return fs::exists(p, ec) ? p.string() : "";
}
