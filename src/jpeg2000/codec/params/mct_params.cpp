// mct_params.cpp - reading MCT, MCC and MCO segments.
#include "jpeg2000/codec/params/mct_params.h"

#include "jpeg2000/codec/params/siz_params.h"
#include "jpeg2000/codec/params/vn_param_encodings.h"
#include "jpeg2000/codec/codestream/vn_raise.h"

namespace {

const char* const kSizeAttr[3] = {"Mtriang_size", "Mmatrix_size", "Mvector_size"};
const char* const kCoeffAttr[3] = {"Mtriang_coeffs", "Mmatrix_coeffs", "Mvector_coeffs"};

[[noreturn]] void not_consumed(const char* kind, int64_t left) {
    vn_raise_error([&](vnu_message& e) {
        e << "Malformed " << kind << " marker segment encountered. The final " << int32_t(left)
          << " bytes were not consumed!";
    });
}

}  // namespace

// ---------------------------------------------------------------------------
// MCT

const vn_attr_schema& mct_params::attributes() {
    static const vn_attr_schema schema = [] {
        vn_attr_schema s;
        s.declare_attribute("Mmatrix_size", "Elements of the decorrelation matrix.", "I", 0);
        s.declare_attribute("Mmatrix_coeffs", "Decorrelation matrix, row after row.", "F",
                            VN_ATTR_SEVERAL_RECORDS);
        s.declare_attribute("Mvector_size", "Elements of the offset vector.", "I", 0);
        s.declare_attribute("Mvector_coeffs",
                            "Offsets added after the inverse transform; the last stands for the "
                            "missing ones.",
                            "F", VN_ATTR_SEVERAL_RECORDS | VN_ATTR_EXTEND_LAST);
        s.declare_attribute("Mtriang_size", "Elements of the dependency transform's matrix.", "I", 0);
        s.declare_attribute("Mtriang_coeffs",
                            "Sub-triangular dependency matrix, row after row from the second row.",
                            "F", VN_ATTR_SEVERAL_RECORDS);
        return s;
    }();
    return schema;
}

mct_params::mct_params() : vnu_params("MCT", attributes(), true, false, true, true) {}

std::unique_ptr<vnu_params> mct_params::make_instance() const {
    return std::make_unique<mct_params>();
}

// The instance index is the low byte of Imct (bytes[3], after the two Zmct bytes), and the array
// kind is the low two bits of bytes[2]. Index 0 and kind 3 are refused. For example, Imct 0x0105
// gives a matrix array (kind 1) for instance 5.
bool mct_params::claims_marker(uint16_t code, int32_t num_bytes, const uint8_t* bytes,
                               int32_t& idx) const {
    if (code != VN_MARKER_MCT || num_bytes < 4 || !bytes || bytes[3] == 0 || (bytes[2] & 3) == 3)
        return false;
    idx = bytes[3];
    return true;
}

