// Tests of the spatial-reference mutex, the per-thread numeric locale switch
// and the GIS data check that guard every spatial-reference conversion.
#include "framework/QXGeoTIFF.h"
#include "framework/QXITIFFDirectory.h"
#include "framework/QXMutex.h"
#include "framework/QXNumericLocaleGuard.h"
#include "framework/QXSpatialReferenceGuard.h"
#include "framework/QXWktFromMetadata.h"
#include "support/TestPaths.h"

#include <gtest/gtest.h>

#include <cpl_conv.h>
#include <ogr_srs_api.h>

#include <atomic>
#include <clocale>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

std::string formatOneAndAHalf() {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", 1.5);
    return text;
}

// A numeric locale that is not "C": a decimal-comma one when installed, else
// C.UTF-8, which at least makes the guard switch and restore.
locale_t makeNonCNumericLocale(bool* decimalComma) {
    for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "nl_NL.UTF-8", "ru_RU.UTF-8"}) {
        locale_t l = newlocale(LC_NUMERIC_MASK, name, locale_t(0));
        if (l != locale_t(0)) {
            *decimalComma = true;
            return l;
        }
    }
    *decimalComma = false;
    return newlocale(LC_NUMERIC_MASK, "C.UTF-8", locale_t(0));
}

// Runs fn on a new thread whose GDAL_DATA option (thread-local, set before
// GDAL's file finder first runs on that thread) is `gdalData`.
template <class Fn>
void onThreadWithGdalData(const std::string& gdalData, Fn fn) {
    std::thread t([&] {
        CPLSetThreadLocalConfigOption("GDAL_DATA", gdalData.c_str());
        fn();
        CPLSetThreadLocalConfigOption("GDAL_DATA", nullptr);
        CPLFinderClean();
    });
    t.join();
}

}  // namespace

TEST(SpatialReferenceMutex, ExistsBeforeUseAndIsOneObject) {
    QXMutex* m = getSpatialReferenceMutex();
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m, getSpatialReferenceMutex());
    EXPECT_FALSE(m->isHeldByCurrentThread());
}

TEST(SpatialReferenceMutex, RecursiveLockFreesOnlyAfterLastUnlock) {
    QXMutex* m = getSpatialReferenceMutex();
    ASSERT_EQ(m->lock(), qxs::kSuccess);
    ASSERT_EQ(m->lock(), qxs::kSuccess);  // the holder locks again

    std::atomic<bool> otherAcquired{false};
    std::thread other([&] {
        EXPECT_EQ(m->lock(), qxs::kSuccess);
        otherAcquired = true;
        EXPECT_EQ(m->unlock(), qxs::kSuccess);
    });

    ASSERT_EQ(m->unlock(), qxs::kSuccess);
    // Still held after one of two unlocks: the other thread cannot be in.
    EXPECT_TRUE(m->isHeldByCurrentThread());
    EXPECT_FALSE(otherAcquired.load());
    ASSERT_EQ(m->unlock(), qxs::kSuccess);
    EXPECT_FALSE(m->isHeldByCurrentThread());
    other.join();
    EXPECT_TRUE(otherAcquired.load());
}

TEST(SpatialReferenceMutex, UnlockWithoutHoldingIsRefused) {
    QXMutex m;
    EXPECT_EQ(m.unlock(), qxs::kMutexUnlock);
    ASSERT_EQ(m.lock(), qxs::kSuccess);
    std::thread other([&] { EXPECT_EQ(m.unlock(), qxs::kMutexUnlock); });
    other.join();
    EXPECT_EQ(m.unlock(), qxs::kSuccess);
}

TEST(SpatialReferenceMutex, GuardUnlocksOnceAndAcceptsNull) {
    QXMutex m;
    ASSERT_EQ(m.lock(), qxs::kSuccess);
    {
        QXMutexGuard guard(&m);
        EXPECT_EQ(guard.release(), qxs::kSuccess);
        EXPECT_EQ(guard.release(), qxs::kSuccess);  // nothing held any more
    }
    EXPECT_FALSE(m.isHeldByCurrentThread());
    QXMutexGuard none(nullptr);
    EXPECT_EQ(none.release(), qxs::kSuccess);
}

TEST(NumericLocaleGuard, InCLocaleSwitchesNothing) {
    ASSERT_STREQ(std::setlocale(LC_NUMERIC, nullptr), "C");
    QXNumericLocaleGuard guard;
    EXPECT_FALSE(guard.isSwitched());
    EXPECT_EQ(formatOneAndAHalf(), "1.5");
}

TEST(NumericLocaleGuard, SwitchesOnlyThisThreadAndRestores) {
    bool decimalComma = false;
    locale_t callers = makeNonCNumericLocale(&decimalComma);
    ASSERT_NE(callers, locale_t(0));
    locale_t before = uselocale(callers);
    const std::string callersText = formatOneAndAHalf();
    if (decimalComma)
        EXPECT_EQ(callersText, "1,5");
    const std::string callersPoint = localeconv()->decimal_point;
    {
        QXNumericLocaleGuard guard;
        EXPECT_TRUE(guard.isSwitched());
        EXPECT_EQ(formatOneAndAHalf(), "1.5");
        // The process's global locale and other threads are untouched.
        std::string otherThreadName;
        std::thread other([&] { otherThreadName = std::setlocale(LC_NUMERIC, nullptr); });
        other.join();
        EXPECT_EQ(otherThreadName, "C");
    }
    EXPECT_EQ(uselocale(locale_t(0)), callers);
    EXPECT_EQ(formatOneAndAHalf(), callersText);
    EXPECT_EQ(std::string(localeconv()->decimal_point), callersPoint);
    uselocale(before);
    freelocale(callers);
}

