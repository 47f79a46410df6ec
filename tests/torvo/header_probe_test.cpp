// Tests of the Torvo file header: the generation probe through the exported
// qxic_getTorvoGeneration on small files, and the exact version list the
// packet database accepts.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "framework/QXIOBigEndianAdapter.h"
#include "framework/QXIODynamicMemStream.h"
#include "framework/QXIOStreamUtils.h"
#include "qxi/qxic.h"
#include "support/ClassicalBlobBuilder.h"
#include "support/TestPaths.h"
#include "support/torvo/TorvoContainerEncoder.h"
#include "torvo/TorvoFileHeader.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes withVersion(uint8_t major, uint8_t minor, uint8_t tweak = 0, uint8_t letter = 'a') {
    return {'t', 'r', 'v', 'o', major, minor, tweak, letter};
}

struct ProbeCase {
    const char* name;
    Bytes bytes;
    QXStatusCode status;
    int32_t generation;
    int32_t raster;
};

class TorvoProbe : public ::testing::Test {
protected:
    void SetUp() override { dir_ = qxtest::makeScratchDir("torvo-probe"); }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    std::string file(const std::string& name, const Bytes& bytes) {
        const std::string path = (dir_ / name).string();
        EXPECT_TRUE(qxtest::torvo::writeFile(path, bytes));
        return path;
    }

    std::filesystem::path dir_;
};

TEST_F(TorvoProbe, VersionMatrixThroughExportedFunction) {
    Bytes longer = withVersion(3, 0, 26, 'o');
    longer.resize(64, 0xAB);
    const ProbeCase cases[] = {
        {"major1", withVersion(1, 0), 0, 2, 1},
        {"major2", withVersion(2, 9), 0, 2, 1},
        {"v3minor0", withVersion(3, 0, 26, 'o'), 0, 3, 1},
        {"v3minor3", withVersion(3, 3), 0, 3, 1},
        {"v3minor4", withVersion(3, 4), 0, 4, 1},
        {"v3minor255", withVersion(3, 255), 0, 4, 1},
        {"tweakLetterIgnored", withVersion(3, 1, 0, 'z'), 0, 3, 1},
        {"lidar", withVersion(4, 0), 0, 4, 0},
        {"major0", withVersion(0, 0), 50614, 0, 0},
        {"major5", withVersion(5, 0), 50614, 0, 0},
        {"major255", withVersion(255, 0), 50614, 0, 0},
        {"sevenBytes", {'t', 'r', 'v', 'o', 3, 4, 0}, 50607, 0, 0},
        {"empty", {}, 50607, 0, 0},
        {"noMagic", {'T', 'R', 'V', 'O', 3, 4, 0, 'a'}, 50607, 0, 0},
        {"otherFile", {0x89, 'P', 'N', 'G', 13, 10, 26, 10}, 50607, 0, 0},
        {"headerAndMore", longer, 0, 3, 1},
    };
    for (const ProbeCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = file(c.name, c.bytes);
        // Stale values must not survive a failure: the outputs start non-zero.
        int32_t generation = 77;
        int32_t raster = 77;
        EXPECT_EQ(qxic_getTorvoGeneration(path.c_str(), &generation, &raster), c.status);
        EXPECT_EQ(generation, c.generation);
        EXPECT_EQ(raster, c.raster);
    }
}

TEST_F(TorvoProbe, MissingFileAndNullArguments) {
    int32_t generation = 9;
    int32_t raster = 9;
    const std::string missing = (dir_ / "absent.trv").string();
    EXPECT_EQ(qxic_getTorvoGeneration(missing.c_str(), &generation, &raster), 50607);
    EXPECT_EQ(generation, 0);
    EXPECT_EQ(raster, 0);
    const std::string path = file("ok", withVersion(3, 4));
    EXPECT_EQ(qxic_getTorvoGeneration(nullptr, &generation, &raster), 52001);
    EXPECT_EQ(qxic_getTorvoGeneration(path.c_str(), nullptr, &raster), 52001);
    EXPECT_EQ(qxic_getTorvoGeneration(path.c_str(), &generation, nullptr), 52001);
}