bool mct_params::read_segment(uint16_t code, int32_t num_bytes, const uint8_t* bytes,
                              int32_t tpart_idx) {
    // Segments after the first tile-part, segments for another index and instance 0 are all
    // refused. This keeps each instance's series state tied to one index.
    if (tpart_idx != 0 || code != VN_MARKER_MCT || num_bytes < 4 || !bytes ||
        get_instance_idx() == 0 || bytes[3] != get_instance_idx() || (bytes[2] & 3) == 3)
        return false;
    const uint8_t* bp = bytes;
    const uint8_t* end = bytes + num_bytes;
    try {
        // Zmct numbers the segment within its series. Imct bits 8-9 pick the array kind and bits
        // 10-11 the element type.
        const int32_t z = vn_read_big(bp, end, 2);
        const int32_t imct = vn_read_big(bp, end, 2);
        const int kind = (imct >> 8) & 3;
        const int etype = (imct >> 10) & 3;
        // Only the first segment of a series carries Ymct, the number of its last segment. It is
        // kept per kind, so the dependency, matrix and vector series of one index advance
        // independently.
        if (z == 0)
            m_last_in_series[kind] = vn_read_big(bp, end, 2);
        // The value n is the count of segments already read for this kind. For example, with Ymct
        // 2, segments arriving as z = 0, 1, 2 meet n = 0, 1, 2. A first segment with z = 1 fails
        // because the stored Ymct is still -1. A repeated z = 0 after n = 1 fails because z < n.
        const int32_t n = m_segments_read[kind]++;
        if (m_last_in_series[kind] < z || z < n)
            vn_raise_error(
                "Encountered repeat or out-of-range `Zmct' field while parsing an MCT marker "
                "segment.  The `Zmct' field is used to enumerate marker segments which belong to "
                "a common series, but the value encountered is inconsistent with the rest of the "
                "series.  This is a malformed codestream.");
        // If z passed the range test but is still not n, it skipped ahead. That is refused rather
        // than reordered.
        if (z != n)
            vn_raise_error(
                "Encountered out-of-order `Zmct' field while parsing MCT marker segments "
                "belonging to a series.  While this is not strictly illegal, it makes no sense "
                "for a content creator to write MCT marker segments out of order.  Vantle does "
                "not currently support reordering of these optional Part-2 marker segments.");
        // Bytes per element for types 0 to 3. The count is the remaining bytes divided by that
        // size. For example, 10 bytes of type 1 give 2 elements, and the 2 spare bytes reach the
        // not-consumed error.
        static const int kElementSize[4] = {2, 4, 4, 8};
        const int esize = kElementSize[etype];
        const int32_t count = int32_t((end - bp) / esize);
        // Later segments append after the elements of earlier ones. A first segment of 6 elements
        // sets the size to 6 and fills coefficients 0 to 5. A second segment of 3 raises the size
        // to 9 and fills 6 to 8. The first segment always starts from 0, whatever the size already
        // held.
        int32_t previous = 0;
        if (n > 0 && !get(kSizeAttr[kind], 0, 0, previous))
            previous = 0;
        set(kSizeAttr[kind], 0, 0, previous + count);
        for (int32_t i = 0; i < count; ++i) {
            double v;
            switch (etype) {
            // Type 0 is narrowed to int16_t so that its top bit acts as a sign.
            case 0: v = int16_t(vn_read_big(bp, end, 2)); break;
            case 1: v = vn_read_big(bp, end, 4); break;
            case 2: v = vn_read_float(bp, end); break;
            default: v = vn_read_double(bp, end); break;
            }
            // Every value must be finite and fit a float, because it is stored narrowed to float.
            if (!vn_fits_float(v))
                vn_raise_error("Malformed MCT marker segment encountered.  Array elements must be "
                               "finite numbers within the range of single-precision floats.");
            set(kCoeffAttr[kind], previous + i, 0, float(v));
        }
    } catch (const vn_segment_overrun&) {
        // Any read past the segment's end, in any field, lands here as a single too-small error.
        vn_raise_error("Malformed MCT marker segment encountered.  Marker segment is too small.");
    }
    if (bp < end)
        not_consumed("MCT", end - bp);
    return true;
}

void mct_params::finalize(bool after_reading) {
    // Only a reader checks series completeness.
    if (!after_reading)
        return;  // completing caller-set arrays serves only writers
    // A kind whose series started must have reached segment Ymct. For example, Ymct 2 with only 2
    // segments read leaves 2 >= 2 and raises the error.
    for (int k = 0; k < 3; ++k)
        if (m_segments_read[k] > 0 && m_last_in_series[k] >= m_segments_read[k])
            vn_raise_error(
                "Failed to read all MCT marker segments in a series associated with a given "
                "`Imct' index within a main or initial tile-part header.  Codestream is not "
                "correctly constructed.");
}

// ---------------------------------------------------------------------------
// MCC

