// GdalNitfFixture.cpp - the NITF fixture script's runner.
#include "support/nitf/GdalNitfFixture.h"

#include <fstream>

#include <gtest/gtest.h>

#include "support/TestPaths.h"

#include <cstdio>
#include <cstdlib>
#include <sstream>

namespace qxtest {
namespace {

// Debian's interpreter: another python3 earlier on PATH may lack osgeo.
constexpr const char* kPython = "/usr/bin/python3";

std::string quote(const std::string& text) {
    std::string out = "'";
    for (char c : text) {
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    return out + "'";
}

}  // namespace

std::vector<double> NitfFixtureResult::numbers(const std::string& key) const {
    std::vector<double> out;
    const auto it = values.find(key);
    if (it == values.end())
        return out;
    std::istringstream in(it->second);
    double v;
    while (in >> v)
        out.push_back(v);
    return out;
}

NitfFixtureResult runNitfFixture(const std::vector<std::string>& arguments) {
    NitfFixtureResult result;
    std::string command = std::string("GDAL_PAM_ENABLED=NO ") + kPython + " " +
                          quote((sourceDir() / "support" / "nitf" / "gdal_nitf_fixture.py").string());
    for (const std::string& a : arguments)
        command += " " + quote(a);
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr)
        return result;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
        result.output.append(buffer, n);
    result.ok = pclose(pipe) == 0;
    std::istringstream lines(result.output);
    std::string line;
    while (std::getline(lines, line)) {
        const size_t eq = line.find('=');
        if (eq != std::string::npos && eq > 0 && line.find(' ') > eq)
            result.values[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return result;
}

bool nitfFixtureAvailable() {
    return std::system((std::string(kPython) + " -c 'from osgeo import gdal' >/dev/null 2>&1").c_str()) == 0;
}

void SameCrsQueue::add(const std::string& file, const char* wkt) {
    const std::string wktFile = file + ".wkt";
    std::ofstream(wktFile) << wkt;
    m_pairs.push_back(file);
    m_pairs.push_back(wktFile);
}

void SameCrsQueue::expectAllSame() {
    std::vector<std::string> args = {"samecrs"};
    args.insert(args.end(), m_pairs.begin(), m_pairs.end());
    const NitfFixtureResult same = runNitfFixture(args);
    ASSERT_TRUE(same.ok) << same.output;
    for (size_t i = 0; i < m_pairs.size() / 2; ++i) {
        const std::string key = "same_" + std::to_string(i);
        EXPECT_EQ(same.values.count(key) ? same.values.at(key) : "", "1") << m_pairs[2 * i];
    }
    m_pairs.clear();
}

}  // namespace qxtest
