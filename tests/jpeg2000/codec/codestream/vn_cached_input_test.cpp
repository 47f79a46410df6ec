// The compressed input over a caching source: tile headers and precincts
// are selected by identifier rather than by address, read to their end in
// several loads, unaffected by byte limits; a source without caching gives
// the codec's error.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "jpeg2000/codec/codestream/vn_compressed_input.h"
#include "support/jpeg2000/vnu_test_text.h"

namespace {

// Serves a selected stream of bytes: a tile header or a precinct.
class cached_source : public vnu_compressed_source {
public:
    explicit cached_source(bool caching) : m_caching(caching) {}
    uint32_t get_capability_flags() override {
        return VNU_SOURCE_CAP_SEQUENTIAL | (m_caching ? VNU_SOURCE_CAP_CACHED : 0u);
    }
    int32_t read(uint8_t* buf, int32_t n) override {
        const int32_t got = int32_t(std::min<size_t>(size_t(n), m_current.size() - m_pos));
        std::copy(m_current.begin() + long(m_pos), m_current.begin() + long(m_pos + size_t(got)), buf);
        m_pos += size_t(got);
        return got;
    }
    bool select_tile_header(int32_t tnum, int32_t) override {
        if (!m_caching || !headers.count(tnum))
            return false;
        m_current = headers[tnum];
        m_pos = 0;
        return true;
    }
    bool select_precinct(int64_t id, int32_t, int32_t) override {
        if (!m_caching)
            return false;
        m_current = precincts[id];
        m_pos = 0;
        return true;
    }
    std::map<int32_t, std::vector<uint8_t>> headers;
    std::map<int64_t, std::vector<uint8_t>> precincts;

private:
    bool m_caching;
    std::vector<uint8_t> m_current;
    size_t m_pos = 0;
};

std::vector<uint8_t> bytes(size_t n, uint8_t seed) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i)
        v[i] = uint8_t(seed + i * 7);
    return v;
}

std::vector<uint8_t> drain(vn_input& in) {
    std::vector<uint8_t> out;
    uint8_t b;
    while (in.get(b))
        out.push_back(b);
    return out;
}

}  // namespace

TEST(vn_cached_input, selects_headers_and_precincts_by_identifier) {
    cached_source src(true);
    src.headers[3] = bytes(1300, 1);  // longer than one load
    src.headers[4] = {};
    src.precincts[0] = bytes(5, 9);
    src.precincts[int64_t(1) << 40] = bytes(700, 3);
    vn_compressed_input in(&src);
    in.set_byte_limit(10);  // limits do not apply to cached data
    ASSERT_TRUE(in.select_tile_header(3, 8));
    EXPECT_EQ(drain(in), src.headers[3]);
    EXPECT_TRUE(in.is_exhausted());
    ASSERT_TRUE(in.select_tile_header(4, 8));
    EXPECT_TRUE(drain(in).empty());
    // An unknown tile header: nothing to read, no error.
    EXPECT_FALSE(in.select_tile_header(5, 8));
    EXPECT_TRUE(drain(in).empty());
    for (int64_t id : {int64_t(1) << 40, int64_t(0)}) {
        in.seek(~id);
        EXPECT_EQ(drain(in), src.precincts[id]) << id;
    }
    // Skipping within a precinct and past its end.
    in.seek(~(int64_t(1) << 40));
    EXPECT_EQ(in.skip(600), 600);
    EXPECT_EQ(in.skip(600), 100);
    EXPECT_EQ(in.skip(-5), 0);
}

TEST(vn_cached_input, sources_without_caching_refuse) {
    cached_source src(false);
    const std::string header = vnu_error_text([&] {
        vn_compressed_input in(&src);
        in.select_tile_header(0, 1);
    });
    EXPECT_NE(header.find("cached tile header data"), std::string::npos) << header;
    const std::string precinct = vnu_error_text([&] {
        vn_compressed_input in(&src);
        in.seek(~int64_t(7));
    });
    EXPECT_NE(precinct.find("cached precinct packets"), std::string::npos) << precinct;
}
