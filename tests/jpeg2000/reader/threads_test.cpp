// threads_test.cpp - JPEG 2000 images opened on several threads at once, some
// of them damaged in different ways: good opens answer what a lone open
// answers, every failure is a codec error, and every recorded message is the
// whole text of exactly one failure, never pieces of two.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "framework/QXIPixel.h"
#include "framework/StatusData.h"
#include "jpeg2000/J2KImageReader.h"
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
