// threads_test.cpp - JPEG 2000 images opened and decoded on several threads
// at once, some of them damaged in different ways (met while they open, or
// only while a later tile decodes): good images answer and decode what a lone
// one does, every failure is a codec error, and every recorded message is the
// whole text of exactly one failure, never pieces of two. Also: a closed
// image's handlers never take another image's messages.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "framework/QXIPixel.h"
#include "framework/StatusData.h"
#include "jpeg2000/reader/J2KImageReader.h"
#include "qxi/qxic.h"
#include "support/jpeg2000/jp2_reader_support.h"

using namespace jp2test;

namespace {

struct Variant {
    bytes data;
    bool good;
};

// file1.jp2 as it is, and with one of several kinds of damage that the codec
// reports while the file opens.
std::vector<Variant> variants() {
    const bytes file = read_file(conformance_file("file1.jp2"));
    jp2_file_info info;
    read_jp2_file(file, info);
    std::vector<Variant> out;
    out.push_back({file, true});
    bytes badColr = file;
    const char colr[] = {'c', 'o', 'l', 'r'};
    auto at = std::search(badColr.begin(), badColr.end(), colr, colr + 4);
    at[4] = 9;
    out.push_back({badColr, false});
    bytes badSiz = file;
    badSiz[size_t(info.jp2c_start) + 3] = 0x00;  // SOC not followed by SIZ
    out.push_back({badSiz, false});
    bytes noSoc = file;
    noSoc[size_t(info.jp2c_start) + 1] = 0x00;  // no SOC marker
    out.push_back({noSoc, false});
    return out;
}

TEST(Jpeg2000Threads, ConcurrentOpensKeepTheirOwnMessages) {
    StatusData::initialize();
    const std::vector<Variant> kinds = variants();
    // What a lone open says for each damaged kind.
    std::vector<std::string> alone(kinds.size());
    for (size_t k = 0; k < kinds.size(); ++k) {
        RecordingStream stream(kinds[k].data);
        ASSERT_EQ(stream.open(), 0);
        OpenedImage image;
        open_stream(image, &stream);
        ASSERT_EQ(image.status == 0, kinds[k].good) << k;
        if (!kinds[k].good) {
            ASSERT_EQ(image.status, 50905);
            alone[k] = getLastStatusString(50905);
        }
    }
    const std::set<std::string> distinct(alone.begin() + 1, alone.end());
    ASSERT_EQ(distinct.size(), kinds.size() - 1) << "the damaged kinds must differ in their messages";

    constexpr int kThreads = 8, kRounds = 6;
    std::vector<int> wrong(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int r = 0; r < kRounds; ++r) {
                const size_t k = size_t(t + r) % kinds.size();
                RecordingStream stream(kinds[k].data);
                if (stream.open() != 0) ++wrong[size_t(t)];
                OpenedImage image;
                open_stream(image, &stream);
                if (kinds[k].good) {
                    if (image.status != 0 || image.reader->getWidth() != 768 ||
                        image.reader->getPixelProps()->getColorSpace() != 0x301)
                        ++wrong[size_t(t)];
                } else if (image.status != 50905) {
                    ++wrong[size_t(t)];
                }
            }
        });
    }
    for (auto& th : threads) th.join();
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(wrong[size_t(t)], 0) << "thread " << t;
    // Every record left is one failure's whole message.
    int records = 0;
    for (;;) {
        const std::string text = getLastStatusString(50905);
        if (text == "JP2: internal error (%s) [50905]") break;
        ++records;
        EXPECT_TRUE(distinct.count(text)) << text;
    }
    EXPECT_GT(records, 0);
    StatusData::terminate();
}

}  // namespace

