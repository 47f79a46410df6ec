// version_test.cpp - the version query of the C interface.
#include <gtest/gtest.h>

#include <cstring>

#include "qxi/qxic.h"

TEST(CVersion, AnswersFixedNumbersAndBranch) {
    int32_t major = -1, minor = -1, revision = -1, build = -1;
    const char* branch = nullptr;
    ASSERT_EQ(0, qxic_getVersion(&major, &minor, &revision, &build, &branch));
    EXPECT_EQ(9, major);
    EXPECT_EQ(0, minor);
    EXPECT_EQ(0, revision);
    EXPECT_EQ(3864, build);
    ASSERT_NE(nullptr, branch);
    EXPECT_STREQ("default", branch);
}

TEST(CVersion, NullOutputsAnswer52001) {
    int32_t v = 0;
    const char* b = nullptr;
    EXPECT_EQ(52001, qxic_getVersion(nullptr, &v, &v, &v, &b));
    EXPECT_EQ(52001, qxic_getVersion(&v, nullptr, &v, &v, &b));
    EXPECT_EQ(52001, qxic_getVersion(&v, &v, nullptr, &v, &b));
    EXPECT_EQ(52001, qxic_getVersion(&v, &v, &v, nullptr, &b));
    EXPECT_EQ(52001, qxic_getVersion(&v, &v, &v, &v, nullptr));
}
