// NitfFixtures.cpp - running the NITF fixture helper and opening its files.
#include "support/nitf/NitfFixtures.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>

#include "framework/QXIOStreamUtils.h"
#include "support/TestPaths.h"

namespace qxtest {
namespace {

// The process's fixture directory, removed when the process ends.
struct FixtureDir {
    std::filesystem::path path;
    std::set<std::string> made;
    std::mutex lock;
    FixtureDir() {
        path = std::filesystem::current_path() / ("nitf-fixtures-" + std::to_string(::getpid()));
        std::filesystem::create_directories(path);
    }
    ~FixtureDir() {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
};

FixtureDir& fixtureDir() {
    static FixtureDir dir;
    return dir;
}

}  // namespace

std::filesystem::path nitfFixture(const std::string& name) {
    FixtureDir& dir = fixtureDir();
    std::lock_guard<std::mutex> hold(dir.lock);
    const auto path = dir.path / (name + ".ntf");
    if (dir.made.count(name)) return path;
    const auto script = sourceDir() / "support" / "nitf" / "nitf_fixtures.py";
    const std::string command = "GDAL_PAM_ENABLED=NO /usr/bin/python3 '" + script.string() + "' '" +
                                dir.path.string() + "' " + name;
    const int rc = std::system(command.c_str());
    if (rc != 0 || !std::filesystem::exists(path)) {
        ADD_FAILURE() << "fixture helper failed for " << name << " (" << rc << ")";
        return {};
    }
    dir.made.insert(name);
    return path;
}

std::filesystem::path nitfFixtureFile(const std::string& name, const std::string& suffix) {
    nitfFixture(name);
    return fixtureDir().path / (name + suffix);
}

std::vector<uint8_t> readBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

std::vector<std::string> readLines(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

std::map<std::string, std::string> readExpect(const std::filesystem::path& path) {
    std::map<std::string, std::string> values;
    for (const std::string& line : readLines(path)) {
        const auto eq = line.find('=');
        if (eq != std::string::npos) values[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return values;
}

std::vector<uint8_t> patched(std::vector<uint8_t> bytes, size_t offset, const std::string& text) {
    if (offset + text.size() <= bytes.size()) {
        std::copy(text.begin(), text.end(), bytes.begin() + static_cast<std::ptrdiff_t>(offset));
    } else {
        ADD_FAILURE() << "patch past the end of the fixture";
    }
    return bytes;
}

OpenedNitf::~OpenedNitf() {
    if (manager) manager->release();
}

OpenedNitf openNitf(const std::vector<uint8_t>& bytes) {
    OpenedNitf opened;
    opened.stream.reset(createDynamicMemStream());
    if (!bytes.empty()) opened.stream->write(bytes.data(), static_cast<uint32_t>(bytes.size()));
    opened.stream->seek(0, QXIOSeekBegin);
    opened.manager = NITFReaderManager::create();
    opened.status = opened.manager->initializeFromStream(opened.stream.get());
    return opened;
}

}  // namespace qxtest
