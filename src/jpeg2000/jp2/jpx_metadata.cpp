// jpx_metadata.cpp - reading metadata boxes into the tree and indexing nodes.
#include "jpeg2000/jp2/jpx_metadata.h"

#include <algorithm>
#include <unordered_set>

#include "jpeg2000/jp2/jp2_report.h"

namespace {
constexpr uint32_t kNlst = jp2_box_type("nlst");
constexpr uint32_t kRoid = jp2_box_type("roid");
constexpr uint32_t kJp2i = jp2_box_type("jp2i");
constexpr uint32_t kFree = jp2_box_type("free");
// Past this extent a grid root covers every 32-bit corner.
constexpr int64_t kRoiCover = int64_t(1) << 40;
}  // namespace

// A cell of the ROI grid: 8 x 8 slots; child cells above level 0, node
// lists at level 0. All sizes in 64 bits.
struct jpx_metadata_manager::roi_cell {
    int level = 0;
    int64_t y0 = 0, x0 = 0;
    int64_t slot = 0;  // slot height and width
    std::array<std::unique_ptr<roi_cell>, 64> children;
    std::array<std::vector<jpx_metanode*>, 64> lists;
    int64_t extent() const { return slot * 8; }
};

// ---------------------------------------------------------------------------
// jpx_metanode

jpx_metanode::jpx_metanode(jpx_metadata_manager* manager, jpx_metanode* parent)
    : m_manager(manager), m_parent(parent), m_depth(parent ? parent->m_depth + 1 : 0) {}

jpx_metanode::~jpx_metanode() {
    // Children are moved out onto an explicit stack and each popped node hands its own children
    // over before it is freed, so its unique_ptr destructor only ever meets empty child lists; a
    // chain of thousands of nested nodes is therefore freed in a loop rather than by one recursive
    // destructor call per level.
    std::vector<std::unique_ptr<jpx_metanode>> stack = std::move(m_children);
    while (!stack.empty()) {
        std::unique_ptr<jpx_metanode> n = std::move(stack.back());
        stack.pop_back();
        for (auto& c : n->m_children)
            stack.push_back(std::move(c));
        n->m_children.clear();
    }
}

jpx_metanode* jpx_metanode::add_child() {
    m_children.push_back(std::make_unique<jpx_metanode>(m_manager, this));
    return m_children.back().get();
}

// Builds a complete NUMLIST child directly from caller-supplied lists instead of from a box, and
// files it in the manager's number-list index straight away.
jpx_metanode* jpx_metanode::add_number_list(const std::vector<int32_t>& streams,
                                            const std::vector<int32_t>& layers, bool rendered) {
    jpx_metanode* n = add_child();
    n->m_box_type = kNlst;
    n->m_kind = NUMLIST;
    n->m_streams = streams;
    n->m_layers = layers;
    n->m_rendered = rendered;
    n->m_complete = true;
    m_manager->index_node(n);
    return n;
}

// Walks upward through the parents only, not the node itself. An association's kind comes from its
// first sub-box, which is read before any child, so this check sees the right kinds.
bool jpx_metanode::has_indexed_ancestor() const {
    for (const jpx_metanode* p = m_parent; p; p = p->m_parent)
        if (p->m_kind == NUMLIST || p->m_kind == ROI)
            return true;
    return false;
}

void jpx_metanode::read_nlst(jp2_input_box& box, int64_t length) {
    // A body of 12 bytes holds three entries; 0 bytes or 10 bytes is rejected here.
    if (length <= 0 || (length & 3) != 0)
        jp2_format_error(
            "Malformed Number List (`nlst') box found in JPX data source.  Box body does not "
            "contain a whole (non-zero) number of 32-bit integers.");
    m_kind = NUMLIST;
    std::unordered_set<int32_t> seen_streams, seen_layers;
    uint32_t v = 0;
    // Sized by the entries actually present, never by the stated length.
    for (int64_t i = 0; i < length / 4 && box.read_u32(v); ++i) {
        if (v == 0)
            m_rendered = true;
        else if (v & 0x01000000u) {
            const int32_t idx = int32_t(v & 0xFFFFFF);
            if (seen_streams.insert(idx).second)
                m_streams.push_back(idx);
        } else if (v & 0x02000000u) {
            const int32_t idx = int32_t(v & 0xFFFFFF);
            if (seen_layers.insert(idx).second)
                m_layers.push_back(idx);
        }
    }
}

