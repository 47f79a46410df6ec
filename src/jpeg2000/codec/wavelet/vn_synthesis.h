// vn_synthesis.h - the inverse wavelet transform of one tile-component as a
// tree of synthesis nodes that deliver their rows on request, strictly in
// order. Each node pulls the rows of up to four children (further nodes, or
// subband decoders at the leaves), runs the horizontal lifting steps on each
// row, then the vertical steps incrementally over the few rows they need,
// and interleaves the two halves of each finished row into the caller's
// line. The tree is described through vn_synthesis_source, so the same code
// serves the code-stream's decomposition nodes and test fakes.
#pragma once

#include <cstdint>
#include <memory>

#include "jpeg2000/codec/codestream/vnu_geometry.h"
#include "jpeg2000/codec/wavelet/vnu_kernels.h"
#include "jpeg2000/codec/wavelet/vnu_pull_ifc.h"

// The kernel of one direction of a node.
struct vn_direction_kernel {
    int32_t num_steps = 0;
    const vn_kernel_step* steps = nullptr;
    // Each step's taps in turn.
    const float* coefficients = nullptr;
    float low_gain = 1.0f;
    float high_gain = 1.0f;
    bool symmetric_extension = true;
    // num_steps + 1 BIBO gains (the input's first), or null for all 1.
    const float* stability_gains = nullptr;
};

// One decomposition node (or, at the leaves, one subband) as the tree sees it.
class vn_synthesis_source {
public:
    virtual ~vn_synthesis_source() = default;
    // Rows and columns on the node's own grid.
    virtual vnu_rect region() const = 0;
    virtual bool reversible() const = 0;
    // 0 W9X7, 1 W5X3, other values ATK kernels.
    virtual int32_t kernel_id() const = 0;
    // Branch 0-3 (bit 0 horizontally high, bit 1 vertically high); null when
    // the node does not split that way. Owned by this source.
    virtual vn_synthesis_source* child(int32_t branch) = 0;
    virtual bool is_leaf() const = 0;
    virtual void describe(bool vertical, vn_direction_kernel& kernel) const = 0;
    // For a leaf: the object that delivers its subband's rows, scaled by
    // `normalisation` (irreversible data), in the given form.
    virtual std::unique_ptr<vnu_pull_ifc_base> make_leaf(vnu_sample_pool& pool, bool use_16bit,
                                                         float normalisation, int32_t pull_offset) = 0;
};

// The tree for `root` (a leaf root gives its leaf object). Rows are 16-bit
// when `use_16bit`, else 32-bit; integers for reversible data, fixed point
// or float otherwise. Hostile kernels are refused with a codec error.
std::unique_ptr<vnu_pull_ifc_base> vn_create_synthesis(vn_synthesis_source& root, vnu_sample_pool& pool,
                                                       bool use_16bit, float normalisation = 1.0f,
                                                       int32_t pull_offset = 0);

// The left shift a 16-bit irreversible node applies to what it delivers
// (its children were scaled down by as much); 0 for other nodes. For tests.
int32_t vn_synthesis_normalisation_shift(const vnu_pull_ifc_base& node);

// Row pairs of every node of a tree: reserved in the sample pool, and taken
// from the heap because a node held more than it reserved. For tests.
void vn_synthesis_row_pairs(const vnu_pull_ifc_base& tree, int64_t& from_pool, int64_t& from_heap);
