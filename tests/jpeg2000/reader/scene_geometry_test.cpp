// scene_geometry_test.cpp - where the scenes a caller asks for land on the
// code-stream, through the C interface. Sub-sampled conformance images, some
// with their canvas and tile origins shifted, at every magnification they
// announce, whole and in a window touching the right and bottom edges, must
// equal the peer's decode at that reduction (made once per build tree by
// make_geometry_fixtures.sh), with every sample of the caller's planes
// written and nothing written past them. The announced range must hold only
// magnifications every tile can deliver.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "qxi/qxic.h"
#include "support/jpeg2000/vnu_input_fixtures.h"
#include "support/jpeg2000/vnu_test_pgx.h"

#ifndef QXI_TEST_SHARED_DIR
#define QXI_TEST_SHARED_DIR ""
#endif

namespace {

constexpr uint8_t kGuard = 0xA5;
constexpr size_t kGuardBytes = 64;

std::string fixtureDir() {
    return vnu_script_fixture_dir("j2k_reader_geometry_fixtures", "../reader/make_geometry_fixtures.sh");
}

struct Image {
    ~Image() {
        if (handle) qxic_closeImage(handle);
    }
    QXIImageHandle handle = nullptr;
};

// The peer's planes of `name` at reduction r; empty when it made none.
std::vector<vnu_pgx_plane> peerPlanes(const std::string& name, int r, int bands) {
    std::vector<vnu_pgx_plane> planes(static_cast<size_t>(bands));
    for (int b = 0; b < bands; ++b)
        if (!vnu_read_pgx(fixtureDir() + "/" + name + "_r" + std::to_string(r) + "_" + std::to_string(b) + ".pgx",
                          planes[size_t(b)]))
            return {};
    return planes;
}

// Decodes the window into planes whose every sample starts as the
// complement of what the peer has there, so that a sample the decode
// leaves alone can never pass; then counts what is left unwritten, what is
// wrong and whether the guard bytes past each plane survived.
void expectWindow(QXIImageHandle image, double mag, const std::vector<vnu_pgx_plane>& peer, uint32_t x,
                  uint32_t y, uint32_t w, uint32_t h) {
    SCOPED_TRACE("window " + std::to_string(x) + "," + std::to_string(y) + " " + std::to_string(w) + "x" +
                 std::to_string(h));
    const size_t count = size_t(w) * h;
    std::vector<std::vector<uint8_t>> planes;
    std::vector<void*> pointers;
    for (const vnu_pgx_plane& p : peer) {
        std::vector<uint8_t> plane(count + kGuardBytes, kGuard);
        for (uint32_t r = 0; r < h; ++r)
            for (uint32_t c = 0; c < w; ++c)
                plane[size_t(r) * w + c] = uint8_t(~p.samples[size_t(y + r) * size_t(p.width) + x + c]);
        planes.push_back(std::move(plane));
    }
    for (auto& plane : planes) pointers.push_back(plane.data());
    ASSERT_EQ(qxic_decode(image, x, y, w, h, mag, pointers.data()), 0);
    for (size_t b = 0; b < planes.size(); ++b) {
        size_t unwritten = 0, wrong = 0;
        for (uint32_t r = 0; r < h; ++r)
            for (uint32_t c = 0; c < w; ++c) {
                const int32_t expected = peer[b].samples[size_t(y + r) * size_t(peer[b].width) + x + c];
                const uint8_t got = planes[b][size_t(r) * w + c];
                if (got == uint8_t(~expected))
                    ++unwritten;
                else if (got != expected && ++wrong <= 3)
                    ADD_FAILURE() << "band " << b << " at (" << x + c << ", " << y + r << "): " << int(got)
                                  << " where the peer has " << expected;
            }
        EXPECT_EQ(unwritten, 0u) << "band " << b;
        EXPECT_EQ(wrong, 0u) << "band " << b;
        for (size_t i = count; i < planes[b].size(); ++i)
            if (planes[b][i] != kGuard) {
                ADD_FAILURE() << "band " << b << ": written past the plane";
                break;
            }
    }
}

TEST(SceneGeometry, SubSampledImagesEqualThePeerAtEveryMagnification) {
    if (fixtureDir().empty()) GTEST_SKIP() << "peer decodes could not be made";
    const std::string input = std::string(QXI_TEST_SHARED_DIR) + "/testdata/j2k-conformance/input/";
    struct Case {
        std::string path;
        const char* peer;  // the peer decodes' name
        double minMag;
    };
    const Case cases[] = {
        {input + "b2_mono.j2c", "b2_mono", 0.125},  // canvas from (1, 160), sampled 5 x 3
        {input + "e2_colr.j2c", "e2_colr", 0.125},  // from (2, 7), 4 x 4
        {input + "p1_01.j2k", "p1_01", 0.5},        // from (5, 128), tiles from (1, 101), 2 x 1
        {input + "a4_colr.j2c", "a4_colr", 0.125},  // from (0, 0), 17 x 7
        {input + "p0_02.j2k", "p0_02", 0.25},       // from (0, 0), 2 x 1
        {fixtureDir() + "/p1_01_c8.ntf", "p1_01", 0.5},  // p1_01 in a NITF image segment
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        Image image;
        const bool nitf = c.path.size() > 4 && c.path.compare(c.path.size() - 4, 4, ".ntf") == 0;
        ASSERT_EQ(nitf ? qxic_openNITFImageFile(&image.handle, c.path.c_str())
                       : qxic_openJP2ImageFile(&image.handle, c.path.c_str()),
                  0);
        ASSERT_EQ(qxic_getDataType(image.handle), 1);
        EXPECT_DOUBLE_EQ(qxic_getMinMagnification(image.handle), c.minMag);
        EXPECT_DOUBLE_EQ(qxic_getMaxMagnification(image.handle), 1.0);
        const int bands = qxic_getNumBands(image.handle);
        for (int r = 0; std::ldexp(1.0, -r) >= qxic_getMinMagnification(image.handle); ++r) {
            const double mag = std::ldexp(1.0, -r);
            SCOPED_TRACE("magnification " + std::to_string(mag));
            const std::vector<vnu_pgx_plane> peer = peerPlanes(c.peer, r, bands);
            ASSERT_FALSE(peer.empty()) << "no peer decode";
            uint32_t w = 0, h = 0;
            ASSERT_EQ(qxic_getDimsAtMag(image.handle, mag, &w, &h), 0);
            ASSERT_EQ(w, uint32_t(peer[0].width));
            ASSERT_EQ(h, uint32_t(peer[0].height));
            expectWindow(image.handle, mag, peer, 0, 0, w, h);
            const uint32_t x = (w / 3) | 1, y = (h / 3) | 1;
            expectWindow(image.handle, mag, peer, x, y, w - x, h - y);
        }
    }
}

// issue399.j2k: 3 x 3 tiles of one component; the main header codes 5
// levels, the header of tile 4 only 1. The peers disagree on that tile's
// samples, so what is checked is that every sample is written.
TEST(SceneGeometry, RangeEndsAtTheFewestLevelsOfAnyTile) {
    const std::string path = std::string(QXI_TEST_SHARED_DIR) + "/testdata/j2k-regressions/issue399.j2k";
    Image image;
    ASSERT_EQ(qxic_openJP2ImageFile(&image.handle, path.c_str()), 0);
    EXPECT_DOUBLE_EQ(qxic_getMinMagnification(image.handle), 0.5);
    EXPECT_DOUBLE_EQ(qxic_getMaxMagnification(image.handle), 1.0);
    uint32_t w = 0, h = 0;
    EXPECT_EQ(qxic_getDimsAtMag(image.handle, 0.25, &w, &h), 50015);
    std::vector<uint8_t> plane(size_t(303) * 179, kGuard);
    void* pointers[] = {plane.data()};
    EXPECT_EQ(qxic_decode(image.handle, 0, 0, 76, 45, 0.25, pointers), 50015);
    EXPECT_EQ(plane, std::vector<uint8_t>(plane.size(), kGuard));
    ASSERT_EQ(qxic_getDimsAtMag(image.handle, 0.5, &w, &h), 0);
    ASSERT_EQ(w, 152u);
    ASSERT_EQ(h, 90u);
    // Two decodes into planes filled differently agree only where written.
    std::vector<uint8_t> zeros(size_t(w) * h, 0), ones(size_t(w) * h, 0xFF);
    void* first[] = {zeros.data()};
    void* second[] = {ones.data()};
    ASSERT_EQ(qxic_decode(image.handle, 0, 0, w, h, 0.5, first), 0);
    ASSERT_EQ(qxic_decode(image.handle, 0, 0, w, h, 0.5, second), 0);
    EXPECT_EQ(zeros, ones);
}

}  // namespace
