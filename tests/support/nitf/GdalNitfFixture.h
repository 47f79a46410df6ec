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

// Collects (file, our WKT) pairs and asks osr's IsSame about all of them in
// one script run, since each run starts Python and GDAL.
class SameCrsQueue {
public:
    // Writes the WKT beside the file and queues the pair.
    void add(const std::string& file, const char* wkt);
    // Expects every queued pair to name the same CRS; empties the queue.
    void expectAllSame();

private:
    std::vector<std::string> m_pairs;
};

}  // namespace qxtest