void jpx_metanode::read_roid(jp2_input_box& box) {
    const char* bad = "Malformed ROI Descriptions (`roid') box encountered in JPX data source.";
    m_kind = ROI;
    uint8_t count = 0;
    if (!box.read_u8(count))
        jp2_format_error(bad);
    int64_t y0 = INT64_MAX, x0 = INT64_MAX, y1 = 0, x1 = 0;
    // A short read or a shape or static flag above 1 aborts through jp2_format_error; count 0
    // leaves no regions.
    for (int r = 0; r < count; ++r) {
        uint8_t rstatic = 0, rtyp = 0, rcp = 0;
        uint32_t xo = 0, yo = 0, w = 0, h = 0;
        if (!(box.read_u8(rstatic) && box.read_u8(rtyp) && box.read_u8(rcp) && box.read_u32(xo) &&
              box.read_u32(yo) && box.read_u32(w) && box.read_u32(h)) ||
            rstatic > 1 || rtyp > 1)
            jp2_format_error(bad);
        jpx_roi roi;
        roi.elliptical = rtyp == 1;
        roi.is_static = rstatic == 1;
        roi.priority = rcp;
        // An ellipse is stored by its bounding rectangle. Odd sizes keep the centre on a whole
        // sample: centre x 100 with width 10 becomes width 11 and x 95.
        if (roi.elliptical) {
            w |= 1;
            h |= 1;
            xo -= w / 2;
            yo -= h / 2;
        }
        roi.x = xo, roi.y = yo, roi.width = w, roi.height = h;
        m_regions.push_back(roi);
        // The bounds start at INT64_MAX / 0 so the first region sets them. Right and bottom edges
        // are summed in 64 bits because a 32-bit corner plus a 32-bit size can pass 2^32.
        y0 = std::min<int64_t>(y0, yo);
        x0 = std::min<int64_t>(x0, xo);
        y1 = std::max<int64_t>(y1, int64_t(yo) + h);
        x1 = std::max<int64_t>(x1, int64_t(xo) + w);
        m_max_short_side = std::max(m_max_short_side, std::min(w, h));
    }
    if (m_regions.empty())
        m_bound_y = m_bound_x = m_bound_h = m_bound_w = 0;
    else
        m_bound_y = y0, m_bound_x = x0, m_bound_h = y1 - y0, m_bound_w = x1 - x0;
}

void jpx_metanode::read_identifying_box(jp2_input_box& box) {
    m_box_type = box.get_box_type();
    const int64_t length = box.get_remaining_bytes();
    if (m_box_type == kNlst) {
        read_nlst(box, length);
    } else if (m_box_type == kRoid && length > 1) {
        read_roid(box);
    } else if (m_box_type == jp2_label_4cc && length >= 0 && length < 8192) {
        m_kind = LABEL;
        m_label.resize(size_t(length));
        int64_t got = 0;
        // Reads in as many pieces as the box delivers and stops on a zero or failed read; the
        // label is then cut to the bytes actually received.
        while (got < length) {
            const int32_t n = box.read(reinterpret_cast<uint8_t*>(&m_label[size_t(got)]),
                                       int32_t(length - got));
            if (n <= 0)
                break;
            got += n;
        }
        m_label.resize(size_t(got));
    } else {
        m_kind = OTHER;
        if (m_box_type == jp2_uuid_4cc)
            for (uint8_t& b : m_uuid)
                if (!box.read_u8(b))
                    break;
        m_locator = box.get_locator();
    }
    // Every identifying box is indexed here, whatever its kind, after the box is closed.
    box.close();
    m_manager->index_node(this);
}

bool jpx_metanode::parse_box(jp2_input_box& box) {
    if (box.get_box_type() != jp2_association_4cc) {
        read_identifying_box(box);
        m_complete = true;
        return true;
    }
    m_box_type = jp2_association_4cc;
    // Depth counts from the tree root, so a chain of more than kMaxDepth nested associations loses
    // only its deepest links. Each skipped box still counts as parsed and complete.
    if (m_depth > kMaxDepth) {
        jp2_format_warning(
            "Association (asoc) boxes are nested too deeply in this JPX data source; the "
            "deepest ones are skipped.");
        box.close();
        m_complete = true;
        return true;
    }
    jp2_input_box sub;
    if (sub.open(&box)) {
        // The first sub-box names the association itself; only the sub-boxes after it become
        // children, and only those the manager accepts.
        read_identifying_box(sub);
        while (sub.open(&box)) {
            if (m_manager->accepts(sub.get_box_type()))
                add_child()->parse_box(sub);
            sub.close();
        }
    }
    box.close();
    m_complete = true;
    return true;
}

// ---------------------------------------------------------------------------
// jpx_metadata_manager

