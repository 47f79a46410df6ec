// jpx_metadata.h - the metadata tree of a JPX file: labels, XML, UUID and
// IPR boxes, number lists naming code-streams and layers, regions of
// interest, and the associations ("asoc") that bind them into a tree. The
// manager keeps the tree with indices by number list, by region (a grid per
// scale) and of the nodes that belong to neither.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "jpeg2000/jp2/jp2_input_box.h"

class jpx_metadata_manager;

struct jpx_roi {
    uint32_t y = 0, x = 0, height = 0, width = 0;
    bool elliptical = false;
    bool is_static = false;
    uint8_t priority = 0;
};

class jpx_metanode {
public:
    enum kind_t : uint8_t { OTHER = 0, NUMLIST = 1, ROI = 2, LABEL = 3 };
    // Associations nested deeper than this are closed unread.
    static constexpr int kMaxDepth = 64;

    explicit jpx_metanode(jpx_metadata_manager* manager, jpx_metanode* parent = nullptr);
    // Destroys the subtree without recursing once per level.
    ~jpx_metanode();
    jpx_metanode(const jpx_metanode&) = delete;
    jpx_metanode& operator=(const jpx_metanode&) = delete;

    jpx_metanode* add_child();
    // Reads the open box (and, for an association, its sub-boxes) into this
    // node; the box is closed afterwards. Always complete here.
    bool parse_box(jp2_input_box& box);
    jpx_metanode* add_number_list(const std::vector<int32_t>& streams,
                                  const std::vector<int32_t>& layers, bool rendered);

    uint32_t get_box_type() const { return m_box_type; }
    kind_t get_kind() const { return m_kind; }
    bool is_complete() const { return m_complete; }
    int get_num_children() const { return int(m_children.size()); }
    jpx_metanode* get_child(int i) const { return m_children.at(size_t(i)).get(); }
    jpx_metanode* get_parent() const { return m_parent; }
    int get_depth() const { return m_depth; }
    const std::vector<int32_t>& get_codestreams() const { return m_streams; }
    const std::vector<int32_t>& get_layers() const { return m_layers; }
    bool is_rendered_result() const { return m_rendered; }
    const std::vector<jpx_roi>& get_regions() const { return m_regions; }
    // Bounding rectangle of the regions (64-bit: corners plus sizes pass 2^32).
    void get_bounding_box(int64_t& y, int64_t& x, int64_t& h, int64_t& w) const {
        y = m_bound_y, x = m_bound_x, h = m_bound_h, w = m_bound_w;
    }
    const std::string& get_label() const { return m_label; }
    const uint8_t* get_uuid() const { return m_uuid; }
    jp2_locator get_locator() const { return m_locator; }

private:
    friend class jpx_metadata_manager;
    void read_identifying_box(jp2_input_box& box);
    void read_nlst(jp2_input_box& box, int64_t length);
    void read_roid(jp2_input_box& box);
    bool has_indexed_ancestor() const;

    jpx_metadata_manager* m_manager;
    jpx_metanode* m_parent;
    int m_depth = 0;
    uint32_t m_box_type = 0;
    kind_t m_kind = OTHER;
    bool m_complete = false;
    std::vector<std::unique_ptr<jpx_metanode>> m_children;

    std::vector<int32_t> m_streams, m_layers;
    bool m_rendered = false;
    std::vector<jpx_roi> m_regions;
    int64_t m_bound_y = 0, m_bound_x = 0, m_bound_h = 0, m_bound_w = 0;
    uint32_t m_max_short_side = 0;
    std::string m_label;
    uint8_t m_uuid[16] = {};
    jp2_locator m_locator;
};

class jpx_metadata_manager {
public:
    jpx_metadata_manager();
    ~jpx_metadata_manager();

    jpx_metanode* get_root() { return m_root.get(); }
    bool accepts(uint32_t box_type) const;
    void index_node(jpx_metanode* node);

    const std::vector<jpx_metanode*>& get_number_lists() const { return m_numlists; }
    const std::vector<jpx_metanode*>& get_unassociated() const { return m_unassociated; }
    // The ROI nodes filed at a scale, found by walking its grid.
    std::vector<jpx_metanode*> get_roi_nodes(int scale) const;
    int get_roi_levels(int scale) const;
    jpx_metanode* get_last_indexed() const { return m_last_indexed; }
    // Scale of a rectangle whose larger side is `side`.
    static int roi_scale(int64_t side);

private:
    struct roi_cell;
    std::unique_ptr<jpx_metanode> m_root;
    std::vector<uint32_t> m_accepted;
    std::vector<jpx_metanode*> m_numlists;
    std::vector<jpx_metanode*> m_unassociated;
    std::array<std::unique_ptr<roi_cell>, 32> m_roi_roots;
    jpx_metanode* m_last_indexed = nullptr;
};