const vn_attr_schema& mcc_params::attributes() {
    static const vn_attr_schema schema = [] {
        vn_attr_schema s;
        // Input and output indices are stored as runs, each a record of (first, last). Each
        // stage's runs follow the previous stage's, and the counts in "Mstage_collections" say how
        // many indices each stage's runs cover.
        s.declare_attribute("Mstage_inputs", "Ranges of input component indices: first, last.",
                            "II", VN_ATTR_SEVERAL_RECORDS);
        s.declare_attribute("Mstage_outputs", "Ranges of output component indices: first, last.",
                            "II", VN_ATTR_SEVERAL_RECORDS);
        s.declare_attribute("Mstage_collections",
                            "Per transform block: input and output component counts.", "II",
                            VN_ATTR_SEVERAL_RECORDS);
        s.declare_attribute("Mstage_xforms",
                            "Per transform block: kind, coefficient or kernel index, offset "
                            "vector index, reversibility or DWT levels, DWT origin.",
                            "(DEP=0,MATRIX=9,DWT=3,MAT=1000)IIII", VN_ATTR_SEVERAL_RECORDS);
        return s;
    }();
    return schema;
}

mcc_params::mcc_params() : vnu_params("MCC", attributes(), true, false, true, true) {}

std::unique_ptr<vnu_params> mcc_params::make_instance() const {
    return std::make_unique<mcc_params>();
}

bool mcc_params::claims_marker(uint16_t code, int32_t num_bytes, const uint8_t* bytes,
                               int32_t& idx) const {
    // The index is the third byte (Imcc), so instance 0 is claimed here, unlike for MCT.
    if (code != VN_MARKER_MCC || num_bytes < 3 || !bytes)
        return false;
    idx = bytes[2];
    return true;
}

bool mcc_params::read_segment(uint16_t code, int32_t num_bytes, const uint8_t* bytes,
                              int32_t tpart_idx) {
    if (tpart_idx != 0 || code != VN_MARKER_MCC || num_bytes < 3 || !bytes ||
        bytes[2] != get_instance_idx())
        return false;
    const uint8_t* bp = bytes;
    const uint8_t* end = bytes + num_bytes;
    try {
        const int32_t z = vn_read_big(bp, end, 2);
        // This byte is Imcc, already matched in the check above, so it is skipped.
        vn_read_big(bp, end, 1);
        // Only a series of one segment is accepted: Zmcc and Ymcc must both be 0.
        if (z != 0 || vn_read_big(bp, end, 2) != 0)
            vn_raise_error(
                "Encountered MCC (Multi-component transform Component Collection) information "
                "which has been split across multiple marker segments.  While this is not "
                "illegal, Vantle does not currently support such massive multi-component "
                "transform descriptions.  Try to persuade the content creator to use separate "
                "MCC indices for separate transform stages.");
        // The value q is the number of component collections, each stored as one record of
        // "Mstage_collections" and "Mstage_xforms".
        const int32_t q = vn_read_big(bp, end, 2);
        int32_t in_rec = 0, out_rec = 0;
        // Reads one list of component indices into runs of consecutive values.
        auto read_ranges = [&](const char* attr, int32_t& rec) {
            const int32_t word = vn_read_big(bp, end, 2);
            // The top bit of the word selects 2-byte indices; the low 15 bits give the count.
            const int width = (word & 0x8000) ? 2 : 1;
            const int32_t count = word & 0x7FFF;
            // The whole list must fit before any index is read or stored.
            if (end - bp < int64_t(count) * width)
                throw vn_segment_overrun{bp};
            int32_t last = -2;
            for (int32_t j = 0; j < count; ++j) {
                const int32_t idx = vn_read_big(bp, end, width);
                // Stage arrays are sized from these indices.
                if (idx > VN_MAX_MCC_COMPONENT_IDX)
                    vn_raise_error("Malformed MCC marker segment encountered.  Component indices "
                                   "must lie in the range 0 to 16383.");
                // A new record starts at the first index of each list and wherever the sequence
                // breaks. Indices 3, 4, 5, 9 give the records (3,5) and (9,9). The counter rec is
                // shared by all lists of the segment, so a list never merges with the previous
                // one.
                if (j == 0 || idx != last + 1) {
                    set(attr, rec, 0, idx);
                    rec++;
                }
                set(attr, rec - 1, 1, idx);
                last = idx;
            }
            return count;
        };
        for (int32_t k = 0; k < q; ++k) {
            const int32_t x = vn_read_big(bp, end, 1);
            const int32_t nin = read_ranges("Mstage_inputs", in_rec);
            const int32_t nout = read_ranges("Mstage_outputs", out_rec);
            const int32_t levels_or_rev = vn_read_big(bp, end, 1);
            const int32_t vector_idx = vn_read_big(bp, end, 1);
            const int32_t coeff_idx = vn_read_big(bp, end, 1);
            // Xmcc 0 maps to dependency, 1 to matrix and 3 to DWT, which alone reads a 4-byte
            // origin. Any other value leaves kind at -1 and fails below. For DWT, the low 6 bits
            // are the level count; otherwise, bit 0 is reversibility. For example, byte 0x05 gives
            // 5 levels under DWT and reversibility 1 under matrix.
            int32_t kind = -1, fourth = levels_or_rev & 1, origin = 0;
            if (x == 0)
                kind = VN_MCC_DEPENDENCY;
            else if (x == 1)
                kind = VN_MCC_MATRIX;
            else if (x == 3) {
                kind = VN_MCC_DWT;
                fourth = levels_or_rev & 0x3F;
                origin = vn_read_big(bp, end, 4);
            }
            // Each collection needs at least one input and one output, and only a matrix may
            // change the component count.
            if (nin < 1 || nout < 1 || kind < 0 || fourth > 32 ||
                (nin != nout && kind != VN_MCC_MATRIX))
                vn_raise_error("Malformed MCC marker segment encountered.  Invalid component "
                               "collection dimensions, transform type or number of DWT levels.");
            set("Mstage_collections", k, 0, nin);
            set("Mstage_collections", k, 1, nout);
            set("Mstage_xforms", k, 0, kind);
            set("Mstage_xforms", k, 1, coeff_idx);
            set("Mstage_xforms", k, 2, vector_idx);
            set("Mstage_xforms", k, 3, fourth);
            set("Mstage_xforms", k, 4, origin);
        }
    } catch (const vn_segment_overrun&) {
        vn_raise_error("Malformed MCC marker segment encountered.  Marker segment is too small.");
    }
    if (bp < end)
        not_consumed("MCC", end - bp);
    return true;
}