jpx_metadata_manager::jpx_metadata_manager()
    : m_root(std::make_unique<jpx_metanode>(this)),
      m_accepted{jp2_label_4cc, jp2_xml_4cc, kJp2i, kNlst, kRoid, jp2_uuid_4cc} {}

jpx_metadata_manager::~jpx_metadata_manager() {
    // Indices point into the tree: drop them before the nodes.
    m_numlists.clear();
    m_unassociated.clear();
    for (auto& r : m_roi_roots)
        r.reset();
    m_root.reset();
}

bool jpx_metadata_manager::accepts(uint32_t box_type) const {
    // Association boxes are always taken. An empty accepted list admits every box type.
    return box_type == jp2_association_4cc || m_accepted.empty() ||
           std::find(m_accepted.begin(), m_accepted.end(), box_type) != m_accepted.end();
}

int jpx_metadata_manager::roi_scale(int64_t side) {
    int s = 0;
    // Picks the smallest s with 8 << s at least side, capped at 31. For a side of 100, 64 is too
    // small and 128 fits, so s = 4.
    while (s < 31 && (int64_t(8) << s) < side)
        ++s;
    return s;
}

void jpx_metadata_manager::index_node(jpx_metanode* node) {
    // Set for every node, whatever its kind and whether or not it lands in an index.
    m_last_indexed = node;
    if (node->m_kind == jpx_metanode::NUMLIST) {
        m_numlists.push_back(node);
        return;
    }
    if (node->m_kind != jpx_metanode::ROI) {
        // Free boxes never count as unassociated. Neither does anything under a number list or
        // region node, since it can be reached through that index.
        if (node->m_box_type != kFree && !node->has_indexed_ancestor())
            m_unassociated.push_back(node);
        return;
    }
    const int s = roi_scale(std::max(node->m_bound_h, node->m_bound_w));
    std::unique_ptr<roi_cell>& root = m_roi_roots[size_t(s)];
    if (!root) {
        root = std::make_unique<roi_cell>();
        // A new root starts at origin 0 at level 0 with slots 16 times the scale's unit: scale 4
        // gives slot 2048 and an 8-slot extent of 16384.
        root->slot = int64_t(128) << s;
    }
    const int64_t y = node->m_bound_y, x = node->m_bound_x;
    // Corners are below 2^32, so a handful of levels always cover them.
    while ((y >= root->y0 + root->extent() || x >= root->x0 + root->extent()) &&
           root->extent() < kRoiCover) {
        auto up = std::make_unique<roi_cell>();
        up->level = root->level + 1;
        up->y0 = root->y0;
        up->x0 = root->x0;
        up->slot = root->extent();
        up->children[0] = std::move(root);
        root = std::move(up);
    }
    roi_cell* cell = root.get();
    while (true) {
        // Clamping to 7 puts a corner that is still outside the capped root into the last row or
        // column instead of indexing past the grid.
        const int64_t sy = std::min<int64_t>(7, (y - cell->y0) / cell->slot);
        const int64_t sx = std::min<int64_t>(7, (x - cell->x0) / cell->slot);
        const size_t slot = size_t(sy * 8 + sx);
        if (cell->level == 0) {
            cell->lists[slot].push_back(node);
            return;
        }
        std::unique_ptr<roi_cell>& child = cell->children[slot];
        // Missing cells on the path are created on demand, each one an eighth of its parent's
        // slot, down to level 0 where the node is listed.
        if (!child) {
            child = std::make_unique<roi_cell>();
            child->level = cell->level - 1;
            child->y0 = cell->y0 + sy * cell->slot;
            child->x0 = cell->x0 + sx * cell->slot;
            child->slot = cell->slot / 8;
        }
        cell = child.get();
    }
}

int jpx_metadata_manager::get_roi_levels(int scale) const {
    const roi_cell* r = m_roi_roots.at(size_t(scale)).get();
    // Returns 0 when nothing was filed at that scale; at() throws for a scale outside 0..31.
    return r ? r->level + 1 : 0;
}

std::vector<jpx_metanode*> jpx_metadata_manager::get_roi_nodes(int scale) const {
    std::vector<jpx_metanode*> out;
    std::vector<const roi_cell*> stack;
    if (const roi_cell* r = m_roi_roots.at(size_t(scale)).get())
        stack.push_back(r);
    // A depth-first walk over every cell, so nodes come out grouped by cell, not in filing order.
    while (!stack.empty()) {
        const roi_cell* c = stack.back();
        stack.pop_back();
        for (size_t i = 0; i < 64; ++i) {
            if (c->children[i])
                stack.push_back(c->children[i].get());
            out.insert(out.end(), c->lists[i].begin(), c->lists[i].end());
        }
    }
    return out;
}
