// vnu_params.cpp - the parameter database: attribute declarations, sparse
// clusters of lazily created objects, value access with fall-back, text
// forms, marker-segment dispatch and finalisation.
#include "jpeg2000/codec/params/vnu_params.h"

#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "jpeg2000/codec/codestream/vn_raise.h"

// One stored field value: an integer or the bits of a float.
struct vn_attr_value {
    // Holds an integer field value directly, or a float's bit pattern copied by float_to_bits, so
    // one slot type serves every field kind.
    int32_t bits = 0;
    // Separates a slot that was written from one that exists only because a later record was
    // written; get_value reports unset slots as missing and textualisation rejects them.
    bool is_set = false;
};

// The values one object holds for one attribute.
struct vn_attr_values {
    // Count of records written so far; records below it may still hold unset fields when a higher
    // record was written first.
    int32_t num_records = 0;
    // Records the storage can hold; starting at 1 lets record 0 of a single-record attribute be
    // written without reaching the several-records check in grow_records.
    int64_t capacity = 1;
    // Set by set_derived; get_value then ignores these values unless allow_derived is given, and
    // textualisation can skip them.
    bool derived = false;
    // Laid out as record r, field f at index r * number_of_fields + f.
    std::vector<vn_attr_value> values;  // record after record, empty until written
};

// Shared by every cluster linked under one root: it lists the clusters, owns every head except the
// root, and counts objects and bytes against one budget.
struct vn_param_database {
    vnu_params* root = nullptr;
    std::vector<vn_param_cluster*> clusters;           // root's first, in link order
    std::vector<std::unique_ptr<vnu_params>> heads;    // every head but the root's
    // Bytes charged so far; nothing here reduces it, not even clear_values.
    int64_t used = 0;
    int64_t budget = VN_PARAMS_DEFAULT_BUDGET;
    // Starts at 1 to count the root object, which ensure_root does not charge.
    int64_t num_objects = 1;

    // Called before allocating, so an oversized request is refused first; comparing against budget
    // - used avoids the overflow that used + bytes could reach for a huge request.
    void charge(int64_t bytes) {
        if (bytes > budget - used)
            vn_raise_error([this](vnu_message& e) {
                // budget >> 20 shows whole MiB rounded down, so a budget of 3.5 MiB prints as 3.
                e << "The code-stream's parameter marker segments need more memory than the "
                     "parameter database allows ("
                  << static_cast<int32_t>(budget >> 20)
                  << " MiB); they describe far too many tile, component or instance objects or "
                     "attribute records.";
            });
        used += bytes;
    }
};

// Objects of one cluster. Only objects that exist are stored: a legal
// geometry of 65535 tiles by 16384 components costs nothing until headers
// actually specialise something.
struct vn_param_cluster {
    // One tile's objects; the row keyed -1 holds the main header's component objects, and its
    // tile_obj slot stays empty because the head stands for (-1, -1).
    struct row {
        std::unique_ptr<vnu_params> tile_obj;  // (t, -1); unused in row -1 (the head)
        // Keyed by component index, so iteration visits components in ascending order.
        std::map<int32_t, std::unique_ptr<vnu_params>> comps;
    };

    // Main-header object of the cluster, returned for (-1, -1) and not stored in rows.
    vnu_params* head = nullptr;
    vn_param_database* db = nullptr;
    // Counts fixed when the cluster's first object was linked; link rejects later objects with
    // other counts, and get_object rejects indices outside them.
    int32_t num_tiles = 0;
    int32_t num_comps = 0;
    // Keyed by tile index with -1 first, so lower_bound walks tiles in ascending order.
    std::map<int32_t, row> rows;

    // Exact lookup with no fall-back: null for any (t, c) whose object was never created, except
    // (-1, -1), which is the head.
    vnu_params* specific(int32_t t, int32_t c) const {
        if (t == -1 && c == -1)
            return head;
        auto r = rows.find(t);
        if (r == rows.end())
            return nullptr;
        if (c == -1)
            return r->second.tile_obj.get();
        auto o = r->second.comps.find(c);
        return o == r->second.comps.end() ? nullptr : o->second.get();
    }

    // What a dense reference table would hold for (t, c): the specific
    // object, else the tile's, else the main header's component object,
    // else the head. Object creation keeps this equal to the table rules.
    vnu_params* entry(int32_t t, int32_t c) const {
        if (vnu_params* s = specific(t, c))
            return s;
        // Fall-back steps apply only to a tile-component pair; (3, -1) or (-1, 2) without their
        // own object go straight to the head. For (3, 2), a stored (3, -1) wins over a stored (-1,
        // 2).
        if (t >= 0 && c >= 0) {
            if (vnu_params* to = specific(t, -1))
                return to;
            if (vnu_params* co = specific(-1, c))
                return co;
        }
        return head;
    }

    // Creates the object for (t, c) plus the further objects needed to keep entry() consistent.
    vnu_params* create_specific(int32_t t, int32_t c);
};

