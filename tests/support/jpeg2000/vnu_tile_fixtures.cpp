// vnu_tile_fixtures.cpp - locating (and, when needed, making) the peer
// fixtures of the tile tests.
#include "support/jpeg2000/vnu_tile_fixtures.h"
#include "support/jpeg2000/vnu_input_fixtures.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <algorithm>
#include <sstream>

namespace fs = std::filesystem;

namespace {
std::string fixture_dir() {
    return vnu_script_fixture_dir("j2k_tile_fixtures", "make_tile_fixtures.sh");
}
}  // namespace

std::string vnu_tile_fixture(const std::string& name) {
    const std::string d = fixture_dir();
    if (d.empty())
        return "";
    const fs::path p = fs::path(d) / name;
    std::error_code ec;
    return fs::exists(p, ec) ? p.string() : "";
}

std::vector<std::string> vnu_tile_fixture_streams() {
    std::vector<std::string> names;
    const std::string d = fixture_dir();
    if (d.empty())
        return names;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(d, ec))
        if (e.path().extension() == ".j2k")
            names.push_back(e.path().stem().string());
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<vnu_tile_decode_dims> vnu_tile_decodes() {
    std::vector<vnu_tile_decode_dims> out;
    const std::string path = vnu_tile_fixture("tile_dims.txt");
    if (path.empty())
        return out;
    std::ifstream f(path);
    std::string line;
    while (std::getline(f, line)) {
        std::istringstream in(line);
        vnu_tile_decode_dims d;
        if (in >> d.stream >> d.tile >> d.reduction >> d.component >> d.width >> d.height)
            out.push_back(d);
    }
    return out;
}
