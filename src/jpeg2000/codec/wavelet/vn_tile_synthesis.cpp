// vn_tile_synthesis.cpp - decomposition nodes and subbands of the code-stream
// seen as the synthesis tree's and subband decoder's sources.
#include "jpeg2000/codec/wavelet/vn_tile_synthesis.h"

#include "jpeg2000/codec/wavelet/vn_decoder.h"
#include "jpeg2000/codec/codestream/vn_raise.h"
#include "jpeg2000/codec/wavelet/vn_synthesis.h"

namespace {

// Presents one code-stream subband to the subband decoder. Every query forwards to the handle it
// holds by value, and the rectangles are filled through the handle's output arguments.
class subband_source final : public vn_subband_source {
public:
    explicit subband_source(vnu_subband_handle sb) : m_sb(sb) {}
    int32_t max_bitplanes() const override { return m_sb.get_max_bitplanes(); }
    int32_t max_bitplanes_roi() const override { return m_sb.get_max_bitplanes_roi(); }
    bool reversible() const override { return m_sb.get_reversible(); }
    float step_size() const override { return m_sb.get_step_size(); }
    vnu_rect region() const override {
        vnu_rect r;
        m_sb.get_dims(r);
        return r;
    }
    vnu_rect block_range() const override {
        vnu_rect r;
        m_sb.get_block_range(r);
        return r;
    }
    void block_dims(vnu_point& nominal, vnu_point& first) const override { m_sb.get_block_dims(nominal, first); }
    vnu_code_block* acquire_block(vnu_point index) override { return m_sb.acquire_block(index); }
    void release_block(vnu_code_block* block) override { m_sb.release_block(block); }

private:
    vnu_subband_handle m_sb;
};

// Presents one decomposition node to the synthesis tree. Child sources are built on first request
// and kept in m_kids, so a pointer returned by child stays valid as long as this object does, and
// the whole tree of sources is owned by its root.
class node_source final : public vn_synthesis_source {
public:
    explicit node_source(vnu_node_handle node) : m_node(node) {}
    vnu_rect region() const override {
        vnu_rect r;
        m_node.get_dims(r);
        return r;
    }
    bool reversible() const override { return m_node.get_resolution().get_reversible(); }
    int32_t kernel_id() const override { return m_node.get_transform_kernel(); }
    bool is_leaf() const override { return m_node.get_subband().exists(); }
    // b indexes m_kids directly, so only 0 to 3 may be passed. A missing child is not cached, so
    // the handle is asked again on each call.
    vn_synthesis_source* child(int32_t b) override {
        if (!m_kids[b]) {
            const vnu_node_handle c = m_node.get_child(b);
            if (!c.exists())
                return nullptr;
            m_kids[b] = std::make_unique<node_source>(c);
        }
        return m_kids[b].get();
    }
    void describe(bool vertical, vn_direction_kernel& k) const override {
        bool symmetric = false;
        int32_t lo0, lo1, hi0, hi1, gain_steps = 0;
        // The symmetry flag and the lo/hi extents reported here are not passed on. The step count,
        // gains and symmetric_extension are written straight into the caller's struct.
        k.steps = m_node.describe_kernel(vertical, k.num_steps, k.low_gain, k.high_gain, symmetric,
                                         k.symmetric_extension, lo0, lo1, hi0, hi1);
        k.coefficients = m_node.get_lifting_coefficients(vertical);
        k.stability_gains = m_node.get_stability_gains(vertical, gain_steps);
        // Gains whose count differs from the step count are dropped. Null means every gain is 1.
        if (gain_steps != k.num_steps)
            k.stability_gains = nullptr;
    }
    std::unique_ptr<vnu_pull_ifc_base> make_leaf(vnu_sample_pool& pool, bool use_16bit, float normalisation,
                                                 int32_t pull_offset) override {
        // A leaf's rows come from the subband attached to this same node.
        return vnu_decoder_handle::create(m_node.get_subband(), pool, use_16bit, normalisation, pull_offset);
    }

private:
    vnu_node_handle m_node;
    std::unique_ptr<node_source> m_kids[4];
};

}  // namespace

std::unique_ptr<vnu_pull_ifc_base> vnu_synthesis_handle::create(vnu_resolution_handle resolution,
                                                                vnu_sample_pool& pool, bool use_16bit,
                                                                float normalisation, vnu_thread_entity*,
                                                                vnu_thread_queue*) {
    // The codec error ends the call, so nothing below runs for a missing resolution.
    if (!resolution.exists())
        vn_raise_error("An inverse transform was asked for a resolution that does not exist.");
    // Fetched before the level test, but only the multi-level path uses it.
    vnu_node_handle node = resolution.get_node();
    // A level-0 resolution's node is its LL subband's parent; the subband
    // alone delivers its rows.
    if (resolution.get_level() == 0)
        return vnu_decoder_handle::create(resolution.get_subband(0), pool, use_16bit, normalisation, 0);
    // The root source is a local. Its children are created as vn_create_synthesis walks down
    // through child.
    node_source root(node);
    return vn_create_synthesis(root, pool, use_16bit, normalisation, 0);
}

std::unique_ptr<vnu_pull_ifc_base> vnu_decoder_handle::create(vnu_subband_handle subband, vnu_sample_pool& pool,
                                                              bool use_16bit, float normalisation,
                                                              int32_t pull_offset, vnu_thread_entity*,
                                                              vnu_thread_queue*) {
    if (!subband.exists())
        vn_raise_error("A subband decoder was asked for a subband that does not exist.");
    // The decoder takes ownership of a new source that wraps the handle. The pool is passed by
    // address.
    return std::make_unique<vn_decoder>(std::make_unique<subband_source>(subband), use_16bit, normalisation,
                                        pull_offset, nullptr, &pool);
}