namespace {

// What one object and its map node cost the budget, roughly.
constexpr int64_t kObjectCost = int64_t(sizeof(vnu_params)) + 160;

// Checks all four dependency slots filled by add_dependent_cluster; empty (null) slots never
// match.
bool lists_dependency(const vn_attr_schema& s, const char* name) {
    for (int n = 0; n < 4; ++n)
        if (const char* d = s.dependency(n); d && std::strcmp(d, name) == 0)
            return true;
    return false;
}

// Matches name against a colon-separated list by exact length and characters: "AB" is found in
// "XY:AB" but "A" is not. A null list matches nothing.
bool name_in_list(const char* name, const char* list) {
    if (!list)
        return false;
    size_t len = std::strlen(name);
    for (const char* p = list; *p;) {
        const char* end = std::strchr(p, ':');
        size_t n = end ? size_t(end - p) : std::strlen(p);
        if (n == len && std::strncmp(p, name, n) == 0)
            return true;
        // The final entry has no colon after it, so the scan ends there.
        if (!end)
            break;
        p = end + 1;
    }
    return false;
}

// memcpy moves the bit pattern without type-punning through pointers; float_to_bits is its
// inverse, so a value round-trips unchanged.
float bits_to_float(int32_t bits) {
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

int32_t float_to_bits(float f) {
    int32_t bits;
    std::memcpy(&bits, &f, sizeof bits);
    return bits;
}

void quote(vnu_message& e, const char* name) { e << " \"" << name << "\""; }

}  // namespace

// ---------------------------------------------------------------------------
// Declarations

const char* vn_parse_translator(char* name_buf, int buf_size, const char* text, char separator,
                                int32_t& value) {
    // Parses one "name=integer" translator at text: the name goes into name_buf, the number into
    // value, and the returned pointer rests on the delimiter after the digits. For "yes=1,no=0)"
    // with separator ',' it yields "yes", 1 and a pointer at the ','.
    auto is_end = [separator](char ch) { return ch == separator || ch == '\0' || ch == ')' || ch == ']'; };
    // Quotes the input from the given point up to the next separator or closing bracket, to show
    // where parsing stopped.
    auto problem = [&](vnu_message& e, const char* from) {
        std::string shown;
        for (const char* p = from; *p && *p != separator && *p != ')' && *p != ']'; ++p)
            shown.push_back(*p);
        e << " Problem encountered at: \"" << shown.c_str() << "\".";
    };
    int n = 0;
    const char* p = text;
    // Reaching a delimiter or the end of text before any '=' means the name=value form is absent.
    for (; *p != '='; ++p) {
        if (is_end(*p))
            vn_raise_error([&](vnu_message& e) {
                e << "String translators in code-stream attribute specifications must contain an "
                     "'=' sign!";
                problem(e, text);
            });
        // Leaves room for the terminating NUL written after the loop.
        if (n >= buf_size - 1)
            vn_raise_error([&](vnu_message& e) {
                e << "String translators in code-stream attribute specifications may not exceed "
                  << int32_t(buf_size - 1) << " characters in length!";
                problem(e, text);
            });
        name_buf[n++] = *p;
    }
    name_buf[n] = '\0';
    const char* num = ++p;
    bool negative = false;
    // Only one sign is taken; a second sign fails the digit check below.
    if (*p == '-' || *p == '+')
        negative = *p++ == '-';
    int64_t v = 0;
    const char* digits = p;
    // Stops accumulating once v passes INT32_MAX, so v stays well inside int64 range even for long
    // digit strings, while the range test below still sees the excess.
    for (; *p >= '0' && *p <= '9' && v <= INT32_MAX; ++p)
        v = v * 10 + (*p - '0');
    // The number must be followed by a separator or closing bracket, not end of text; a negative
    // value may reach magnitude INT32_MAX + 1, so "-2147483648" is accepted and "2147483648" is
    // not.
    if (p == digits || !is_end(*p) || *p == '\0' || v > int64_t(INT32_MAX) + (negative ? 1 : 0))
        vn_raise_error([&](vnu_message& e) {
            e << "String translators in code-stream attribute specifications must be identified "
                 "with integers and correctly delimited!";
            problem(e, num);
        });
    // Negating in 64 bits before narrowing lets -2147483648 become INT32_MIN without overflow.
    value = static_cast<int32_t>(negative ? -v : v);
    return p;
}

// Turns a pattern into one field per code: 'I', 'B', 'F' and 'C' give single fields, a
// parenthesised list an enumeration and a bracketed list flags. "I(no=0,yes=1)" yields an INT
// field and an ENUM with two translators. Malformed patterns throw std::invalid_argument carrying
// the pattern.
void vn_attr_schema::declare_attribute(const char* name, const char* description,
                                       const char* pattern, uint32_t flags) {
    vn_attr_decl d;
    // Keeps the caller's pointers rather than copies, so the strings must outlive the schema;
    // lookup compares these pointers before comparing text.
    d.name = name;
    d.description = description;
    d.pattern = pattern;
    d.flags = flags;
    for (const char* p = pattern; p && *p;) {
        vn_attr_field f;
        switch (*p) {
        case 'I': f.kind = vn_attr_field::INT; ++p; break;
        case 'B': f.kind = vn_attr_field::BOOL; ++p; break;
        case 'F': f.kind = vn_attr_field::FLOAT; ++p; break;
        case 'C': f.kind = vn_attr_field::CUSTOM; ++p; break;
        case '(':
        case '[': {
            // Enumerations separate translators with ',' and close with ')'; flag lists use '|'
            // and ']'.
            const char close = *p == '(' ? ')' : ']';
            const char sep = *p == '(' ? ',' : '|';
            // Requires a closing bracket somewhere later in the pattern before the list is parsed.
            if (!std::strchr(p, close))
                throw std::invalid_argument(pattern);
            f.kind = *p == '(' ? vn_attr_field::ENUM : vn_attr_field::FLAGS;
            // Translator names are limited to 79 characters by this buffer.
            char buf[80];
            do {
                int32_t v = 0;
                p = vn_parse_translator(buf, sizeof buf, p + 1, sep, v);
                f.translators.emplace_back(buf, v);
            } while (*p == sep);
            if (*p != close)
                throw std::invalid_argument(pattern);
            ++p;
            break;
        }
        default:
            throw std::invalid_argument(pattern);
        }
        d.fields.push_back(std::move(f));
    }
    // A null or empty pattern declares no fields and is rejected.
    if (d.fields.empty())
        throw std::invalid_argument(pattern ? pattern : "");
    m_attrs.push_back(std::move(d));
}

// Returns the slot already holding cluster_name, else the first empty slot, which it now fills, or
// -1 when all four are taken.
int vn_attr_schema::add_dependent_cluster(const char* cluster_name) {
    int n = 0;
    for (; n < 4 && m_deps[n]; ++n)
        if (std::strcmp(m_deps[n], cluster_name) == 0)
            return n;
    if (n == 4)
        return -1;
    m_deps[n] = cluster_name;
    return n;
}

// Returns the first attribute with this name, or -1 for null or unknown names.
int vn_attr_schema::lookup(const char* name) const {
    if (!name)
        return -1;
    // A caller passing the very pointer used at declaration is found by address before any string
    // comparison.
    for (size_t i = 0; i < m_attrs.size(); ++i)
        if (m_attrs[i].name == name)
            return int(i);
    for (size_t i = 0; i < m_attrs.size(); ++i)
        if (std::strcmp(m_attrs[i].name, name) == 0)
            return int(i);
    return -1;
}

// ---------------------------------------------------------------------------
// Objects and clusters

vnu_params::vnu_params(const char* cluster_name, const vn_attr_schema& schema, bool tile_specific,
                       bool comp_specific, bool several_instances, bool indexed_instances)
    : m_cluster_name(cluster_name),
      m_schema(&schema),
      m_tile_specific(tile_specific),
      m_comp_specific(comp_specific),
      m_several(several_instances),
      m_indexed(indexed_instances) {}

vnu_params::~vnu_params() {
    // Long instance chains are released iteratively, not by recursion.
    std::unique_ptr<vnu_params> p = std::move(m_next_inst);
    // Each step detaches the next link before the current object is released, so no destructor
    // recurses down the chain.
    while (p) {
        std::unique_ptr<vnu_params> next = std::move(p->m_next_inst);
        p = std::move(next);
    }
    // Heads owned by the database go before the root's own cluster.
    m_owned_database.reset();
    m_owned_cluster.reset();
}

// Unlinked objects have no database.
vn_param_database* vnu_params::database() const { return m_cluster ? m_cluster->db : nullptr; }

// Makes an unlinked object the root of a new database whose one cluster has this object as head;
// the cluster copies the object's tile and component counts at this moment. Later calls return the
// existing database.
vn_param_database& vnu_params::ensure_root() {
    if (!m_cluster) {
        m_owned_database = std::make_unique<vn_param_database>();
        m_owned_cluster = std::make_unique<vn_param_cluster>();
        m_owned_cluster->head = this;
        m_owned_cluster->db = m_owned_database.get();
        m_owned_cluster->num_tiles = m_num_tiles;
        m_owned_cluster->num_comps = m_num_comps;
        m_owned_database->root = this;
        m_owned_database->clusters.push_back(m_owned_cluster.get());
        m_cluster = m_owned_cluster.get();
    }
    return *m_cluster->db;
}

// An unlinked object acts as its own root and head.
vnu_params* vnu_params::root() const {
    return m_cluster ? m_cluster->db->root : const_cast<vnu_params*>(this);
}

vnu_params* vnu_params::head() const {
    return m_cluster ? m_cluster->head : const_cast<vnu_params*>(this);
}

// Unlinked objects are not charged.
void vnu_params::charge(int64_t bytes) const {
    if (vn_param_database* db = database())
        db->charge(bytes);
}

// Creates the database if needed, so a budget can be set before anything is linked; it limits
// later charges only.
void vnu_params::set_memory_budget(int64_t bytes) { ensure_root().budget = bytes; }

int64_t vnu_params::get_memory_used() const {
    const vn_param_database* db = database();
    return db ? db->used : 0;
}

// An unlinked object counts itself.
int64_t vnu_params::get_num_objects() const {
    const vn_param_database* db = database();
    return db ? db->num_objects : 1;
}

// Charges, makes a fresh object of the head's class for (t, c) and stores it in its row; a null
// from make_instance gives null. The remaining steps add objects so that entry() keeps giving what
// the dense table rules would.
vnu_params* vn_param_cluster::create_specific(int32_t t, int32_t c) {
    db->charge(kObjectCost);
    std::unique_ptr<vnu_params> p = head->make_instance();
    if (!p)
        return nullptr;
    vnu_params* obj = p.get();
    obj->m_tile_idx = t;
    obj->m_comp_idx = c;
    obj->m_num_tiles = num_tiles;
    obj->m_num_comps = num_comps;
    obj->m_cluster = this;
    row& r = rows[t];
    if (c == -1)
        r.tile_obj = std::move(p);
    else
        r.comps[c] = std::move(p);
    db->num_objects++;

    if (c == -1) {
        // A new tile object: the tile's values must win over the main
        // header's component values, so those components get their own.
        std::vector<int32_t> comps;
        // Keys are collected before the nested get_object calls insert into these maps. With
        // main-header components 0 and 2, creating tile 5 also creates (5, 0) and (5, 2), which in
        // get_value inherit from tile 5 before the main header.
        if (auto mh = rows.find(-1); mh != rows.end())
            for (auto& kv : mh->second.comps)
                comps.push_back(kv.first);
        for (int32_t cc : comps)
            if (!specific(t, cc))
                head->get_object(t, cc, 0, false);
    } else if (t == -1) {
        // A new main-header component object c is mirrored into every tile with its own tile
        // object: (-1, 1) with tiles 2 and 7 adds (2, 1) and (7, 1).
        std::vector<int32_t> tiles;
        for (auto& kv : rows)
            if (kv.first >= 0 && kv.second.tile_obj)
                tiles.push_back(kv.first);
        for (int32_t tt : tiles)
            if (!specific(tt, c))
                head->get_object(tt, c, 0, false);
    } else if (!specific(t, -1)) {
        // A tile-component object gets its tile object too, so entry() and get_value fall back to
        // the tile before the main header.
        head->get_object(t, -1, 0, false);
    }

    // Every other cluster listing this one among its dependencies gets an object at the same (t,
    // c); a component-specific dependant of a cluster without component diversity also gets one
    // for each of its components in that tile. A copy of the cluster list is walked.
    for (vn_param_cluster* dc : std::vector<vn_param_cluster*>(db->clusters)) {
        if (dc == this || !lists_dependency(*dc->head->m_schema, head->m_cluster_name))
            continue;
        dc->head->get_object(t, c, 0, false);
        if (t >= 0 && dc->head->m_comp_specific && !head->m_comp_specific)
            for (int32_t cc = 0; cc < dc->num_comps; ++cc)
                dc->head->get_object(t, cc, 0, false);
    }
    return obj;
}

// Links obj, taking ownership, into the database rooted at database, which becomes a root if
// unlinked. The first object of a cluster name becomes its head and must be (-1, -1); later ones
// fill an empty (t, c) slot or, for classes with several instances, join that slot's instance
// chain. Null obj or database gives null.
vnu_params* vnu_params::link(std::unique_ptr<vnu_params> obj, vnu_params* database,
                             int32_t tile_idx, int32_t comp_idx, int32_t num_tiles,
                             int32_t num_comps) {
    if (!obj || !database)
        return nullptr;
    // A class without tile or component diversity must be linked with 0 tiles or components, which
    // with the index-below-count test leaves only -1 as index; an already linked object is
    // refused.
    if ((!obj->m_tile_specific && num_tiles > 0) || (!obj->m_comp_specific && num_comps > 0) ||
        num_tiles < 0 || num_comps < 0 || num_tiles > 65535 || num_comps > 16384 ||
        tile_idx < -1 || comp_idx < -1 || tile_idx >= num_tiles || comp_idx >= num_comps ||
        obj->m_cluster)
        vn_raise_error(
            "Illegal tile or component indices supplied to `vnu_params::link'.  Probably "
            "attempting to specialize a parameter object to a specific tile or component, where "
            "the parameter class in questions does not support tile or component diversity.");
    vn_param_database& db = database->ensure_root();
    vnu_params* o = obj.get();
    o->m_tile_idx = tile_idx;
    o->m_comp_idx = comp_idx;
    o->m_num_tiles = num_tiles;
    o->m_num_comps = num_comps;
    for (vn_param_cluster* cl : db.clusters) {
        if (std::strcmp(cl->head->m_cluster_name, o->m_cluster_name) != 0)
            continue;
        // All objects of one cluster must share the counts given with its head.
        if (cl->num_tiles != num_tiles || cl->num_comps != num_comps)
            vn_raise_error(
                "Call to `vnu_params::link' specifies a different number of tiles or components "
                "to the number with which the first parameter object of the same class was "
                "linked.");
        vnu_params* e = cl->specific(tile_idx, comp_idx);
        if (!e) {
            db.charge(kObjectCost);
            o->m_cluster = cl;
            auto& r = cl->rows[tile_idx];
            if (comp_idx == -1)
                r.tile_obj = std::move(obj);
            else
                r.comps[comp_idx] = std::move(obj);
            db.num_objects++;
            return o;
        }
        // An occupied slot is only extended when the class supports several instances.
        if (!o->m_several)
            vn_raise_error(
                "Call to `vnu_params::link' specifies the same cluster name, tile and component "
                "indices as an existing linked object, which does not support multiple "
                "instances.");
        db.charge(kObjectCost);
        // e is the slot's first instance; the new object takes the index after the current last
        // one, so a chain 0, 1, 2 gets 3.
        vnu_params* last = e;
        while (last->m_next_inst)
            last = last->m_next_inst.get();
        o->m_cluster = cl;
        o->m_first_inst = e;
        o->m_inst_idx = last->m_inst_idx + 1;
        last->m_next_inst = std::move(obj);
        db.num_objects++;
        return o;
    }
    // No cluster of this name exists yet.
    if (tile_idx != -1 || comp_idx != -1)
        vn_raise_error(
            "Illegal tile or component indices supplied to `vnu_params::link'.  The first object "
            "of a parameter class must describe the main header.");
    db.charge(kObjectCost);
    auto cl = std::make_unique<vn_param_cluster>();
    cl->head = o;
    cl->db = &db;
    cl->num_tiles = num_tiles;
    cl->num_comps = num_comps;
    o->m_cluster = cl.get();
    // The head owns its cluster object and the database owns the head through heads; the root's
    // cluster is owned by the root itself.
    o->m_owned_cluster = std::move(cl);
    db.clusters.push_back(o->m_cluster);
    db.heads.push_back(std::move(obj));
    db.num_objects++;
    return o;
}

// A null name gives the root; an unlinked object matches only its own name.
vnu_params* vnu_params::find_cluster(const char* cluster_name) const {
    if (!cluster_name)
        return root();
    const vn_param_database* db = database();
    if (!db)
        return std::strcmp(m_cluster_name, cluster_name) == 0 ? const_cast<vnu_params*>(this)
                                                               : nullptr;
    for (vn_param_cluster* cl : db->clusters)
        if (std::strcmp(cl->head->m_cluster_name, cluster_name) == 0)
            return cl->head;
    return nullptr;
}

// Index 0 is the root's cluster, then clusters in link order; out of range gives null.
vnu_params* vnu_params::find_cluster(int32_t sequence_idx) const {
    const vn_param_database* db = database();
    if (!db)
        return sequence_idx == 0 ? const_cast<vnu_params*>(this) : nullptr;
    if (sequence_idx < 0 || size_t(sequence_idx) >= db->clusters.size())
        return nullptr;
    return db->clusters[size_t(sequence_idx)]->head;
}

// Returns instance i of the (t, c) object. Read-only calls return whatever entry() falls back to
// and create nothing; write calls create the exact (t, c) object and, for indexed classes, a
// missing instance i. Out-of-range indices give null.
vnu_params* vnu_params::get_object(int32_t t, int32_t c, int32_t i, bool read_only) {
    vn_param_cluster* cl = m_cluster;
    if (!cl) {
        // Without a cluster only (-1, -1) exists, and only instances already chained from the
        // first instance can be found.
        if (read_only) {
            // An unlinked object is a cluster of its own instances.
            if (t != -1 || c != -1)
                return nullptr;
            for (vnu_params* p = m_first_inst; p; p = p->m_next_inst.get())
                if (p->m_inst_idx == i)
                    return p;
            return nullptr;
        }
        // A write access turns the unlinked object into a root.
        ensure_root();
        cl = m_cluster;
    }
    // With zero tiles only t = -1 passes, and likewise for components.
    if (i < 0 || t < -1 || c < -1 || t >= cl->num_tiles || c >= cl->num_comps)
        return nullptr;
    vnu_params* obj = cl->entry(t, c);
    // In write mode a fall-back object is not accepted and a (t, c) object of its own is created;
    // when creation is needed, non-indexed classes can only ask for instance 0.
    if (!read_only && (obj->m_tile_idx != t || obj->m_comp_idx != c)) {
        if (i > 0 && !m_indexed)
            return nullptr;
        obj = cl->create_specific(t, c);
        if (!obj)
            return nullptr;
    }
    // Chains are sorted by ascending instance index, so the walk stops at the first index not
    // below i.
    vnu_params* prev = nullptr;
    vnu_params* cur = obj;
    while (cur && cur->m_inst_idx < i) {
        prev = cur;
        cur = cur->m_next_inst.get();
    }
    if (cur && cur->m_inst_idx == i)
        return cur;
    // Missing instances are only found or created for indexed classes, and only when a lower
    // instance precedes the gap.
    if (!m_indexed || !prev)
        return nullptr;
    // A read-only miss in a non-head object falls back to instance i of the head's chain.
    if (read_only) {
        if (obj == cl->head)
            return nullptr;
        for (cur = cl->head; cur && cur->m_inst_idx < i; cur = cur->m_next_inst.get()) {
        }
        return cur && cur->m_inst_idx == i ? cur : nullptr;
    }
    // Inserts instance i after prev to keep the order: a chain 0, 3 asked for 2 becomes 0, 2, 3.
    cl->db->charge(kObjectCost);
    std::unique_ptr<vnu_params> p = cl->head->make_instance();
    if (!p)
        return nullptr;
    p->m_tile_idx = obj->m_tile_idx;
    p->m_comp_idx = obj->m_comp_idx;
    p->m_num_tiles = cl->num_tiles;
    p->m_num_comps = cl->num_comps;
    p->m_cluster = cl;
    p->m_inst_idx = i;
    p->m_first_inst = obj;
    p->m_next_inst = std::move(prev->m_next_inst);
    prev->m_next_inst = std::move(p);
    cl->db->num_objects++;
    return prev->m_next_inst.get();
}

// Exact lookup without fall-back or creation: instance i of the object stored at (t, c), else
// null.
vnu_params* vnu_params::find_object(int32_t t, int32_t c, int32_t i) const {
    const vnu_params* obj = nullptr;
    if (!m_cluster)
        obj = (t == -1 && c == -1) ? m_first_inst : nullptr;
    else
        obj = m_cluster->specific(t, c);
    for (; obj; obj = obj->m_next_inst.get())
        if (obj->m_inst_idx == i)
            return const_cast<vnu_params*>(obj);
    return nullptr;
}

// Appends an empty instance to this object's chain and returns it. Null for classes without
// several instances, for objects without a component index when the cluster has components, and
// for main-header objects when tiles exist unless the class is indexed.
vnu_params* vnu_params::append_instance() {
    if (!m_several || !(m_comp_idx >= 0 || m_num_comps == 0) ||
        !(m_tile_idx >= 0 || m_num_tiles == 0 || m_indexed))
        return nullptr;
    if (!m_cluster)
        ensure_root();
    m_cluster->db->charge(kObjectCost);
    // Walks from the first instance, so the new index is one past the chain's last.
    vnu_params* last = m_first_inst;
    while (last->m_next_inst)
        last = last->m_next_inst.get();
    std::unique_ptr<vnu_params> p = head()->make_instance();
    if (!p)
        return nullptr;
    p->m_tile_idx = m_tile_idx;
    p->m_comp_idx = m_comp_idx;
    p->m_num_tiles = m_num_tiles;
    p->m_num_comps = m_num_comps;
    p->m_cluster = m_cluster;
    p->m_first_inst = m_first_inst;
    p->m_inst_idx = last->m_inst_idx + 1;
    last->m_next_inst = std::move(p);
    m_cluster->db->num_objects++;
    return last->m_next_inst.get();
}

// ---------------------------------------------------------------------------
// Values

int vnu_params::attr_index_or_error(const char* name, const char* what) const {
    // Unknown names raise an error whose text is what followed by the quoted name.
    int a = m_schema->lookup(name);
    if (a < 0)
        vn_raise_error([&](vnu_message& e) {
            e << what << ", \"" << (name ? name : "") << "\"!";
        });
    return a;
}

// Value tables are allocated on first write access, for all attributes at once, and charged as one
// block.
vn_attr_values& vnu_params::values_for(int attr_idx) {
    if (!m_values) {
        const size_t n = m_schema->attributes().size();
        charge(int64_t(n * sizeof(vn_attr_values)));
        m_values = std::make_unique<vn_attr_values[]>(n);
    }
    return m_values[size_t(attr_idx)];
}

// Makes the attribute hold at least n records. Capacity grows to n plus the old capacity: capacity
// 1 and record 4 written (n = 5) give capacity 6 and, with 2 fields, 12 slots. Only added slots
// are charged, and they start unset.
void vnu_params::grow_records(int attr_idx, int32_t n) {
    const vn_attr_decl& d = m_schema->attributes()[size_t(attr_idx)];
    vn_attr_values& v = values_for(attr_idx);
    if (n <= v.num_records)
        return;
    const int64_t nf = int64_t(d.fields.size());
    if (n > v.capacity) {
        // Capacity starts at 1, so a single-record attribute fails as soon as a record above 0 is
        // written.
        if (!(d.flags & VN_ATTR_SEVERAL_RECORDS))
            vn_raise_error([&](vnu_message& e) {
                e << "Attempting to write multiple records to a code-stream attribute, \"" << d.name
                  << ", which can accept only single attributes!";
            });
        v.capacity = int64_t(n) + v.capacity;
    }
    const int64_t want = v.capacity * nf;
    if (int64_t(v.values.size()) < want) {
        charge((want - int64_t(v.values.size())) * int64_t(sizeof(vn_attr_value)));
        v.values.resize(size_t(want));
    }
    // Records between the old count and n stay unset until written.
    v.num_records = n;
}

// Marks this object, its first instance, its head and the root, whose flag was_modified reports.
// Once this object is marked, later calls stop at once.
void vnu_params::mark_changed() {
    if (m_changed)
        return;
    m_changed = true;
    m_first_inst->m_changed = true;
    head()->m_changed = true;
    root()->m_changed = true;
}

// Reads field f of record r into bits. Own values serve when the object holds records that are not
// derived, or derived ones are allowed; otherwise the lookup may fall back to other objects.
// Returns false when nothing is found.
bool vnu_params::get_value(const char* name, int32_t r, int32_t f, char form, int32_t& bits,
                           bool allow_inherit, bool allow_extend, bool allow_derived) {
    const int a =
        attr_index_or_error(name, "Attempt to access a code-stream attribute using the invalid name");
    const vn_attr_decl& d = m_schema->attributes()[size_t(a)];
    const int32_t nf = int32_t(d.fields.size());
    if (f < 0 || f >= nf)
        vn_raise_error([&](vnu_message& e) {
            e << "Attempt to access a code-stream attribute, with an invalid field index!\nThe "
                 "attribute name is";
            quote(e, d.name);
            e << ".\nThe field index is " << f << ".";
        });
    const auto kind = d.fields[size_t(f)].kind;
    const char* bad = nullptr;
    // Integer access is refused only for float fields, so it also reads boolean, enumerated, flag
    // and custom fields; boolean and float access need their own kinds.
    if (form == 'I' && kind == vn_attr_field::FLOAT)
        bad = "Attempting to access a floating point code-stream attribute field with the integer "
              "access method!\nThe attribute name is";
    else if (form == 'B' && kind != vn_attr_field::BOOL)
        bad = "Attempting to access a non-boolean code-stream attribute field with the boolean "
              "access method!\nThe attribute name is";
    else if (form == 'F' && kind != vn_attr_field::FLOAT)
        bad = "Attempting to access an integer code-stream parameter attribute field with the "
              "floating point access method!\nThe attribute name is";
    if (bad)
        vn_raise_error([&](vnu_message& e) {
            e << bad;
            quote(e, d.name);
            e << ".";
        });

    // An object with its own records answers alone: a missing record or unset field returns false
    // without inheriting.
    const vn_attr_values* v = m_values ? &m_values[size_t(a)] : nullptr;
    if (v && v->num_records > 0 && (!v->derived || allow_derived)) {
        // With extension, a record beyond the last repeats the last: 3 records and r = 7 read
        // record 2.
        if (r >= v->num_records && allow_extend && (d.flags & VN_ATTR_EXTEND_LAST))
            r = v->num_records - 1;
        if (r < 0 || r >= v->num_records)
            return false;
        const vn_attr_value& val = v->values[size_t(int64_t(r) * nf + f)];
        if (!val.is_set)
            return false;
        bits = val.bits;
        return true;
    }
    // Inheritance applies to instance 0, or to any instance of an indexed class. For (5, 2): tile
    // object (5, -1) is tried without further inheritance, then (-1, 2), which in turn tries the
    // head.
    if (allow_inherit && (m_inst_idx == 0 || m_indexed)) {
        if (m_comp_idx >= 0) {
            vnu_params* o = get_object(m_tile_idx, -1, 0, true);
            // When tile t has no object, get_object falls back to the head; the tile-index check
            // skips it here so the head is reached through the main-header step instead.
            if (o && o != this && o->m_tile_idx == m_tile_idx &&
                o->get_value(name, r, f, form, bits, false, allow_extend, allow_derived))
                return true;
        }
        // Tile-level and tile-component objects then try the main header's object for the same
        // component and instance, which may itself inherit from the head.
        if (m_tile_idx >= 0) {
            vnu_params* o = get_object(-1, m_comp_idx, m_inst_idx, true);
            if (o && o != this &&
                o->get_value(name, r, f, form, bits, true, allow_extend, allow_derived))
                return true;
        }
    }
    return false;
}

// Integer access; fall-back and the flags work as in get_value.
bool vnu_params::get(const char* name, int32_t r, int32_t f, int32_t& value, bool inherit,
                     bool extend, bool derived) {
    int32_t bits;
    if (!get_value(name, r, f, 'I', bits, inherit, extend, derived))
        return false;
    value = bits;
    return true;
}

bool vnu_params::get(const char* name, int32_t r, int32_t f, bool& value, bool inherit,
                     bool extend, bool derived) {
    int32_t bits;
    if (!get_value(name, r, f, 'B', bits, inherit, extend, derived))
        return false;
    // Booleans are stored as 0 or 1.
    value = bits != 0;
    return true;
}

// The stored bits are reinterpreted as the float that was set.
bool vnu_params::get(const char* name, int32_t r, int32_t f, float& value, bool inherit,
                     bool extend, bool derived) {
    int32_t bits;
    if (!get_value(name, r, f, 'F', bits, inherit, extend, derived))
        return false;
    value = bits_to_float(bits);
    return true;
}

// Writes bits into field f of record r after checking the name, field index, record index and that
// the value suits the field kind; records grow as needed.
void vnu_params::set_value(const char* name, int32_t r, int32_t f, char form, int32_t bits) {
    const int a =
        attr_index_or_error(name, "Attempt to set a code-stream attribute using the invalid name");
    const vn_attr_decl& d = m_schema->attributes()[size_t(a)];
    auto fail = [&d](const char* text) {
        vn_raise_error([&](vnu_message& e) {
            e << text;
            quote(e, d.name);
            e << ".";
        });
    };
    // Attributes flagged as not per component can only be set in objects without a component
    // index.
    if ((d.flags & VN_ATTR_NOT_PER_COMPONENT) && m_comp_idx != -1)
        fail("Attempt to set a non-tile-specific code-stream attribute in a specific "
             "component!\nThe attribute name is");
    const int32_t nf = int32_t(d.fields.size());
    if (f < 0 || f >= nf)
        vn_raise_error([&](vnu_message& e) {
            e << "Attempt to set a code-stream attribute, with an invalid field index!\nThe "
                 "attribute name is";
            quote(e, d.name);
            e << ".\nThe field index is " << f << ".";
        });
    // INT32_MAX is refused because r + 1 is passed to grow_records.
    if (r < 0 || r == INT32_MAX)
        vn_raise_error([&](vnu_message& e) {
            e << "Attempt to set a code-stream attribute, with an invalid record index!\nThe "
                 "attribute name is";
            quote(e, d.name);
            e << ".\nThe record index is " << r << ".";
        });
    const vn_attr_field& fd = d.fields[size_t(f)];
    if (form == 'I') {
        switch (fd.kind) {
        case vn_attr_field::FLOAT:
            fail("Attempting to set a floating point code-stream parameter attribute field with "
                 "the integer access method!\nThe attribute name is");
            break;
        case vn_attr_field::BOOL:
            // Through integer access, booleans accept only 0 or 1 and enumerations only a
            // translator's value.
            if (bits != 0 && bits != 1)
                fail("Attempting to set a boolean code-stream parameter attribute field with an "
                     "integer not equal to 0 or 1!\nThe attribute name is");
            break;
        case vn_attr_field::ENUM: {
            bool ok = false;
            for (auto& t : fd.translators)
                ok = ok || t.second == bits;
            if (!ok)
                fail("Attempting to set a code-stream attribute field using an integer value "
                     "which does not match any of the defined translation values for the "
                     "field!\nThe attribute name is");
            break;
        }
        // A flag value must be a union of whole translator masks: with translators 1 and 6, 7
        // passes but 2 fails, since it covers only part of 6.
        case vn_attr_field::FLAGS: {
            int32_t all = 0;
            for (auto& t : fd.translators)
                if ((bits & t.second) == t.second)
                    all |= t.second;
            if (all != bits)
                fail("Attempting to set a code-stream attribute field using an integer value "
                     "which is incompatible with the flags defined for the field!\nThe attribute "
                     "name is");
            break;
        }
        default:
            break;
        }
    } else if (form == 'B' && fd.kind != vn_attr_field::BOOL) {
        fail("Attempting to set a non-boolean code-stream parameter attribute field with the "
             "boolean access method!\nThe attribute name is");
    } else if (form == 'F' && fd.kind != vn_attr_field::FLOAT) {
        fail("Attempting to set an integer code-stream parameter attribute field with the "
             "floating point access method!\nThe attribute name is");
    }
    vn_attr_values& v = values_for(a);
    // Taken before grow_records raises num_records.
    const bool added = r >= v.num_records;
    grow_records(a, r + 1);
    vn_attr_value& val = v.values[size_t(int64_t(r) * nf + f)];
    // Rewriting an identical value does not mark the object changed.
    if (added || !val.is_set || val.bits != bits)
        mark_changed();
    val.bits = bits;
    val.is_set = true;
}

void vnu_params::set(const char* name, int32_t r, int32_t f, int32_t value) {
    set_value(name, r, f, 'I', value);
}

void vnu_params::set(const char* name, int32_t r, int32_t f, bool value) {
    set_value(name, r, f, 'B', value ? 1 : 0);
}

void vnu_params::set(const char* name, int32_t r, int32_t f, float value) {
    set_value(name, r, f, 'F', float_to_bits(value));
}

// Marks the attribute derived, allocating value tables if needed; stored values stay, but
// get_value hides them unless allowed.
void vnu_params::set_derived(const char* name) {
    const int a = m_schema->lookup(name);
    if (a < 0)
        vn_raise_error([&](vnu_message& e) {
            e << "Invalid attribute name, \"" << (name ? name : "")
              << "\", supplied to the `vnu_params::set_derived' function.";
        });
    values_for(a).derived = true;
}

// Counts only this object's own records, partly set ones included; 0 for unknown names or before
// any write.
int32_t vnu_params::get_num_records(const char* name) const {
    const int a = m_schema->lookup(name);
    if (a < 0 || !m_values)
        return 0;
    return m_values[size_t(a)].num_records;
}

// Marks every slot unset and resets the count, keeping storage, capacity and the derived flag; the
// object is marked changed only if it had records.
void vnu_params::clear_values(int attr_idx) {
    if (!m_values)
        return;
    vn_attr_values& v = m_values[size_t(attr_idx)];
    if (v.num_records == 0)
        return;
    mark_changed();
    for (auto& val : v.values)
        val.is_set = false;
    v.num_records = 0;
}

// Clears the attribute in this object, in its later instances when called on a first instance, in
// the component chains of its own row when it is tile-level, and in each tile object's chain when
// it is the head. Unknown names raise an error.
void vnu_params::delete_unparsed_attribute(const char* name) {
    const int a = m_schema->lookup(name);
    if (a < 0)
        vn_raise_error(
            "Attempting to delete a non-existent attribute with \"vnu_params::delete_unparsed_attribute\".");
    auto clear_chain = [a](vnu_params* o) {
        for (; o; o = o->m_next_inst.get())
            o->clear_values(a);
    };
    clear_values(a);
    if (m_first_inst == this)
        clear_chain(m_next_inst.get());
    if (!m_cluster)
        return;
    if (m_comp_idx == -1)
        if (auto row = m_cluster->rows.find(m_tile_idx); row != m_cluster->rows.end())
            for (auto& kv : row->second.comps)
                clear_chain(kv.second.get());
    // From the head, row -1's component chains were covered by the previous step; here each tile
    // object's chain follows.
    if (this == m_cluster->head)
        for (auto& kv : m_cluster->rows)
            if (kv.first >= 0)
                clear_chain(kv.second.tile_obj.get());
}

// True once any object of the database has changed, since mark_changed marks the root each time.
bool vnu_params::was_modified() const { return root()->m_changed; }

// ---------------------------------------------------------------------------
// Text forms

void vnu_params::textualize_custom_field(vnu_message&, const char*, int, int32_t) {}

void vnu_params::textualize_attributes(vnu_message& out, bool skip_derived) const {
    if (!m_values)
        return;
    const auto& attrs = m_schema->attributes();
    for (size_t a = 0; a < attrs.size(); ++a) {
        const vn_attr_values& v = m_values[a];
        const vn_attr_decl& d = attrs[a];
        if (v.num_records == 0 || (skip_derived && v.derived))
            continue;
        out << d.name;
        if (m_tile_idx >= 0 || m_comp_idx >= 0 || m_indexed) {
            out << ":";
            if (m_tile_idx >= 0)
                out << "T" << m_tile_idx;
            if (m_comp_idx >= 0)
                out << "C" << m_comp_idx;
            if (m_indexed)
                out << "I" << m_inst_idx;
        }
        out << "=";
        const int32_t nf = int32_t(d.fields.size());
        for (int32_t r = 0; r < v.num_records; ++r) {
            if (r > 0)
                out << ",";
            if (nf > 1)
                out << "{";
            for (int32_t f = 0; f < nf; ++f) {
                if (f > 0)
                    out << ",";
                const vn_attr_value& val = v.values[size_t(int64_t(r) * nf + f)];
                // Every field of every counted record must be set.
                if (!val.is_set)
                    vn_raise_error([&](vnu_message& e) {
                        e << "Attempting to textualize a code-stream parameter attribute, which "
                             "has only partially been set!\nError occurred in attribute";
                        quote(e, d.name);
                        e << " in field " << f << " of record " << r << ".";
                    });
                const vn_attr_field& fd = d.fields[size_t(f)];
                switch (fd.kind) {
                case vn_attr_field::INT: out << val.bits; break;
                case vn_attr_field::FLOAT: out << bits_to_float(val.bits); break;
                case vn_attr_field::BOOL: out << (val.bits ? "yes" : "no"); break;
                case vn_attr_field::CUSTOM:
                    const_cast<vnu_params*>(this)->textualize_custom_field(out, d.name, f, val.bits);
                    break;
                // An enumeration prints the first translator name with this value, else the
                // number.
                case vn_attr_field::ENUM: {
                    const char* nm = nullptr;
                    for (auto& t : fd.translators)
                        if (t.second == val.bits && !nm)
                            nm = t.first.c_str();
                    if (nm)
                        out << nm;
                    else
                        out << val.bits;
                    break;
                }
                // Flags print translator names joined by commas; a name is written only if all its
                // bits are in the value and it adds a bit not yet written, stopping once all are
                // written. With translators 1 and 6, value 7 prints both names.
                case vn_attr_field::FLAGS: {
                    if (val.bits == 0) {
                        out << "0";
                        break;
                    }
                    int32_t written = 0;
                    bool first = true;
                    for (auto& t : fd.translators) {
                        if (written == val.bits)
                            break;
                        if ((val.bits & t.second) == t.second && (t.second & ~written) != 0) {
                            out << (first ? "" : ",") << t.first.c_str();
                            written |= t.second;
                            first = false;
                        }
                    }
                    break;
                }
                }
            }
            if (nf > 1)
                out << "}";
        }
        out << "\n";
    }
}

// Prints this object and every later instance in its chain.
void vnu_params::textualize_chain(vnu_message& out, bool skip_derived) const {
    for (const vnu_params* o = this; o; o = o->m_next_inst.get())
        o->textualize_attributes(out, skip_derived);
}

// Prints objects within tiles first_tile to last_tile, where -1 stands for the main header.
void vnu_params::textualize_attributes(vnu_message& out, int32_t first_tile, int32_t last_tile,
                                       bool skip_derived) const {
    const vn_param_cluster* cl = m_cluster;
    // An unlinked object holds only main-header data.
    if (!cl) {
        if (first_tile <= -1)
            textualize_chain(out, skip_derived);
        return;
    }
    // The root head prints every cluster in link order, its own through textualize_cluster and the
    // others through their heads.
    if (this == cl->db->root && cl->head == this) {
        for (vn_param_cluster* c : std::vector<vn_param_cluster*>(cl->db->clusters))
            if (c == cl)
                cl->head->textualize_cluster(out, -1, first_tile, last_tile, skip_derived);
            else
                c->head->textualize_attributes(out, first_tile, last_tile, skip_derived);
        return;
    }
    // Other objects print their cluster for all components when their component index is -1, else
    // for that component only.
    textualize_cluster(out, m_comp_idx, first_tile, last_tile, skip_derived);
}

// Prints stored objects only, so fall-back values do not appear. For c = -1 each row prints its
// tile object chain, then its component chains in ascending component order.
void vnu_params::textualize_cluster(vnu_message& out, int32_t c, int32_t first_tile,
                                    int32_t last_tile, bool skip_derived) const {
    const vn_param_cluster* cl = m_cluster;
    // The range is clamped to existing tiles; with no tiles only row -1 can print.
    if (last_tile > cl->num_tiles - 1)
        last_tile = cl->num_tiles - 1;
    auto do_row = [&](int32_t t) {
        if (c == -1) {
            if (const vnu_params* to = cl->specific(t, -1))
                to->textualize_chain(out, skip_derived);
            if (auto row = cl->rows.find(t); row != cl->rows.end())
                for (auto& kv : row->second.comps)
                    kv.second->textualize_chain(out, skip_derived);
        } else if (const vnu_params* o = cl->specific(t, c)) {
            o->textualize_chain(out, skip_derived);
        }
    };
    // Row -1 is the head and the main header's component objects.
    if (first_tile <= -1)
        do_row(-1);
    // Tile rows start at max(first_tile, 0) and go up.
    for (auto it = cl->rows.lower_bound(first_tile < 0 ? 0 : first_tile);
         it != cl->rows.end() && it->first <= last_tile; ++it)
        do_row(it->first);
}

// ---------------------------------------------------------------------------
// Reading and finalising

bool vnu_params::check_typical_tile(int32_t t, const char* excluded) const {
    // Tells whether tile t, in every cluster with tiles not named in the colon-separated excluded
    // list, sets nothing that differs from the main header. Any attribute present in the tile must
    // be one field, one record and equal to the main header's, or the tile counts as atypical.
    // Unlinked objects give true.
    const vn_param_database* db = database();
    if (!db)
        return true;
    for (vn_param_cluster* cl : db->clusters) {
        if (cl->num_tiles < 1 || name_in_list(cl->head->m_cluster_name, excluded))
            continue;
        // Raises an error when t lies outside a checked cluster's tiles.
        if (t < 0 || t >= cl->num_tiles)
            vn_raise_error("Invalid `tile_idx' supplied to `vnu_params::check_typical_tile'.");
        const vnu_params* tile_entry = cl->entry(t, -1);
        // The tile level plus each component the tile stores.
        std::vector<int32_t> comps{-1};
        if (auto row = cl->rows.find(t); row != cl->rows.end())
            for (auto& kv : row->second.comps)
                comps.push_back(kv.first);
        for (int32_t c : comps) {
            const vnu_params* e = cl->entry(t, c);
            // Positions that fall back to main-header objects have nothing of the tile's own.
            if (e->m_tile_idx < 0)
                continue;
            // Without a tile object, the position's own object stands in for the tile.
            const vnu_params* tile_obj = tile_entry->m_tile_idx >= 0 ? tile_entry : e;
            const vnu_params* comp_obj = cl->entry(-1, c);
            const vnu_params* hd = cl->head;
            const auto& attrs = e->m_schema->attributes();
            for (size_t a = 0; a < attrs.size(); ++a) {
                auto records = [a](const vnu_params* o) {
                    return o->m_values ? o->m_values[a].num_records : 0;
                };
                // The tile side is the position's own object if it has records, else the tile
                // object; the header side is the main header's component object if it has records,
                // else the head.
                const vnu_params* ts = records(e) > 0 ? e : tile_obj;
                const vnu_params* ms = records(comp_obj) > 0 ? comp_obj : hd;
                if (records(ts) == 0 || ts == ms)
                    continue;
                // Equal single values, such as 5 against 5, pass; two records fail even when
                // equal, and so does a header side without records.
                if (attrs[a].fields.size() > 1 || records(ts) != 1 || records(ms) != 1)
                    return false;
                const vn_attr_value& tv = ts->m_values[a].values[0];
                const vn_attr_value& mv = ms->m_values[a].values[0];
                if (!tv.is_set || !mv.is_set)
                    return false;
                // Float fields compare as floats, so 0.0 and -0.0 count as equal.
                if (attrs[a].fields[0].kind == vn_attr_field::FLOAT
                        ? bits_to_float(tv.bits) != bits_to_float(mv.bits)
                        : tv.bits != mv.bits)
                    return false;
            }
        }
    }
    return true;
}

// Offers a marker segment of tile t (-1 for the main header) to each cluster in link order; the
// first head that claims it gets it read into the chosen object, created if needed. False when no
// cluster claims it, no instance is free or reading fails.
bool vnu_params::dispatch_marker_segment(uint16_t code, int32_t num_bytes, const uint8_t* bytes,
                                         int32_t t, int32_t tpart) {
    vn_param_database& db = root()->ensure_root();
    for (vn_param_cluster* cl : std::vector<vn_param_cluster*>(db.clusters)) {
        // A cluster with no more than t tiles cannot hold tile t; with t = -1 none is skipped.
        if (cl->num_tiles <= t)
            continue;
        vnu_params* hd = cl->head;
        int32_t c = -1;
        // claims_marker sets c, which for indexed classes is the instance index rather than a
        // component.
        if (!hd->claims_marker(code, num_bytes, bytes, c))
            continue;
        int32_t i = 0;
        if (hd->m_indexed) {
            i = c;
            c = -1;
        }
        vnu_params* obj = hd->get_object(t, c, i, false);
        if (!obj)
            vn_raise_error([&](vnu_message& e) {
                e << "Codestream contains a parameter marker segment with an invalid image "
                     "component or tile index: parameter type is \""
                  << hd->m_cluster_name << "\"; tile number is " << t
                  << (t < 0 ? " [i.e., global]" : " (starting from 0)") << "; component index is "
                  << c << (c >= 0 ? " (starting from 0)" : " [i.e., global]") << ".";
            });
        // Classes with several non-indexed instances fill instances in order: the first not yet
        // read takes the segment, then a fresh instance is requested for the next one.
        if (hd->m_several && !hd->m_indexed) {
            while (obj && obj->m_segment_read)
                obj = obj->m_next_inst.get();
            if (!obj)
                return false;
        }
        if (!obj->read_segment(code, num_bytes, bytes, tpart))
            return false;
        obj->m_segment_read = true;
        if (hd->m_several && !hd->m_indexed)
            obj->append_instance();
        return true;
    }
    return false;
}

// Does nothing here.
void vnu_params::finalize(bool) {}

// Finalises this object and, only when it is the first instance, the rest of its chain.
void vnu_params::finalize_instances(bool after_reading) {
    finalize(after_reading);
    if (m_first_inst == this)
        for (vnu_params* o = m_next_inst.get(); o; o = o->m_next_inst.get())
            o->finalize(after_reading);
}

// Finalises downward: this chain, then the component objects stored in the same row, then from the
// main-header level every tile object with its components, and from the root every other cluster's
// head. Component objects and unlinked objects stop after their own chain.
void vnu_params::finalize_all(bool after_reading) {
    finalize_instances(after_reading);
    if (m_comp_idx != -1 || !m_cluster)
        return;
    vn_param_cluster* cl = m_cluster;
    std::vector<vnu_params*> objs;
    // The objects are gathered before recursing, so the walk covers a fixed set.
    if (auto row = cl->rows.find(m_tile_idx); row != cl->rows.end())
        for (auto& kv : row->second.comps)
            objs.push_back(kv.second.get());
    for (vnu_params* o : objs)
        o->finalize_all(after_reading);
    if (m_tile_idx == -1) {
        objs.clear();
        for (auto& kv : cl->rows)
            if (kv.first >= 0 && kv.second.tile_obj)
                objs.push_back(kv.second.tile_obj.get());
        for (vnu_params* o : objs)
            o->finalize_all(after_reading);
    }
    if (this == cl->db->root)
        for (vn_param_cluster* c : std::vector<vn_param_cluster*>(cl->db->clusters))
            if (c != cl)
                c->head->finalize_all(after_reading);
}

// Finalises one level across all clusters: for t = -1 each head chain and the main header's
// component objects but no tiles; for a tile, each stored tile object with its components. Tiles
// without an object of their own are skipped.
void vnu_params::finalize_all(int32_t t, bool after_reading) {
    vn_param_database& db = root()->ensure_root();
    for (vn_param_cluster* cl : std::vector<vn_param_cluster*>(db.clusters)) {
        vnu_params* hd = cl->head;
        if (t == -1) {
            hd->finalize_instances(after_reading);
            std::vector<vnu_params*> objs;
            if (auto row = cl->rows.find(-1); row != cl->rows.end())
                for (auto& kv : row->second.comps)
                    objs.push_back(kv.second.get());
            for (vnu_params* o : objs)
                o->finalize_all(after_reading);
        } else if (t >= 0 && t < cl->num_tiles) {
            if (vnu_params* to = cl->specific(t, -1))
                to->finalize_all(after_reading);
        }
    }
}
