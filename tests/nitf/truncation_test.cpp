// Every truncation of the NITF fixtures must fail the open with a status:
// each length up to the end of the last subheader, then every sixteenth of
// the file. Also run under the sanitizers, where a read outside the loaded
// bytes or an allocation sized from a bad length would show.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "nitf/NITFReaderManager.h"
#include "nitf/NitfDataSegment.h"
#include "nitf/NitfGraphicSegment.h"
#include "nitf/NitfImageSegment.h"
#include "nitf/NitfLabelSegment.h"
#include "nitf/NitfReservedSegment.h"
#include "nitf/NitfTextSegment.h"
#include "support/nitf/NitfFixtures.h"

namespace {

using qxtest::nitfFixture;
using qxtest::openNitf;
using qxtest::readBytes;

template <class List>
void lastEnd(const List& list, uint64_t& end) {
    for (const auto& s : list) end = std::max(end, s->getSubheaderOffset() + s->getSubheaderLength());
}

class Truncations : public ::testing::TestWithParam<const char*> {};

TEST_P(Truncations, EveryPrefixFails) {
    std::vector<uint8_t> bytes = readBytes(nitfFixture(GetParam()));
    ASSERT_FALSE(bytes.empty());
    // With FL all nines the header no longer gives the truncation away: the
    // segment checks have to catch it.
    for (bool streamedLength : {false, true}) {
        if (streamedLength) std::fill_n(bytes.begin() + 342, 12, '9');
        uint64_t end = 0;
        {
            auto full = openNitf(bytes);
            ASSERT_EQ(full.status, 0);
            const auto& s = full.manager->getSegments();
            end = static_cast<uint64_t>(full.manager->getFileHeader()->getHL());
            lastEnd(s.images, end);
            lastEnd(s.graphics, end);
            lastEnd(s.labels, end);
            lastEnd(s.texts, end);
            lastEnd(s.dataExtensions, end);
            lastEnd(s.reservedExtensions, end);
        }
        std::vector<size_t> lengths;
        for (size_t n = 0; n <= end && n < bytes.size(); ++n) lengths.push_back(n);
        for (size_t k = 1; k < 16; ++k) lengths.push_back(bytes.size() * k / 16);
        lengths.push_back(bytes.size() - 1);
        for (size_t n : lengths) {
            auto opened = openNitf(std::vector<uint8_t>(bytes.begin(), bytes.begin() + n));
            EXPECT_NE(opened.status, 0) << GetParam() << " cut at " << n;
        }
    }
}

// Only 02.10 layouts: the FL patch above sits at the 02.10 offset.
INSTANTIATE_TEST_SUITE_P(Fixtures, Truncations,
                         ::testing::Values("gdal_21", "gdal_two_images", "gdal_text", "gdal_cgm",
                                           "gdal_filetre", "h21_all", "placement", "overflow"));

TEST(Truncations, Version20Files) {
    for (const char* name : {"h20", "h20_long", "h20_graphic"}) {
        const std::vector<uint8_t> bytes = readBytes(nitfFixture(name));
        ASSERT_EQ(openNitf(bytes).status, 0);
        for (size_t n = 0; n < bytes.size(); ++n) {
            EXPECT_NE(openNitf(std::vector<uint8_t>(bytes.begin(), bytes.begin() + n)).status, 0)
                << name << " cut at " << n;
        }
    }
}

}  // namespace
