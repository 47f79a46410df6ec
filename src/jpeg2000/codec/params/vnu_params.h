// vnu_params.h - the typed parameter database of a JPEG 2000 code-stream.
//
// One class per kind of marker segment (siz_params, mct_params, ...) derives
// from vnu_params and declares its attributes by name with a field pattern.
// Objects of one class form a cluster: the main-header object (the cluster
// head) and, where the class allows it, objects specific to a tile, to a
// component, to both, and further instances of each. Reads fall back from a
// specific object to the more general ones. Objects are created lazily and
// kept in sparse per-cluster maps, attribute values are allocated on first
// write, and everything a database allocates counts against a memory budget
// whose excess is a codec error, so legal extreme geometries stay small and
// hostile headers cannot exhaust memory.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "jpeg2000/codec/codestream/vnu_messages.h"

// Attribute flags.
inline constexpr uint32_t VN_ATTR_SEVERAL_RECORDS = 1;    // more than one record
inline constexpr uint32_t VN_ATTR_EXTEND_LAST = 2;        // last record stands for later ones
inline constexpr uint32_t VN_ATTR_NOT_PER_COMPONENT = 4;  // only in component -1 objects

// One field of an attribute's record, parsed from its pattern.
struct vn_attr_field {
    enum kind_t : uint8_t { INT, BOOL, FLOAT, CUSTOM, ENUM, FLAGS };
    kind_t kind = INT;
    // NAME=value pairs of enumeration and flag fields, in pattern order.
    std::vector<std::pair<std::string, int32_t>> translators;
};

// One attribute as its class declares it; shared by every object of the class.
struct vn_attr_decl {
    const char* name = nullptr;
    const char* description = nullptr;
    const char* pattern = nullptr;
    uint32_t flags = 0;
    std::vector<vn_attr_field> fields;
};

// The declarations of a parameter class: its attributes in order and the
// clusters whose objects must exist wherever one of its objects does.
class vn_attr_schema {
public:
    // Throws std::invalid_argument carrying the pattern when it breaks the
    // pattern language (a programming error, not a code-stream fault).
    void declare_attribute(const char* name, const char* description, const char* pattern,
                           uint32_t flags);
    // Up to four names; returns the name's position, or -1 when full.
    int add_dependent_cluster(const char* cluster_name);

    // Index of the attribute, compared first by pointer then as text; -1 if none.
    int lookup(const char* name) const;
    const std::vector<vn_attr_decl>& attributes() const { return m_attrs; }
    const char* dependency(int n) const { return n >= 0 && n < 4 ? m_deps[n] : nullptr; }

private:
    std::vector<vn_attr_decl> m_attrs;
    const char* m_deps[5] = {};
};

// Parses "NAME=value" after an opening bracket or separator, up to the
// separator, ')' or ']'. Writes the name (at most 79 characters) and value;
// returns the position of the delimiter. Malformed text is a codec error.
const char* vn_parse_translator(char* name_buf, int buf_size, const char* text, char separator,
                                int32_t& value);

// Default limit on what one database may allocate.
inline constexpr int64_t VN_PARAMS_DEFAULT_BUDGET = int64_t(128) << 20;

struct vn_param_cluster;
struct vn_param_database;
struct vn_attr_values;

class vnu_params {
public:
    virtual ~vnu_params();
    vnu_params(const vnu_params&) = delete;
    vnu_params& operator=(const vnu_params&) = delete;

    // --- class operations ---------------------------------------------
    // A new, unlinked object of the same class; nullptr for a class with a
    // single object per database.
    virtual std::unique_ptr<vnu_params> make_instance() const = 0;
    // Whether the marker belongs to the class; sets idx to the component the
    // segment addresses (-1 for none) or, for indexed classes, the instance.
    virtual bool claims_marker(uint16_t code, int32_t num_bytes, const uint8_t* bytes,
                               int32_t& idx) const = 0;
    // Parses a segment body into this object; false when it is not taken.
    virtual bool read_segment(uint16_t code, int32_t num_bytes, const uint8_t* bytes,
                              int32_t tpart_idx) = 0;
    // Parses the text form of a "C" field; the base knows none.
    virtual bool parse_custom_field(const char* /*text*/, const char* /*attr_name*/,
                                    int /*field_idx*/, int32_t& /*value*/) {
        return false;
    }
    // Text form of a "C" field; the base writes nothing.
    virtual void textualize_custom_field(vnu_message& out, const char* attr_name, int field_idx,
                                         int32_t value);
    // Derives missing values and checks consistency; the base does nothing.
    virtual void finalize(bool after_reading);

    // --- database structure -------------------------------------------
    // Attaches obj to the database of `database` (its root or any object of
    // it), which owns obj afterwards. Returns obj.
    static vnu_params* link(std::unique_ptr<vnu_params> obj, vnu_params* database,
                            int32_t tile_idx, int32_t comp_idx, int32_t num_tiles,
                            int32_t num_comps);
    // Head of the named cluster (nullptr gives the root), or nullptr.
    vnu_params* find_cluster(const char* cluster_name) const;
    // The cluster head at that position (0 is the root), or nullptr.
    vnu_params* find_cluster(int32_t sequence_idx) const;
    // The object that answers for (tile, comp, inst) in this cluster,
    // created unless read_only; nullptr when out of range or impossible.
    vnu_params* get_object(int32_t tile_idx, int32_t comp_idx, int32_t inst_idx = 0,
                           bool read_only = false);
    // The existing object specific to exactly (tile, comp, inst), or nullptr.
    vnu_params* find_object(int32_t tile_idx, int32_t comp_idx, int32_t inst_idx = 0) const;
    // A new last instance of this object's instance list, or nullptr.
    vnu_params* append_instance();

