// Compressed-data sources: the defaults of the base and the test-support
// byte-buffer source that later codec tests read through.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "jpeg2000/codec/codestream/vnu_compressed.h"
#include "support/jpeg2000/vnu_test_source.h"

namespace {

// Minimal source that fills every requested byte with 0xAB and reports a full read. It overrides
// nothing else, so every other call reaches the base class's defaults.
class read_only_source : public vnu_compressed_source {
public:
    int32_t read(uint8_t* buf, int32_t n) override {
        std::memset(buf, 0xAB, size_t(n));
        return n;
    }
};

// Minimal target that accepts any write and only counts bytes. start_overwrite, end_overwrite,
// set_target_size and close stay the base versions.
class write_only_target : public vnu_compressed_target {
public:
    bool write(const uint8_t*, int32_t n) override {
        written += n;
        return true;
    }
    int64_t written = 0;
};

TEST(VnuCompressedSource, BaseDefaultsAnnounceSequentialReadingOnly) {
    read_only_source s;
    EXPECT_EQ(s.get_capability_flags(), VNU_SOURCE_CAP_SEQUENTIAL);
    EXPECT_FALSE(s.seek(10));
    EXPECT_EQ(s.get_pos(), -1);
    int64_t pos = 5;
    // Any non-null pointer serves here, because the base must return nullptr whatever pos and lim
    // hold.
    const uint8_t* lim = reinterpret_cast<const uint8_t*>(&pos);
    EXPECT_EQ(s.get_memory_block(pos, lim), nullptr);
    EXPECT_FALSE(s.select_tile_header(0, 1));
    EXPECT_FALSE(s.select_precinct(0, 0, 0));
    EXPECT_TRUE(s.close());

    write_only_target t;
    EXPECT_FALSE(t.start_overwrite(4));
    EXPECT_FALSE(t.end_overwrite());
    t.set_target_size(100);
    EXPECT_TRUE(t.write(nullptr, 3));
    EXPECT_TRUE(t.close());
}

std::vector<uint8_t> ramp(int n) {
    std::vector<uint8_t> v(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i)
        v[size_t(i)] = uint8_t(i * 7);
    return v;
}

TEST(VnuTestSource, ShortReadsDeliverEverythingInOrderUntilZero) {
    const auto data = ramp(1000);
    // A max_read of 0 skips the per-call bound below. Every setting must still yield all 1000
    // bytes in order.
    for (int32_t max_read : {1, 3, 512, 0}) {
        vnu_test_source s(data, VNU_SOURCE_CAP_SEQUENTIAL, max_read);
        std::vector<uint8_t> got;
        uint8_t buf[512];
        // Reading stops at the first call that returns 0 or less. A further read after that end
        // must keep returning 0.
        for (int32_t n; (n = s.read(buf, 512)) > 0;) {
            if (max_read)
                EXPECT_LE(n, max_read);
            got.insert(got.end(), buf, buf + n);
        }
        EXPECT_EQ(got, data) << max_read;
        EXPECT_EQ(s.read(buf, 512), 0);
    }
}

TEST(VnuTestSource, CapabilitiesSelectSeekingAndMemoryAccess) {
    const auto data = ramp(64);
    vnu_test_source plain(data);
    EXPECT_EQ(plain.get_capability_flags(), VNU_SOURCE_CAP_SEQUENTIAL);
    EXPECT_FALSE(plain.seek(8));
    EXPECT_EQ(plain.get_pos(), -1);
    int64_t pos = 0;
    const uint8_t* lim = nullptr;
    EXPECT_EQ(plain.get_memory_block(pos, lim), nullptr);

    // Each read is capped at 5 bytes. The sequential flag is reported even though only seeking and
    // in-memory access were asked for.
    vnu_test_source full(data, VNU_SOURCE_CAP_SEEKABLE | VNU_SOURCE_CAP_IN_MEMORY, 5);
    EXPECT_EQ(full.get_capability_flags(),
              VNU_SOURCE_CAP_SEQUENTIAL | VNU_SOURCE_CAP_SEEKABLE | VNU_SOURCE_CAP_IN_MEMORY);
    ASSERT_TRUE(full.seek(40));
    EXPECT_EQ(full.get_pos(), 40);
    uint8_t b[8];
    // Eight bytes are asked for, but the cap delivers five, starting at data[40].
    ASSERT_EQ(full.read(b, 8), 5);
    EXPECT_EQ(b[0], data[40]);
    // The block starts at byte 0 of the whole buffer, not at the read position. pos comes back as
    // the current position, 40 + 5 = 45, and lim marks the end of all 64 bytes.
    const uint8_t* first = full.get_memory_block(pos, lim);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(pos, 45);
    EXPECT_EQ(lim - first, 64);
    EXPECT_EQ(first[45], data[45]);
}

}  // namespace