TEST(GisDataCheck, StandardInstallationPasses) {
    // GDAL_DATA is normally unset; GDAL finds its data by its built-in path.
    EXPECT_EQ(checkGdalData(), qxs::kSuccess);
}

TEST(GisDataCheck, OptionNamingADirectoryWithDataPasses) {
    const char* found = CPLFindFile("gdal", "gdalvrt.xsd");
    ASSERT_NE(found, nullptr);
    const std::string dir = std::filesystem::path(found).parent_path().string();
    onThreadWithGdalData(dir, [] { EXPECT_EQ(checkGdalData(), qxs::kSuccess); });
}

TEST(GisDataCheck, UnfindableDataFailsBeforeAnyLock) {
    const auto scratch = qxtest::makeScratchDir("gisdata");
    const auto regularFile = scratch / "not-a-directory";
    std::ofstream(regularFile) << "x";
    for (const std::string& option : {regularFile.string(), (scratch / "missing").string()}) {
        SCOPED_TRACE(option);
        onThreadWithGdalData(option, [] {
            EXPECT_EQ(checkGdalData(), qxs::kGdalDataNotSet);
            QXSpatialReferenceGuard guard;
            EXPECT_EQ(guard.status(), qxs::kGdalDataNotSet);
            EXPECT_FALSE(getSpatialReferenceMutex()->isHeldByCurrentThread());
        });
    }
    std::filesystem::remove_all(scratch);
}

TEST(SpatialReferenceGuard, HoldsMutexAndLocaleThenGivesThemBack) {
    bool decimalComma = false;
    locale_t callers = makeNonCNumericLocale(&decimalComma);
    ASSERT_NE(callers, locale_t(0));
    locale_t before = uselocale(callers);
    {
        QXSpatialReferenceGuard guard;
        ASSERT_EQ(guard.status(), qxs::kSuccess);
        EXPECT_TRUE(getSpatialReferenceMutex()->isHeldByCurrentThread());
        EXPECT_EQ(formatOneAndAHalf(), "1.5");
        {
            QXSpatialReferenceGuard nested;  // the recursive lock allows nesting
            EXPECT_EQ(nested.status(), qxs::kSuccess);
        }
        EXPECT_TRUE(getSpatialReferenceMutex()->isHeldByCurrentThread());
    }
    EXPECT_FALSE(getSpatialReferenceMutex()->isHeldByCurrentThread());
    EXPECT_EQ(uselocale(locale_t(0)), callers);
    uselocale(before);
    freelocale(callers);
}

namespace {

// The UTM zone and hemisphere of a WKT text; 0 when it is none.
int utmZoneOf(const char* wkt, int* north) {
    OGRSpatialReferenceH s = OSRNewSpatialReference(nullptr);
    char* text = const_cast<char*>(wkt);
    int zone = 0;
    if (OSRImportFromWkt(s, &text) == OGRERR_NONE)
        zone = OSRGetUTMZone(s, north);
    OSRDestroySpatialReference(s);
    return zone;
}

}  // namespace

TEST(SpatialReferenceGuard, ConversionsKeepTheCallersLocaleOnEveryPath) {
    bool decimalComma = false;
    locale_t callers = makeNonCNumericLocale(&decimalComma);
    ASSERT_NE(callers, locale_t(0));
    locale_t before = uselocale(callers);
    const std::string callersText = formatOneAndAHalf();

    QXText wkt;
    EXPECT_EQ(wktFromEpsgCode(32611, 0, 0, wkt), qxs::kSuccess);
    EXPECT_EQ(uselocale(locale_t(0)), callers);
    EXPECT_EQ(wktFromEpsgCode(65000, 0, 0, wkt), qxs::kInvalidDoqMetadata);  // failure path
    EXPECT_EQ(uselocale(locale_t(0)), callers);
    EXPECT_EQ(formatOneAndAHalf(), callersText);
    EXPECT_FALSE(getSpatialReferenceMutex()->isHeldByCurrentThread());

    // Numbers inside the WKT are printed with a decimal point.
    QXIImgProjectionParams tm;
    tm.internal = true;
    tm.number = 9;
    tm.projectionName = "tm";
    tm.p[2] = 0.9996;
    tm.p[6] = 500000.5;
    ASSERT_EQ(wktFromImgProjection(&tm, nullptr, wkt), qxs::kSuccess);
    EXPECT_NE(std::string(wkt.get()).find("500000.5"), std::string::npos) << wkt.get();
    EXPECT_EQ(uselocale(locale_t(0)), callers);
    uselocale(before);
    freelocale(callers);
}

// Several threads converting at once, each in a decimal-comma (or at least
// non-"C") locale of its own, all get their own correct results.
TEST(SpatialReferenceGuard, ConcurrentConversionsGiveCorrectResults) {
    constexpr int kThreads = 4;
    constexpr int kRounds = 20;
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t, &failures] {
            bool decimalComma = false;
            locale_t own = makeNonCNumericLocale(&decimalComma);
            locale_t before = uselocale(own);
            for (int round = 0; round < kRounds; ++round) {
                const int zone = 1 + (t * kRounds + round) % 60;
                const bool north = (round % 2) == 0;
                QXText wkt;
                if (wktFromEpsgCode(uint16_t((north ? 32600 : 32700) + zone), 0, 0, wkt) != qxs::kSuccess) {
                    ++failures;
                    continue;
                }
                int isNorth = -1;
                if (utmZoneOf(wkt.get(), &isNorth) != zone || isNorth != (north ? 1 : 0))
                    ++failures;
                if (uselocale(locale_t(0)) != own)
                    ++failures;
            }
            uselocale(before);
            freelocale(own);
        });
    }
    for (auto& th : threads)
        th.join();
    EXPECT_EQ(failures.load(), 0);
}
