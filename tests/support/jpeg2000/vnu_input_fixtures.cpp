// vnu_input_fixtures.cpp - locating (and, when needed, making) the peer
// fixtures of the code-stream input tests.
#include "support/jpeg2000/vnu_input_fixtures.h"

#include <cstdlib>
#include <filesystem>
#include <mutex>

namespace fs = std::filesystem;

namespace {
std::string fixture_dir() {
    static std::once_flag once;
    static std::string dir;
    std::call_once(once, [] {
        const fs::path d = fs::current_path() / "j2k_input_fixtures";
        std::error_code ec;
        if (!fs::exists(d / "done", ec)) {
            const std::string cmd = std::string("QXI_CONFORMANCE_DIR='") + QXI_TEST_SHARED_DIR +
                                    "/testdata/j2k-conformance/input' bash '" QXI_TEST_SOURCE_DIR
                                    "/jpeg2000/codec/make_input_fixtures.sh' '" +
                                    d.string() + "' >/dev/null 2>&1";
            if (std::system(cmd.c_str()) != 0)
                return;
        }
        if (fs::exists(d / "done", ec))
            dir = d.string();
    });
    return dir;
}
}  // namespace

std::string vnu_input_fixture(const std::string& name) {
    const std::string d = fixture_dir();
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
