// vnu_class1_bounds.h - the class-1 error bounds of the conformance
// code-streams pP_NN.j2k: the reduction their reference decodes
// (reference/c1pP_NN_C.pgx) are at, how many components those hold, and per
// component the largest absolute error and the mean squared error a decode
// may show against them (0 and 0 for reversible streams).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct vnu_class1_bounds {
    const char* stream;  // "p0_04", without the extension
    int32_t reduce;
    int32_t components;  // 0: all of the stream's output components
    std::vector<int64_t> peak;
    std::vector<double> mse;
    bool lossless() const;
};

// Every class-1 stream of the set, p0_01 to p1_07 (p0_07 is not carried).
const std::vector<vnu_class1_bounds>& vnu_class1_table();
// The stream's entry, or null.
const vnu_class1_bounds* vnu_class1_find(const std::string& stream);
