// NitfFixtures.h - NITF files for the tests: made on demand by the Python
// fixture helper (nitf_fixtures.py, over GDAL's Python bindings) into a
// directory of the test process under the build tree, read back as bytes, and
// opened through a NITFReaderManager over a memory stream.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "framework/QXIODynamicMemStream.h"
#include "framework/QXStatusCode.h"
#include "nitf/NITFReaderManager.h"

namespace qxtest {

// The path of fixture `name` (NAME.ntf), made once per process; the test
// fails (and the path is empty) when the helper fails.
std::filesystem::path nitfFixture(const std::string& name);
// A side file of a fixture: NAME + suffix (".expect", ".STDIDC.tre", ...).
std::filesystem::path nitfFixtureFile(const std::string& name, const std::string& suffix);

std::vector<uint8_t> readBytes(const std::filesystem::path& path);
// KEY=VALUE lines of an expectation file.
std::map<std::string, std::string> readExpect(const std::filesystem::path& path);
std::vector<std::string> readLines(const std::filesystem::path& path);

// Bytes of a fixture with `text` written over it at `offset`.
std::vector<uint8_t> patched(std::vector<uint8_t> bytes, size_t offset, const std::string& text);

// A manager opened over a memory stream holding the bytes. The stream lives
// as long as the opened file.
struct OpenedNitf {
    OpenedNitf() = default;
    OpenedNitf(OpenedNitf&&) = default;
    ~OpenedNitf();
    std::unique_ptr<QXIODynamicMemStream> stream;
    NITFReaderManager* manager = nullptr;
    QXStatusCode status = 1;
};
OpenedNitf openNitf(const std::vector<uint8_t>& bytes);

}  // namespace qxtest