    // --- values -------------------------------------------------------
    bool get(const char* name, int32_t record_idx, int32_t field_idx, int32_t& value,
             bool allow_inherit = true, bool allow_extend = true, bool allow_derived = true);
    bool get(const char* name, int32_t record_idx, int32_t field_idx, bool& value,
             bool allow_inherit = true, bool allow_extend = true, bool allow_derived = true);
    bool get(const char* name, int32_t record_idx, int32_t field_idx, float& value,
             bool allow_inherit = true, bool allow_extend = true, bool allow_derived = true);
    void set(const char* name, int32_t record_idx, int32_t field_idx, int32_t value);
    void set(const char* name, int32_t record_idx, int32_t field_idx, bool value);
    void set(const char* name, int32_t record_idx, int32_t field_idx, float value);
    void set_derived(const char* name);
    void delete_unparsed_attribute(const char* name);
    // Records this object holds itself for the attribute (0 when none).
    int32_t get_num_records(const char* name) const;

    // --- text forms ---------------------------------------------------
    void textualize_attributes(vnu_message& out, bool skip_derived = true) const;
    // Every object of this cluster specific to a tile of [first, last]
    // (from -1), and of every cluster when called on the root.
    void textualize_attributes(vnu_message& out, int32_t first_tile, int32_t last_tile,
                               bool skip_derived = true) const;

    // --- reading and finalising ---------------------------------------
    bool check_typical_tile(int32_t tile_idx, const char* excluded_clusters = nullptr) const;
    bool dispatch_marker_segment(uint16_t code, int32_t num_bytes, const uint8_t* bytes,
                                 int32_t tile_idx, int32_t tpart_idx);
    void finalize_all(bool after_reading);
    void finalize_all(int32_t tile_idx, bool after_reading);
    bool was_modified() const;

    // --- identity -----------------------------------------------------
    const char* get_cluster_name() const { return m_cluster_name; }
    int32_t get_tile_idx() const { return m_tile_idx; }
    int32_t get_comp_idx() const { return m_comp_idx; }
    int32_t get_instance_idx() const { return m_inst_idx; }
    int32_t get_num_tiles() const { return m_num_tiles; }
    int32_t get_num_comps() const { return m_num_comps; }
    vnu_params* get_next_instance() const { return m_next_inst.get(); }
    vnu_params* get_first_instance() const { return m_first_inst; }
    bool segment_was_read() const { return m_segment_read; }

    // Database memory: the limit (set on any object of it) and current use.
    void set_memory_budget(int64_t bytes);
    int64_t get_memory_used() const;
    // Objects in the whole database, cluster heads included.
    int64_t get_num_objects() const;

protected:
    vnu_params(const char* cluster_name, const vn_attr_schema& schema, bool tile_specific,
               bool comp_specific, bool several_instances, bool indexed_instances);

    const vn_attr_schema& schema() const { return *m_schema; }

private:
    friend struct vn_param_cluster;
    friend struct vn_param_database;

    vn_param_database* database() const;
    vn_param_database& ensure_root();
    vnu_params* root() const;
    vnu_params* head() const;
    int attr_index_or_error(const char* name, const char* what) const;
    bool get_value(const char* name, int32_t record_idx, int32_t field_idx, char form,
                   int32_t& bits, bool allow_inherit, bool allow_extend, bool allow_derived);
    void set_value(const char* name, int32_t record_idx, int32_t field_idx, char form,
                   int32_t bits);
    vn_attr_values& values_for(int attr_idx);
    void grow_records(int attr_idx, int32_t n);
    void mark_changed();
    void clear_values(int attr_idx);
    void finalize_instances(bool after_reading);
    void textualize_chain(vnu_message& out, bool skip_derived) const;
    void textualize_cluster(vnu_message& out, int32_t comp_idx, int32_t first_tile,
                            int32_t last_tile, bool skip_derived) const;
    void charge(int64_t bytes) const;

    const char* m_cluster_name;
    const vn_attr_schema* m_schema;
    int32_t m_tile_idx = -1;
    int32_t m_comp_idx = -1;
    int32_t m_inst_idx = 0;
    int32_t m_num_tiles = 0;
    int32_t m_num_comps = 0;
    bool m_segment_read = false;
    bool m_tile_specific;
    bool m_comp_specific;
    bool m_several;
    bool m_indexed;
    bool m_changed = false;
    vn_param_cluster* m_cluster = nullptr;  // null until linked or used as a root
    vnu_params* m_first_inst = this;
    std::unique_ptr<vnu_params> m_next_inst;
    std::unique_ptr<vn_attr_values[]> m_values;          // allocated on first write
    std::unique_ptr<vn_param_cluster> m_owned_cluster;   // cluster heads
    std::unique_ptr<vn_param_database> m_owned_database; // the root
};
