// GdalNitfFixture.h - runs the NITF fixture script (GDAL through Debian's
// python3) and hands back what it printed as key/value pairs.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace qxtest {

// Runs gdal_nitf_fixture.py with the arguments; ok is false (and output holds
// the whole text) when it fails.
struct NitfFixtureResult {
    bool ok = false;
    std::string output;
    std::map<std::string, std::string> values;

    // The value's numbers, split at blanks.
    std::vector<double> numbers(const std::string& key) const;
};

NitfFixtureResult runNitfFixture(const std::vector<std::string>& arguments);

// True when Debian's python3 with GDAL's bindings is there.
bool nitfFixtureAvailable();

}  // namespace qxtest