TEST(TorvoProbeStream, LeavesStreamOpenAtZeroAndOutputsUntouchedOnFailure) {
    Bytes bytes = withVersion(3, 2);
    bytes.push_back(1);
    auto stream = qxtest::memoryStreamOf(bytes);
    stream->seek(5, QXIOSeekBegin);
    uint8_t generation = 0;
    uint8_t raster = 0;
    ASSERT_EQ(torvoGenerationFromStream(*stream, generation, raster), 0);
    EXPECT_EQ(generation, 3);
    EXPECT_EQ(raster, 1);
    EXPECT_TRUE(stream->isOpen());
    EXPECT_EQ(stream->tell(), 0);

    const Bytes bad = withVersion(5, 0);
    generation = 42;
    raster = 43;
    EXPECT_EQ(torvoGenerationFromHeader(bad.data(), generation, raster), 50614);
    EXPECT_EQ(generation, 42);
    EXPECT_EQ(raster, 43);
}

struct ReadableCase {
    uint8_t major, minor, tweak;
    char letter;
    bool readable;
    TG3ImageDescKind kind;
};

TEST(TorvoFileHeaderRead, AcceptsExactlyTheKnownVersions) {
    const ReadableCase cases[] = {
        {3, 0, 26, 'o', true, TG3ImageDescKindTG3},  {3, 0, 26, 'q', true, TG3ImageDescKindTG3},
        {3, 0, 26, 'r', true, TG3ImageDescKindTG3},  {3, 0, 26, 's', true, TG3ImageDescKindTG3},
        {3, 0, 26, 't', true, TG3ImageDescKindTG3},  {3, 0, 26, 'u', true, TG3ImageDescKindTG3},
        {3, 4, 0, 'a', true, TG3ImageDescKindTG4},   {3, 0, 26, 'p', false, TG3ImageDescKindTG3},
        {3, 0, 26, 'v', false, TG3ImageDescKindTG3}, {3, 0, 25, 'o', false, TG3ImageDescKindTG3},
        {3, 4, 0, 'b', false, TG3ImageDescKindNone}, {3, 4, 1, 'a', false, TG3ImageDescKindNone},
        {3, 1, 0, 'a', false, TG3ImageDescKindTG3},
    };
    for (const ReadableCase& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.major) << '.' << int(c.minor) << '.'
                                        << int(c.tweak) << c.letter);
        const Bytes bytes = withVersion(c.major, c.minor, c.tweak, static_cast<uint8_t>(c.letter));
        auto stream = qxtest::memoryStreamOf(bytes);
        QXIOBigEndianAdapter in(stream.get());
        TorvoFileHeader header;
        EXPECT_EQ(header.read(in), c.readable ? 0 : 2006);
        // The version bytes stay even when refused.
        EXPECT_EQ(header.getMajor(), c.major);
        EXPECT_EQ(header.getTweak(), c.tweak);
        EXPECT_EQ(header.imageDescKind(), c.kind);
    }
}

TEST(TorvoFileHeaderRead, ShortAndForeignHeaders) {
    TorvoFileHeader header;
    {
        auto stream = qxtest::memoryStreamOf({'t', 'r', 'v', 'o', 3});
        QXIOBigEndianAdapter in(stream.get());
        EXPECT_EQ(header.read(in), 2001);
    }
    {
        auto stream = qxtest::memoryStreamOf({'t', 'r', 'v', 'x', 3, 4, 0, 'a'});
        QXIOBigEndianAdapter in(stream.get());
        EXPECT_EQ(header.read(in), 2006);
    }
}

TEST(TorvoFileHeaderWrite, NewHeaderWritesCurrentVersion) {
    std::unique_ptr<QXIODynamicMemStream> stream(createDynamicMemStream());
    QXIOBigEndianAdapter out(stream.get());
    TorvoFileHeader header;
    EXPECT_EQ(header.versionNumber(), 50593889);
    ASSERT_EQ(header.write(out), 0);
    ASSERT_EQ(stream->length(), 8u);
    EXPECT_EQ(Bytes(stream->data(), stream->data() + 8), withVersion(3, 4, 0, 'a'));
}

}  // namespace
