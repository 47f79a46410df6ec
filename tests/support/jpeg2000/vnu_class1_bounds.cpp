// vnu_class1_bounds.cpp - the class-1 bounds table shared by the codec and
// reader conformance tests.
#include "support/jpeg2000/vnu_class1_bounds.h"

// Holds the class-1 bounds as a table built on first use and searched in order by stream name.
// Each row gives the stream, the reduction, the component count (0 for all), then per component
// the peak error and the mean squared error. lossless looks only at the peaks.
bool vnu_class1_bounds::lossless() const {
    for (int64_t p : peak)
        if (p)
            return false;
    // An empty peak list also counts as lossless.
    return true;
}

const std::vector<vnu_class1_bounds>& vnu_class1_table() {
    // Function-local static: built once, even under concurrent first calls, and the returned
    // reference stays valid for the whole program.
    static const std::vector<vnu_class1_bounds> table = {
        {"p0_01", 0, 0, {0}, {0}},
        {"p0_02", 0, 0, {0}, {0}},
        {"p0_03", 0, 0, {0}, {0}},
        {"p0_04", 0, 0, {5, 4, 6}, {0.776, 0.626, 1.070}},
        {"p0_05", 0, 0, {2, 2, 2, 0}, {0.302, 0.307, 0.269, 0}},
        {"p0_06", 0, 0, {635, 403, 378, 0}, {11287, 6124, 3968, 0}},
        {"p0_08", 1, 0, {0, 0, 0}, {0, 0, 0}},
        {"p0_09", 0, 0, {0}, {0}},
        {"p0_10", 0, 0, {0, 0, 0}, {0, 0, 0}},
        {"p0_11", 0, 0, {0}, {0}},
        {"p0_12", 0, 0, {0}, {0}},
        {"p0_13", 0, 4, {0, 0, 0, 0}, {0, 0, 0, 0}},
        {"p0_14", 0, 0, {0, 0, 0}, {0, 0, 0}},
        {"p0_15", 0, 0, {0}, {0}},
        {"p0_16", 0, 0, {0}, {0}},
        {"p1_01", 0, 0, {0}, {0}},
        {"p1_02", 0, 0, {5, 4, 6}, {0.765, 0.616, 1.051}},
        {"p1_03", 0, 0, {2, 2, 1, 0}, {0.3, 0.210, 0.200, 0}},
        {"p1_04", 0, 0, {624}, {3080}},
        {"p1_05", 0, 0, {40, 40, 40}, {8.458, 9.816, 10.154}},
        {"p1_06", 0, 0, {2, 2, 2}, {0.6, 0.6, 0.6}},
        {"p1_07", 0, 0, {0, 0}, {0, 0}},
    };
    return table;
}

// Compares by string content; the first matching row wins.
const vnu_class1_bounds* vnu_class1_find(const std::string& stream) {
    for (const vnu_class1_bounds& b : vnu_class1_table())
        if (stream == b.stream)
            return &b;
    return nullptr;
}