namespace {

// Offsets of the SOT markers of the code-stream that starts at `start`.
std::vector<size_t> sotOffsets(const bytes& data, size_t start) {
    std::vector<size_t> out;
    size_t at = start + 2;  // past SOC
    while (at + 4 <= data.size() && data[at] == 0xFF && data[at + 1] != 0x90)
        at += 2 + ((size_t(data[at + 2]) << 8) | data[at + 3]);
    while (at + 12 <= data.size() && data[at] == 0xFF && data[at + 1] == 0x90) {
        out.push_back(at);
        const size_t psot = (size_t(data[at + 6]) << 24) | (size_t(data[at + 7]) << 16) |
                            (size_t(data[at + 8]) << 8) | data[at + 9];
        if (psot == 0) break;
        at += psot;
    }
    return out;
}

struct DecodeVariant {
    std::string name;
    std::string path;
    int32_t openStatus;    // what the open answers
    int32_t decodeStatus;  // what a whole decode answers after a good open
};

using Samples = std::vector<std::vector<uint8_t>>;

// A message without the location the C interface may add: on the shared
// status stack another thread's failure can name its own file there.
std::string withoutLocation(const std::string& text) {
    const size_t end = text.find("[50905]");
    return end == std::string::npos ? text : text.substr(0, end + 7);
}

int32_t decodeWhole(QXIImageHandle image, Samples& out) {
    out.assign(3, std::vector<uint8_t>(64 * 48, 0));
    void* planes[3] = {out[0].data(), out[1].data(), out[2].data()};
    return qxic_decode(image, 0, 0, 64, 48, 1.0, planes);
}

// A tiled JP2 of the sample (4 x 3 tiles of 16 x 16, one tile-part each) as
// it is, damaged where it opens, and damaged in one later tile's tile-part
// header, which only a decode meets.
std::vector<DecodeVariant> decodeVariants() {
    const std::string good = opj_file("tiles16.jp2", "-t 16,16 -n 3");
    if (good.empty()) return {};
    const bytes file = read_file(good);
    jp2_file_info info;
    read_jp2_file(file, info);
    const std::vector<size_t> sots = sotOffsets(file, size_t(info.jp2c_start));
    if (info.jp2c_start <= 0 || sots.size() != 12) return {};
    std::vector<DecodeVariant> out;
    out.push_back({"good", good, 0, 0});
    auto damaged = [&](const std::string& name, int32_t openStatus, int32_t decodeStatus,
                       const std::function<void(bytes&)>& damage) {
        bytes copy = file;
        damage(copy);
        const std::string path = scratch_dir() + "/" + name + ".jp2";
        write_file(path, copy);
        out.push_back({name, path, openStatus, decodeStatus});
    };
    damaged("bad_colr", 50905, 0, [](bytes& f) {
        const char colr[] = {'c', 'o', 'l', 'r'};
        std::search(f.begin(), f.end(), colr, colr + 4)[4] = 9;
    });
    const size_t cs = size_t(info.jp2c_start);
    damaged("no_siz", 50905, 0, [cs](bytes& f) { f[cs + 3] = 0x00; });
    // Tile 7's index out of range; tile 9 claiming to be its sixth
    // tile-part; tile 5's length shorter than its own SOT segment.
    damaged("tile7_index", 0, 50905, [&](bytes& f) { f[sots[7] + 4] = 0x0F; });
    damaged("tile9_part", 0, 50905, [&](bytes& f) { f[sots[9] + 10] = 5; });
    damaged("tile5_length", 0, 50905, [&](bytes& f) {
        f[sots[5] + 6] = f[sots[5] + 7] = f[sots[5] + 8] = 0;
        f[sots[5] + 9] = 7;
    });
    return out;
}

TEST(Jpeg2000Threads, ConcurrentDecodesKeepTheirOwnMessages) {
    StatusData::initialize();
    const std::vector<DecodeVariant> kinds = decodeVariants();
    ASSERT_EQ(kinds.size(), 6u) << "fixture could not be made";
    // What each kind answers alone: the good samples and every failure's text.
    Samples reference;
    std::map<std::string, std::string> alone;
    for (const DecodeVariant& k : kinds) {
        SCOPED_TRACE(k.name);
        QXIImageHandle image = nullptr;
        ASSERT_EQ(qxic_openJP2ImageFile(&image, k.path.c_str()), k.openStatus);
        if (k.openStatus != 0) {
            alone[k.name] = withoutLocation(getLastStatusString(50905));
            continue;
        }
        Samples samples;
        EXPECT_EQ(decodeWhole(image, samples), k.decodeStatus);
        if (k.decodeStatus != 0) alone[k.name] = withoutLocation(getLastStatusString(50905));
        else reference = samples;
        qxic_closeImage(image);
    }
    std::set<std::string> distinct;
    for (const auto& [name, text] : alone) {
        EXPECT_NE(text, "JP2: internal error (%s) [50905]") << name;
        distinct.insert(text);
    }
    ASSERT_EQ(distinct.size(), alone.size()) << "the damaged kinds must differ in their messages";
    EXPECT_NE(alone["tile9_part"].find("Missing or out-of-sequence tile-parts for tile number 9"),
              std::string::npos);

    constexpr int kThreads = 8, kRounds = 6;
    std::vector<int> wrong(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int r = 0; r < kRounds; ++r) {
                const DecodeVariant& k = kinds[size_t(t + r) % kinds.size()];
                QXIImageHandle image = nullptr;
                if (qxic_openJP2ImageFile(&image, k.path.c_str()) != k.openStatus) ++wrong[size_t(t)];
                if (!image) continue;
                Samples samples;
                const int32_t status = decodeWhole(image, samples);
                if (status != k.decodeStatus || (status == 0 && samples != reference)) ++wrong[size_t(t)];
                qxic_closeImage(image);
            }
        });
    }
    for (auto& th : threads) th.join();
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(wrong[size_t(t)], 0) << "thread " << t;
    // Every record left is one failure's whole message, and every kind left one.
    std::set<std::string> seen;
    for (;;) {
        const std::string text = withoutLocation(getLastStatusString(50905));
        if (text == "JP2: internal error (%s) [50905]") break;
        EXPECT_TRUE(distinct.count(text)) << text;
        seen.insert(text);
    }
    EXPECT_EQ(seen, distinct);
    StatusData::terminate();
}

