// The parameter database: declarations and field patterns, fall-back reads,
// records, text forms, marker dispatch to clusters and instances, typical
// tiles, finalisation order, sparse storage and the memory budget.
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "jpeg2000/codec/params/mct_params.h"
#include "jpeg2000/codec/params/siz_params.h"
#include "jpeg2000/codec/params/vnu_param_clusters.h"
#include "jpeg2000/codec/params/vnu_params.h"
#include "support/jpeg2000/vnu_test_header.h"
#include "support/jpeg2000/vnu_test_text.h"

namespace {

const std::string kE = "Vantle Core Error:\n";

// When set, test_params::finalize appends one entry per object it visits; it stays null otherwise
// so other tests record nothing.
std::vector<std::string>* g_finalized = nullptr;

// Declares one attribute for each pattern kind: integer, boolean, float, custom, enumeration,
// flags and a three-field record; the flags allow several records, extension of the last record,
// or only non-component objects. A non-null dependency names a cluster added as a dependent
// cluster.
vn_attr_schema make_schema(const char* dependency) {
    vn_attr_schema s;
    s.declare_attribute("Tint", "integers", "I", VN_ATTR_SEVERAL_RECORDS | VN_ATTR_EXTEND_LAST);
    s.declare_attribute("Tbool", "a boolean", "B", 0);
    s.declare_attribute("Tfloat", "floats", "F", VN_ATTR_SEVERAL_RECORDS);
    s.declare_attribute("Tcustom", "custom text", "C", 0);
    s.declare_attribute("Tenum", "enumeration", "(ONE=1,TWO=2,FIVE=5)", 0);
    s.declare_attribute("Tflags", "flags", "[A=1|B=2]", 0);
    s.declare_attribute("Tmixed", "several fields", "(X=0,Y=9)IF", VN_ATTR_SEVERAL_RECORDS);
    s.declare_attribute("Tglobal", "not per component", "I", VN_ATTR_NOT_PER_COMPONENT);
    if (dependency)
        s.add_dependent_cluster(dependency);
    return s;
}

const vn_attr_schema& plain_schema() {
    // Static, so the test_kind entries below can keep a pointer to it for the whole run.
    static const vn_attr_schema s = make_schema(nullptr);
    return s;
}

// tiles and comps give tile and component diversity, several allows more than one instance, and
// indexed takes the instance number from the segment instead of arrival order.
struct test_kind {
    const char* name;
    bool tiles, comps, several, indexed;
    uint16_t marker;
    const vn_attr_schema* schema;
};

// A test-only class with one attribute of each pattern kind. Its marker's
// body byte 0 names the component (0xFF for none) or the instance, byte 1
// is stored in "Tint"; a byte 1 of 0xEE is refused by read_segment.
class test_params : public vnu_params {
public:
    explicit test_params(const test_kind& k)
        : vnu_params(k.name, *k.schema, k.tiles, k.comps, k.several, k.indexed), m_kind(k) {}
    // Returns a fresh object of the same kind, carrying over the cluster name, schema and marker.
    std::unique_ptr<vnu_params> make_instance() const override {
        return std::make_unique<test_params>(m_kind);
    }
    bool claims_marker(uint16_t code, int32_t n, const uint8_t* b, int32_t& idx) const override {
        // At least two bytes are needed because read_segment reads byte 1.
        if (code != m_kind.marker || n < 2)
            return false;
        // For indexed kinds byte 0 is the instance number; otherwise 0xFF means no component (-1)
        // and any other value is the component.
        idx = m_kind.indexed ? b[0] : (b[0] == 0xFF ? -1 : b[0]);
        return true;
    }
    bool read_segment(uint16_t, int32_t, const uint8_t* b, int32_t) override {
        if (b[1] == 0xEE)
            return false;
        set("Tint", 0, 0, int32_t(b[1]));
        return true;
    }
    // Custom fields print as their integer in angle brackets, so 42 becomes "<42>".
    void textualize_custom_field(vnu_message& out, const char*, int, int32_t v) override {
        out << "<" << v << ">";
    }
    // Each visit is recorded as "cluster:tile,comp,instance" so the tests can check the order.
    void finalize(bool) override {
        if (g_finalized)
            g_finalized->push_back(std::string(get_cluster_name()) + ":" +
                                   std::to_string(get_tile_idx()) + "," +
                                   std::to_string(get_comp_idx()) + "," +
                                   std::to_string(get_instance_idx()));
    }

private:
    test_kind m_kind;
};

// TS has the same shape as TST; its name differs only so that cluster-name matching can be tested.
// Each kind has its own marker code.
const test_kind kTst{"TST", true, true, false, false, 0xFFA0, &plain_schema()};
const test_kind kPoc{"TPO", true, false, true, false, 0xFFA1, &plain_schema()};
const test_kind kIdx{"TIX", true, false, true, true, 0xFFA2, &plain_schema()};
const test_kind kTs{"TS", true, true, false, false, 0xFFA3, &plain_schema()};
const test_kind kMain{"TMH", false, false, false, false, 0xFFA4, &plain_schema()};

// A database: a SIZ root and test clusters linked with the given counts.
struct db_fixture {
    std::unique_ptr<siz_params> root = std::make_unique<siz_params>();
    db_fixture() {
        // A 64x64 one-component image, so that the root finalises.
        std::vector<uint8_t> siz = {0, 0, 0, 0, 0, 64, 0, 0, 0, 64, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                    0, 0, 64, 0, 0, 0, 64, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 7, 1, 1};
        // The root is only given its segment here; tests that need linking or finalisation do it
        // themselves.
        root->dispatch_marker_segment(VN_MARKER_SIZ, int32_t(siz.size()), siz.data(), -1, 0);
    }
    // Links a new head (tile -1, component -1) into the root; counts for dimensions the kind lacks
    // are passed as 0, because link refuses tile or component counts for a class without that
    // diversity.
    vnu_params* link(const test_kind& k, int32_t tiles, int32_t comps) {
        return vnu_params::link(std::make_unique<test_params>(k), root.get(), -1, -1,
                                k.tiles ? tiles : 0, k.comps ? comps : 0);
    }
    bool dispatch(uint16_t code, std::vector<uint8_t> body, int32_t tile, int32_t tpart = 0) {
        return root->dispatch_marker_segment(code, int32_t(body.size()), body.data(), tile, tpart);
    }
};

std::string text_of(const vnu_params* p) {
    vnu_text_sink s;
    p->textualize_attributes(s, false);
    return s.text;
}

// Without its own value a tile-component object reads its tile, then the main-header component,
// then the head.
TEST(VnuParams, ReadsFallBackFromTileComponentToTileToComponentToGlobal) {
    db_fixture db;
    vnu_params* head = db.link(kTst, 4, 3);
    head->set("Tint", 0, 0, int32_t(1));
    vnu_params* tc = head->get_object(2, 1);
    int32_t v = 0;
    ASSERT_TRUE(tc->get("Tint", 0, 0, v));
    EXPECT_EQ(v, 1);
    // Component 1 in the main header now has a value, and tile 2, component 1 takes it ahead of
    // the head.
    head->get_object(-1, 1)->set("Tint", 0, 0, int32_t(2));
    ASSERT_TRUE(tc->get("Tint", 0, 0, v));
    EXPECT_EQ(v, 2);
    // A tile value outranks the main-header component value.
    head->get_object(2, -1)->set("Tint", 0, 0, int32_t(3));
    ASSERT_TRUE(tc->get("Tint", 0, 0, v));
    EXPECT_EQ(v, 3);
    // A tile made after a main-header component object still answers with
    // the tile's value on that component.
    head->get_object(-1, 2)->set("Tint", 0, 0, int32_t(4));
    head->get_object(3, -1)->set("Tint", 0, 0, int32_t(5));
    vnu_params* t3c2 = head->get_object(3, 2, 0, true);
    ASSERT_NE(t3c2, nullptr);
    EXPECT_EQ(t3c2->get_tile_idx(), 3);
    EXPECT_EQ(t3c2->get_comp_idx(), 2);
    ASSERT_TRUE(t3c2->get("Tint", 0, 0, v));
    EXPECT_EQ(v, 5);
    // Tile 0 has no value of its own, so tile 0, component 2 reads main-header component 2, which
    // is 4.
    ASSERT_TRUE(head->get_object(0, 2, 0, true)->get("Tint", 0, 0, v));
    EXPECT_EQ(v, 4);
    // Without inheritance an object answers only for itself.
    EXPECT_FALSE(head->get_object(0, 0)->get("Tint", 0, 0, v, false));
}

// An object with a record of its own never falls back for other record numbers; a missing record
// comes only from extending its last one.
TEST(VnuParams, RecordsStopFallBackAndExtendOnlyWhenAllowed) {
    db_fixture db;
    vnu_params* head = db.link(kTst, 2, 2);
    head->set("Tint", 0, 0, int32_t(10));
    head->set("Tint", 1, 0, int32_t(11));
    head->set("Tfloat", 0, 0, 0.5f);
    vnu_params* t = head->get_object(0, -1);
    t->set("Tint", 0, 0, int32_t(20));
    t->set("Tfloat", 0, 0, 1.5f);
    int32_t v = 0;
    float f = 0;
    // The tile has only record 0 and Tint has the extension flag, so record 1 repeats 20 rather
    // than taking the head's 11.
    EXPECT_TRUE(t->get("Tint", 1, 0, v));  // extends its own last record
    EXPECT_EQ(v, 20);
    // The sixth argument turns off extension, so the missing record is not found.
    EXPECT_FALSE(t->get("Tint", 1, 0, v, true, false));
    EXPECT_FALSE(t->get("Tfloat", 1, 0, f));  // no extension flag
    // A derived value is skipped when derived values are not wanted.
    t->set_derived("Tint");
    // The seventh argument passes over derived values, so the tile's Tint is skipped and record 1
    // comes from the head.
    ASSERT_TRUE(t->get("Tint", 1, 0, v, true, true, false));
    EXPECT_EQ(v, 11);
    ASSERT_TRUE(t->get("Tint", 0, 0, v));
    EXPECT_EQ(v, 20);
    // Growing: record 5 of a one-record attribute leaves 1 to 4 unset.
    head->set("Tfloat", 5, 0, 2.0f);
    EXPECT_EQ(head->get_num_records("Tfloat"), 6);
    EXPECT_FALSE(head->get("Tfloat", 2, 0, f));
    ASSERT_TRUE(head->get("Tfloat", 5, 0, f));
    EXPECT_EQ(f, 2.0f);
    bool b = false;
    head->set("Tbool", 0, 0, true);
    ASSERT_TRUE(t->get("Tbool", 0, 0, b));
    EXPECT_TRUE(b);
    EXPECT_TRUE(db.root->was_modified());
}

// Flags A=1 and B=2 accept any combination, 0 to 3.
TEST(VnuParams, FieldKindsAcceptOnlyTheirValuesAndPrintTheirTextForms) {
    db_fixture db;
    vnu_params* head = db.link(kIdx, 2, 0);
    for (int32_t v : {0, 1, 2, 3}) {
        head->set("Tflags", 0, 0, v);
        int32_t got = -1;
        ASSERT_TRUE(head->get("Tflags", 0, 0, got));
        EXPECT_EQ(got, v);
    }
    head->set("Tint", 0, 0, int32_t(-7));
    head->set("Tint", 1, 0, int32_t(255));
    head->set("Tbool", 0, 0, true);
    head->set("Tfloat", 0, 0, 0.25f);
    head->set("Tcustom", 0, 0, int32_t(42));
    head->set("Tenum", 0, 0, int32_t(5));
    head->set("Tmixed", 0, 0, int32_t(9));
    head->set("Tmixed", 0, 1, int32_t(3));
    head->set("Tmixed", 0, 2, 1.0f);
    head->set("Tmixed", 1, 0, int32_t(0));
    head->set("Tmixed", 1, 1, int32_t(-1));
    head->set("Tmixed", 1, 2, -2.0f);
    head->set("Tglobal", 0, 0, int32_t(1));
    // Attributes print in declaration order, records separated by commas, multi-field records in
    // braces, floats with six decimals, booleans as yes or no, enumerations and flags by name and
    // custom fields through textualize_custom_field.
    EXPECT_EQ(text_of(head),
              "Tint:I0=-7,255\nTbool:I0=yes\nTfloat:I0=0.250000\nTcustom:I0=<42>\n"
              "Tenum:I0=FIVE\nTflags:I0=A,B\nTmixed:I0={Y,3,1.000000},{X,-1,-2.000000}\n"
              "Tglobal:I0=1\n");
    head->set("Tflags", 0, 0, int32_t(0));
    head->set("Tbool", 0, 0, false);
    vnu_text_sink hex;
    hex.hex_mode = true;
    // Tile 1, instance 7 of the indexed cluster; its lines carry the label T1I7.
    vnu_params* t1 = head->get_object(1, -1, 7);
    t1->set("Tint", 0, 0, int32_t(255));
    t1->set("Tflags", 0, 0, int32_t(0));
    t1->set("Tbool", 0, 0, false);
    t1->textualize_attributes(hex, false);
    // In hex mode 255 prints as ff and empty flags as 0; only the attributes set on this object
    // appear, in declaration order rather than the order they were set.
    EXPECT_EQ(hex.text, "Tint:T1I7=ff\nTbool:T1I7=no\nTflags:T1I7=0\n");
}

TEST(VnuParams, MisuseAndMalformedPatternsEndInTheirErrors) {
    db_fixture db;
    vnu_params* head = db.link(kTst, 2, 2);
    vnu_params* comp = head->get_object(-1, 0);
    // Builds a deferred set on the head so that each case runs only inside vnu_error_text.
    auto set_int = [&](const char* n, int32_t r, int32_t f, int32_t v) {
        return [=] { head->set(n, r, f, v); };
    };
    struct error_case {
        const char* name;
        std::function<void()> op;
        std::string text;
    };
    // Receive the results of the gets that are expected to fail.
    int32_t iv;
    bool bv;
    float fv;
    const error_case cases[] = {
        {"get unknown name", [&] { head->get("Tnone", 0, 0, iv); },
         "Attempt to access a code-stream attribute using the invalid name, \"Tnone\"!"},
        {"get field index", [&] { head->get("Tint", 0, 1, iv); },
         "Attempt to access a code-stream attribute, with an invalid field index!\nThe attribute "
         "name is \"Tint\".\nThe field index is 1."},
        {"integer get of a float", [&] { head->get("Tfloat", 0, 0, iv); },
         "Attempting to access a floating point code-stream attribute field with the integer "
         "access method!\nThe attribute name is \"Tfloat\"."},
        {"boolean get of an integer", [&] { head->get("Tint", 0, 0, bv); },
         "Attempting to access a non-boolean code-stream attribute field with the boolean access "
         "method!\nThe attribute name is \"Tint\"."},
        {"float get of an integer", [&] { head->get("Tint", 0, 0, fv); },
         "Attempting to access an integer code-stream parameter attribute field with the floating "
         "point access method!\nThe attribute name is \"Tint\"."},
        {"set unknown name", set_int("Tnone", 0, 0, 1),
         "Attempt to set a code-stream attribute using the invalid name, \"Tnone\"!"},
        {"not per component", [&] { comp->set("Tglobal", 0, 0, int32_t(1)); },
         "Attempt to set a non-tile-specific code-stream attribute in a specific component!\nThe "
         "attribute name is \"Tglobal\"."},
        {"set field index", set_int("Tmixed", 0, 3, 0),
         "Attempt to set a code-stream attribute, with an invalid field index!\nThe attribute "
         "name is \"Tmixed\".\nThe field index is 3."},
        {"integer set of a float", set_int("Tfloat", 0, 0, 1),
         "Attempting to set a floating point code-stream parameter attribute field with the "
         "integer access method!\nThe attribute name is \"Tfloat\"."},
        {"boolean field given 2", set_int("Tbool", 0, 0, 2),
         "Attempting to set a boolean code-stream parameter attribute field with an integer not "
         "equal to 0 or 1!\nThe attribute name is \"Tbool\"."},
        {"enumeration", set_int("Tenum", 0, 0, 3),
         "Attempting to set a code-stream attribute field using an integer value which does not "
         "match any of the defined translation values for the field!\nThe attribute name is "
         "\"Tenum\"."},
        {"flags", set_int("Tflags", 0, 0, 4),
         "Attempting to set a code-stream attribute field using an integer value which is "
         "incompatible with the flags defined for the field!\nThe attribute name is \"Tflags\"."},
        {"boolean set of an integer", [&] { head->set("Tint", 0, 0, true); },
         "Attempting to set a non-boolean code-stream parameter attribute field with the boolean "
         "access method!\nThe attribute name is \"Tint\"."},
        {"float set of an integer", [&] { head->set("Tint", 0, 0, 1.0f); },
         "Attempting to set an integer code-stream parameter attribute field with the floating "
         "point access method!\nThe attribute name is \"Tint\"."},
        {"second record of a single attribute", set_int("Tenum", 1, 0, 1),
         "Attempting to write multiple records to a code-stream attribute, \"Tenum, which can "
         "accept only single attributes!"},
        {"set_derived", [&] { head->set_derived("Tnone"); },
         "Invalid attribute name, \"Tnone\", supplied to the `vnu_params::set_derived' function."},
        {"delete", [&] { head->delete_unparsed_attribute("Tnone"); },
         "Attempting to delete a non-existent attribute with "
         "\"vnu_params::delete_unparsed_attribute\"."},
        {"partial record", [&] {
             // Sets only field 0 of Tmixed's record 0, leaving fields 1 and 2 unset, so printing
             // fails at field 1.
             head->set("Tmixed", 0, 0, int32_t(0));
             vnu_text_sink s;
             head->textualize_attributes(s);
         },
         "Attempting to textualize a code-stream parameter attribute, which has only partially "
         "been set!\nError occurred in attribute \"Tmixed\" in field 1 of record 0."},
        {"link without tile diversity",
         [&] { vnu_params::link(std::make_unique<test_params>(kMain), db.root.get(), -1, -1, 3, 0); },
         "Illegal tile or component indices supplied to `vnu_params::link'.  Probably attempting "
         "to specialize a parameter object to a specific tile or component, where the parameter "
         "class in questions does not support tile or component diversity."},
        {"link with other counts",
         [&] { vnu_params::link(std::make_unique<test_params>(kTst), db.root.get(), 1, -1, 3, 2); },
         "Call to `vnu_params::link' specifies a different number of tiles or components to the "
         "number with which the first parameter object of the same class was linked."},
        {"link a second head",
         [&] { vnu_params::link(std::make_unique<test_params>(kTst), db.root.get(), -1, -1, 2, 2); },
         "Call to `vnu_params::link' specifies the same cluster name, tile and component indices "
         "as an existing linked object, which does not support multiple instances."},
        {"typical tile out of range", [&] { db.root->check_typical_tile(2); },
         "Invalid `tile_idx' supplied to `vnu_params::check_typical_tile'."},
        {"segment for a component out of range", [&] { db.dispatch(0xFFA0, {5, 1}, 1); },
         "Codestream contains a parameter marker segment with an invalid image component or tile "
         "index: parameter type is \"TST\"; tile number is 1 (starting from 0); component index "
         "is 5 (starting from 0)."},
        {"translator without '='", [] {
             char buf[80];
             int32_t v;
             // vn_parse_translator reads NAME=integer into buf and value, stopping at the given
             // delimiter.
             vn_parse_translator(buf, 80, "ABC,D=1)", ',', v);
         },
         "String translators in code-stream attribute specifications must contain an '=' sign! "
         "Problem encountered at: \"ABC\"."},
        {"translator name too long", [] {
             char buf[80];
             int32_t v;
             // 80 characters plus the terminating NUL do not fit the 80-byte buffer.
             vn_parse_translator(buf, 80, (std::string(80, 'N') + "=1)").c_str(), ',', v);
         },
         "String translators in code-stream attribute specifications may not exceed 79 characters "
         "in length! Problem encountered at: \"" + std::string(80, 'N') + "=1\"."},
        {"translator value", [] {
             char buf[80];
             int32_t v;
             vn_parse_translator(buf, 80, "A=1x,B=2)", ',', v);
         },
         "String translators in code-stream attribute specifications must be identified with "
         "integers and correctly delimited! Problem encountered at: \"1x\"."},
    };
    // Each case has to throw exactly its message after the kE prefix.
    for (const auto& c : cases)
        EXPECT_EQ(vnu_error_text(c.op), kE + c.text) << c.name;

    // A 79-character name is the longest allowed.
    char buf[80];
    int32_t v = 0;
    const std::string name79(79, 'M');
    const std::string text79 = name79 + "=-12]";
    // 79 characters plus NUL exactly fill the buffer; the returned pointer stops at the closing
    // ']', and the negative value is accepted.
    const char* end = vn_parse_translator(buf, 80, text79.c_str(), '|', v);
    EXPECT_EQ(*end, ']');
    EXPECT_EQ(std::string(buf), name79);
    EXPECT_EQ(v, -12);
}

TEST(VnuParams, BrokenPatternsAreProgrammingErrors) {
    // Unknown trailing letters, an unclosed enumeration or flag list, an empty pattern and a stray
    // ')' are each refused.
    for (const char* pattern : {"IX", "(A=1", "[A=1|B=2", "", "I)"}) {
        vn_attr_schema s;
        try {
            s.declare_attribute("Tx", "", pattern, 0);
            ADD_FAILURE() << pattern;
        } catch (const std::invalid_argument& e) {
            // The exception text is the pattern itself.
            EXPECT_EQ(std::string(e.what()), pattern);
        }
    }
}

TEST(VnuParams, DispatchFindsTheClusterObjectAndInstance) {
    db_fixture db;
    vnu_params* tst = db.link(kTst, 3, 2);
    vnu_params* poc = db.link(kPoc, 3, 0);
    vnu_params* idx = db.link(kIdx, 3, 0);
    int32_t v = 0;
    // SIZ in a tile-part header: its cluster has no tiles.
    const std::vector<uint8_t> siz(38, 0);
    // SIZ addressed to tile 0 is refused because the SIZ cluster has no tiles.
    EXPECT_FALSE(db.dispatch(VN_MARKER_SIZ, siz, 0));
    EXPECT_FALSE(db.dispatch(0xFFEE, {0, 0}, -1));  // nobody claims it
    // Main-header and tile-component objects.
    EXPECT_TRUE(db.dispatch(0xFFA0, {1, 7}, -1));
    EXPECT_TRUE(db.dispatch(0xFFA0, {0xFF, 8}, 2));
    // Tile 1, component 1 falls back to the main-header component 1 value, 7; tile 2, component 1
    // takes the tile's 8.
    ASSERT_TRUE(tst->get_object(1, 1, 0, true)->get("Tint", 0, 0, v));
    EXPECT_EQ(v, 7);
    ASSERT_TRUE(tst->get_object(2, 1, 0, true)->get("Tint", 0, 0, v));
    EXPECT_EQ(v, 8);
    EXPECT_TRUE(tst->find_object(-1, 1)->segment_was_read());
    // A refused read stops the dispatch with false.
    EXPECT_FALSE(db.dispatch(0xFFA0, {0xFF, 0xEE}, 1));
    // Several plain instances: one segment per instance in a tile, only one
    // in the main header.
    EXPECT_TRUE(db.dispatch(0xFFA1, {0xFF, 1}, 1));
    EXPECT_TRUE(db.dispatch(0xFFA1, {0xFF, 2}, 1));
    vnu_params* p0 = poc->find_object(1, -1, 0);
    ASSERT_NE(p0, nullptr);
    vnu_params* p1 = p0->get_next_instance();
    ASSERT_NE(p1, nullptr);
    // Read without inheritance, so the 2 is instance 1's own value.
    ASSERT_TRUE(p1->get("Tint", 0, 0, v, false));
    EXPECT_EQ(v, 2);
    EXPECT_EQ(p1->get_instance_idx(), 1);
    EXPECT_TRUE(db.dispatch(0xFFA1, {0xFF, 3}, -1));
    // The main header accepts one instance; a second segment there is refused.
    EXPECT_FALSE(db.dispatch(0xFFA1, {0xFF, 4}, -1));
    // Indexed instances keep ascending order whatever the arrival order.
    EXPECT_TRUE(db.dispatch(0xFFA2, {3, 30}, -1));
    EXPECT_TRUE(db.dispatch(0xFFA2, {1, 10}, -1));
    std::vector<int32_t> order;
    for (vnu_params* o = idx; o; o = o->get_next_instance())
        order.push_back(o->get_instance_idx());
    // The head counts as instance 0, so segments for instances 3 and 1 give the list 0, 1, 3.
    EXPECT_EQ(order, (std::vector<int32_t>{0, 1, 3}));
    // A tile inherits an index it does not define.
    EXPECT_TRUE(db.dispatch(0xFFA2, {1, 11}, 2));
    ASSERT_TRUE(idx->get_object(2, -1, 1, true)->get("Tint", 0, 0, v));
    EXPECT_EQ(v, 11);
    // Tile 2 has no instance 3, so the main-header instance is returned, as its tile index of -1
    // shows.
    vnu_params* inherited = idx->get_object(2, -1, 3, true);
    ASSERT_NE(inherited, nullptr);
    EXPECT_EQ(inherited->get_tile_idx(), -1);
    EXPECT_EQ(idx->get_object(2, -1, 4, true), nullptr);
    // Tile 3 is past the three tiles linked.
    EXPECT_EQ(idx->get_object(3, -1, 0, true), nullptr);  // out of range
    EXPECT_EQ(poc->get_object(-1, -1, 5), nullptr);      // plain instance beyond the list
    EXPECT_EQ(db.root->find_cluster("TIX"), idx);
    EXPECT_EQ(db.root->find_cluster(nullptr), db.root.get());
    // Clusters are numbered in linking order: root 0, TST 1, TPO 2, TIX 3, so number 4 does not
    // exist.
    EXPECT_EQ(db.root->find_cluster(2), poc);
    EXPECT_EQ(db.root->find_cluster(4), nullptr);
}

// The optional text lists, separated by ':', clusters whose differences from the main header are
// ignored; a tile is typical when no other cluster has values of its own that differ.
TEST(VnuParams, TypicalTileComparesOwnValuesWithTheMainHeader) {
    db_fixture db;
    vnu_params* tst = db.link(kTst, 4, 2);
    vnu_params* ts = db.link(kTs, 4, 2);
    tst->set("Tint", 0, 0, int32_t(1));
    ts->set("Tint", 0, 0, int32_t(1));
    tst->get_object(0, -1)->set("Tint", 0, 0, int32_t(1));  // same value: typical
    tst->get_object(1, 1)->set("Tint", 0, 0, int32_t(2));
    ts->get_object(2, 0)->set("Tfloat", 0, 0, 1.0f);
    ts->get_object(3, -1)->set("Tint", 0, 0, int32_t(1));
    // Same values as the head but two records instead of one, which already differs.
    ts->get_object(3, -1)->set("Tint", 1, 0, int32_t(1));  // two records
    EXPECT_TRUE(db.root->check_typical_tile(0));
    EXPECT_FALSE(db.root->check_typical_tile(1));
    // Tile 1 differs only in TST, so ignoring TST makes it typical.
    EXPECT_TRUE(db.root->check_typical_tile(1, "TST"));
    // Tile 2 differs in TS through its Tfloat, which the head never set.
    EXPECT_FALSE(db.root->check_typical_tile(2, "TST"));
    EXPECT_TRUE(db.root->check_typical_tile(2, "TST:TS"));
    // "TS" names only its own cluster, not "TST".
    EXPECT_FALSE(db.root->check_typical_tile(1, "TS"));
    // Tile 3 still differs in TS through its extra record.
    EXPECT_FALSE(db.root->check_typical_tile(3, "TST"));
}

TEST(VnuParams, FinalizeVisitsObjectsInClusterOrder) {
    db_fixture db;
    vnu_params* tst = db.link(kTst, 3, 2);
    vnu_params* idx = db.link(kIdx, 3, 0);
    tst->get_object(-1, 1);
    tst->get_object(2, -1);
    idx->get_object(-1, -1, 4);
    idx->get_object(1, -1, 2);
    std::vector<std::string> seen;
    g_finalized = &seen;
    // Objects are visited cluster by cluster, and within a cluster main-header objects come before
    // tile objects, with components and instances after the object they belong to. Tile 2 also has
    // a component 1 object because main-header component 1 exists, and tile 1 has instance 0 next
    // to instance 2.
    db.root->finalize_all(true);
    EXPECT_EQ(seen, (std::vector<std::string>{"TST:-1,-1,0", "TST:-1,1,0", "TST:2,-1,0",
                                              "TST:2,1,0", "TIX:-1,-1,0",
                                              "TIX:-1,-1,4", "TIX:1,-1,0", "TIX:1,-1,2"}));
    seen.clear();
    // -1 limits the pass to main-header objects.
    db.root->finalize_all(-1, true);
    EXPECT_EQ(seen, (std::vector<std::string>{"TST:-1,-1,0", "TST:-1,1,0", "TIX:-1,-1,0",
                                              "TIX:-1,-1,4"}));
    seen.clear();
    // A tile number limits the pass to that tile's objects.
    db.root->finalize_all(2, true);
    EXPECT_EQ(seen, (std::vector<std::string>{"TST:2,-1,0", "TST:2,1,0"}));
    g_finalized = nullptr;

    vnu_text_sink all;
    tst->get_object(2, 1)->set("Tint", 0, 0, int32_t(6));
    idx->get_object(1, -1, 2)->set("Tint", 0, 0, int32_t(5));
    // With these arguments the text starts with the root's attributes and ends with the tile
    // objects' values.
    db.root->textualize_attributes(all, -1, 99);
    EXPECT_EQ(all.text.rfind("Sprofile=PROFILE2\n", 0), 0u) << all.text;
    const std::string tail = "Tint:T2C1=6\nTint:T1I2=5\n";
    EXPECT_EQ(all.text.substr(all.text.size() - tail.size()), tail);
}

// Deleting at an object removes the attribute from that object and from the objects under it, so
// reads fall back past them.
TEST(VnuParams, DeleteClearsTheAttributeBelowTheObject) {
    db_fixture db;
    vnu_params* tst = db.link(kTst, 2, 2);
    tst->set("Tint", 0, 0, int32_t(1));
    tst->get_object(1, -1)->set("Tint", 0, 0, int32_t(2));
    tst->get_object(1, 0)->set("Tint", 0, 0, int32_t(3));
    // Clears both tile 1 and its component 0 object, so the read falls through to the head's 1.
    tst->get_object(1, -1)->delete_unparsed_attribute("Tint");
    int32_t v = 0;
    ASSERT_TRUE(tst->get_object(1, 0, 0, true)->get("Tint", 0, 0, v));
    EXPECT_EQ(v, 1);
    tst->delete_unparsed_attribute("Tint");
    EXPECT_FALSE(tst->get_object(1, 0, 0, true)->get("Tint", 0, 0, v));
}

// Every tile and component count up to the legal maximum.
std::vector<uint8_t> huge_siz() {
    std::vector<uint8_t> b = {0x00, 0x00};
    auto put32 = [&](uint32_t v) {
        for (int s = 24; s >= 0; s -= 8)
            b.push_back(uint8_t(v >> s));
    };
    put32(257);  // Xsiz
    put32(255);  // Ysiz
    put32(0);
    put32(0);
    put32(1);  // 1x1 tiles: 65535 of them
    put32(1);
    put32(0);
    put32(0);
    b.push_back(0x40);
    // Count bytes 0x40 0x00 give 16384.
    b.push_back(0x00);  // 16384 components
    for (int c = 0; c < 16384; ++c) {
        b.push_back(7);
        b.push_back(1);
        b.push_back(1);
    }
    return b;
}

TEST(VnuParams, LargestLegalGeometryLinksEveryClassInAFewMebibytes) {
    auto root = std::make_unique<siz_params>();
    const auto body = huge_siz();
    ASSERT_TRUE(root->dispatch_marker_segment(VN_MARKER_SIZ, int32_t(body.size()), body.data(), -1, 0));
    root->finalize(true);
    const vnu_tile_grid g = vnu_link_parameter_clusters(root.get());
    EXPECT_EQ(g.num_tiles, 65535);
    EXPECT_EQ(g.num_components, 16384);
    vnu_params::link(std::make_unique<test_params>(kTst), root.get(), -1, -1, g.num_tiles,
                     g.num_components);
    root->finalize_all(-1, true);
    // A last-tile MCO segment and a last-tile-component value.
    const uint8_t mco[] = {1, 5};
    // An MCO segment addressed to the last tile, 65534.
    ASSERT_TRUE(root->dispatch_marker_segment(VN_MARKER_MCO, 2, mco, 65534, 0));
    root->find_cluster("TST")->get_object(65534, 16383)->set("Tint", 0, 0, int32_t(9));
    root->finalize_all(65534, true);
    // Tile 100 has no values of its own, while the last tile has both an MCO segment and a TST
    // value.
    EXPECT_TRUE(root->check_typical_tile(100));
    EXPECT_FALSE(root->check_typical_tile(65534));
    // Objects exist only where values were set, so 65535 tiles by 16384 components stay under 4
    // MiB and fewer than 20 objects.
    EXPECT_LT(root->get_memory_used(), 4 << 20);
    EXPECT_LT(root->get_num_objects(), 20);
    int32_t v = 0;
    ASSERT_TRUE(root->find_cluster("MCO")->get_object(65534, -1, 0, true)->get("Mstages", 0, 0, v));
    EXPECT_EQ(v, 5);
    ASSERT_TRUE(root->get("Sprecision", 16383, 0, v));
    // The last of the 16384 records, precision byte 7, gives 8.
    EXPECT_EQ(v, 8);
}

TEST(VnuParams, SegmentsThatWouldCreateABillionObjectsHitTheBudget) {
    // Every main-header component has its own object, so every tile that
    // gets an object needs 16384 tile-component objects; a tile-only
    // segment of a cluster that the component class depends on does too.
    const test_kind dep{"TST", true, true, false, false, 0xFFA0, nullptr};
    // Static so the schema outlives the test_kind that points to it; TST gets TIX as a dependent
    // cluster.
    static const vn_attr_schema with_dep = make_schema("TIX");
    test_kind k = dep;
    k.schema = &with_dep;
    for (bool through_dependency : {false, true}) {
        db_fixture db;
        // 32 << 20 bytes is the 32 MiB the expected message names.
        db.root->set_memory_budget(int64_t(32) << 20);
        vnu_params::link(std::make_unique<test_params>(k), db.root.get(), -1, -1, 65535, 16384);
        db.link(kIdx, 65535, 0);
        // Giving all 16384 main-header components objects means every tile touched afterwards
        // needs 16384 tile-component objects, about 1.07e9 over 65535 tiles.
        if (!through_dependency)
            for (int c = 0; c < 16384; ++c)
                db.root->find_cluster("TST")->get_object(-1, c)->set("Tint", 0, 0, int32_t(c));
        const std::string text = vnu_error_text([&] {
            for (int32_t t = 0; t < 65535; ++t)
                if (through_dependency)
                    db.dispatch(0xFFA2, {2, 1}, t);
                else
                    db.dispatch(0xFFA0, {0xFF, 1}, t);
        });
        // The first error ends the loop; its text has to name the budget.
        EXPECT_NE(text.find("need more memory than the parameter database allows (32 MiB)"),
                  std::string::npos)
            << text;
        // The budget has to hold even after the error.
        EXPECT_LE(db.root->get_memory_used(), int64_t(32) << 20);
    }
}

}  // namespace