// ---------------------------------------------------------------------------
// MCO

const vn_attr_schema& mco_params::attributes() {
    static const vn_attr_schema schema = [] {
        vn_attr_schema s;
        s.declare_attribute("Mnum_stages",
                            "Transform stages; 0 maps code-stream components straight to the "
                            "output components.",
                            "I", 0);
        s.declare_attribute("Mstages", "MCC index of each stage, in inverse transform order.", "I",
                            VN_ATTR_SEVERAL_RECORDS);
        return s;
    }();
    return schema;
}

mco_params::mco_params() : vnu_params("MCO", attributes(), true, false, false, false) {}

std::unique_ptr<vnu_params> mco_params::make_instance() const {
    return std::make_unique<mco_params>();
}

bool mco_params::claims_marker(uint16_t code, int32_t, const uint8_t*, int32_t& idx) const {
    // MCO has no instance index, and any MCO code is claimed whatever its length.
    idx = -1;
    return code == VN_MARKER_MCO;
}

bool mco_params::read_segment(uint16_t code, int32_t num_bytes, const uint8_t* bytes,
                              int32_t tpart_idx) {
    if (tpart_idx != 0 || code != VN_MARKER_MCO || num_bytes < 0)
        return false;
    const uint8_t* bp = bytes;
    // A null buffer gets an empty range, so the first read takes the too-small path.
    const uint8_t* end = bytes ? bytes + num_bytes : bytes;
    try {
        // One byte gives the stage count, then one MCC index byte follows per stage.
        const int32_t n = vn_read_big(bp, end, 1);
        set("Mnum_stages", 0, 0, n);
        for (int32_t i = 0; i < n; ++i)
            set("Mstages", i, 0, vn_read_big(bp, end, 1));
    } catch (const vn_segment_overrun&) {
        vn_raise_error("Malformed MCO marker segment encountered. Marker segment is too small.");
    }
    if (bp < end)
        not_consumed("MCO", end - bp);
    return true;
}