TEST(Jpeg2000Threads, AClosedImageTakesNoMessageOfAnOpenOne) {
    StatusData::initialize();
    const std::vector<DecodeVariant> kinds = decodeVariants();
    ASSERT_EQ(kinds.size(), 6u) << "fixture could not be made";
    const DecodeVariant& broken = kinds[3];
    const DecodeVariant& good = kinds[0];
    ASSERT_EQ(broken.decodeStatus, 50905);
    QXIImageHandle first = nullptr, second = nullptr, third = nullptr;
    ASSERT_EQ(qxic_openJP2ImageFile(&first, broken.path.c_str()), 0);
    ASSERT_EQ(qxic_openJP2ImageFile(&second, good.path.c_str()), 0);
    ASSERT_EQ(qxic_openJP2ImageFile(&third, good.path.c_str()), 0);
    EXPECT_EQ(qxic_closeImage(third), 0);
    Samples samples;
    EXPECT_EQ(decodeWhole(first, samples), 50905);
    const std::string text = getLastStatusString(50905);
    EXPECT_NE(text.find("Corrupt SOT marker segment found in codestream: tile-number lies outside"),
              std::string::npos)
        << text;
    // The others still decode; the failed one keeps failing.
    Samples reference;
    EXPECT_EQ(decodeWhole(second, reference), 0);
    EXPECT_EQ(decodeWhole(first, samples), 50905);
    EXPECT_EQ(qxic_closeImage(first), 0);
    EXPECT_EQ(qxic_closeImage(second), 0);
    StatusData::terminate();
}

}  // namespace
