// vn_processor_probe_test.cpp - the load-time processor probe answers what
// the kernel reports for this machine, and the level follows the extension
// order the engine relies on.
#include "jpeg2000/codec/engine/vn_processor_probe.h"

#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>

namespace {

std::set<std::string> cpuinfo_flags() {
    std::ifstream in("/proc/cpuinfo");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("flags", 0) != 0)
            continue;
        std::istringstream words(line.substr(line.find(':') + 1));
        std::set<std::string> flags;
        for (std::string w; words >> w;) flags.insert(w);
        return flags;
    }
    return {};
}

TEST(ProcessorProbe, MatchesKernelFlags) {
    const std::set<std::string> flags = cpuinfo_flags();
    if (flags.empty())
        GTEST_SKIP() << "no /proc/cpuinfo flags";
    const auto has = [&](const char* f) { return flags.count(f) != 0; };
    // The kernel calls SSE3 "pni".
    EXPECT_EQ(vn_simd_level, vn_simd_level_from(has("sse2"), has("pni"), has("ssse3")));
    EXPECT_EQ(vn_has_avx2, has("avx2"));
    EXPECT_EQ(vn_has_cmov, has("cmov"));
    // x86-64 guarantees SSE2 and CMOV.
    EXPECT_GE(vn_simd_level, 2);
    EXPECT_TRUE(vn_has_cmov);
}

TEST(ProcessorProbe, GlobalsHoldWhatTheProbesAnswer) {
    EXPECT_EQ(vn_simd_level, vn_probe_simd_level());
    EXPECT_EQ(vn_has_cmov, vn_probe_cmov());
    EXPECT_EQ(vn_has_avx2, vn_probe_avx2());
}

TEST(ProcessorProbe, LevelFromExtensions) {
    struct Case {
        bool sse2, sse3, ssse3;
        int32_t level;
    };
    const Case cases[] = {
        {true, false, false, 2}, {true, true, false, 3}, {true, true, true, 4},
        {true, false, true, 2},  // SSSE3 counts only on top of SSE3
        {false, true, true, 0},  // nothing counts without SSE2
    };
    for (const Case& c : cases)
        EXPECT_EQ(vn_simd_level_from(c.sse2, c.sse3, c.ssse3), c.level)
            << c.sse2 << c.sse3 << c.ssse3;
}

}  // namespace
