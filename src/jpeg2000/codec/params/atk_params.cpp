// atk_params.cpp - reading ATK segments into lifting steps and checking a
// kernel's steps, coefficients, symmetry and DC gain.
#include "jpeg2000/codec/params/atk_params.h"

#include <cmath>

#include "jpeg2000/codec/params/siz_params.h"
#include "jpeg2000/codec/params/vn_param_encodings.h"
#include "jpeg2000/codec/codestream/vn_raise.h"

namespace {

// Halves with rounding toward minus infinity: 3 gives 1 and -3 gives -2.
int32_t floor_div2(int32_t x) { return x >= 0 ? x / 2 : -((-x + 1) / 2); }

// First coefficient position of a whole-sample symmetric step.
int32_t symmetric_start(int32_t length, int32_t parity) { return -floor_div2(length + parity - 1); }

}  // namespace

const vn_attr_schema& atk_params::attributes() {
    static const vn_attr_schema schema = [] {
        vn_attr_schema s;
        s.declare_attribute("Kreversible", "Integer lifting with rounding.", "B", 0);
        s.declare_attribute("Ksymmetric", "Whole-sample symmetric kernel.", "B", 0);
        s.declare_attribute("Kextension", "Boundary extension of every lifting step.",
                            "(CON=0,SYM=1)", 0);
        s.declare_attribute("Ksteps",
                            "Per lifting step: length, first position, downshift, rounding "
                            "offset.",
                            "IIII", VN_ATTR_SEVERAL_RECORDS);
        s.declare_attribute("Kcoeffs", "Lifting coefficients, step after step.", "F",
                            VN_ATTR_SEVERAL_RECORDS);
        return s;
    }();
    return schema;
}

atk_params::atk_params() : vnu_params("ATK", attributes(), true, false, true, true) {}

std::unique_ptr<vnu_params> atk_params::make_instance() const {
    return std::make_unique<atk_params>();
}

// The index is the second byte and must be greater than 1. Indices 0 and 1 are never claimed.
bool atk_params::claims_marker(uint16_t code, int32_t num_bytes, const uint8_t* bytes,
                               int32_t& idx) const {
    if (code != VN_MARKER_ATK || num_bytes < 2 || !bytes || bytes[1] <= 1)
        return false;
    idx = bytes[1];
    return true;
}

bool atk_params::read_segment(uint16_t code, int32_t num_bytes, const uint8_t* bytes,
                              int32_t tpart_idx) {
    if (tpart_idx != 0 || code != VN_MARKER_ATK || num_bytes < 2 || !bytes ||
        bytes[1] != get_instance_idx())
        return false;
    // bp starts at the segment's first byte, so the 16-bit word includes the index byte as its low
    // half.
    const uint8_t* bp = bytes;
    const uint8_t* end = bytes + num_bytes;
    try {
        const int32_t word = vn_read_big(bp, end, 2);
        // Bits 8–9 select the value size as 1 << ctype bytes: 0 gives int8, 1 gives int16, 2 gives
        // float and 3 gives double. Bits 11, 12, 13 and 14 give symmetry, reversibility, parity
        // and symmetric extension.
        const int ctype = (word >> 8) & 3;
        const int csize = 1 << ctype;
        const bool symmetric = (word >> 11) & 1;
        const bool reversible = (word >> 12) & 1;
        const int parity_bit = (word >> 13) & 1;
        const bool sym_ext = (word >> 14) & 1;
        if (symmetric && !sym_ext)
            vn_raise_error("Malformed ATK marker segment encountered.  Transform kernels "
                           "identified as whole-sample symmetric must also use the symmetric "
                           "boundary extension method.");
        // Reversible kernels therefore only ever read 8- or 16-bit integer values.
        if (reversible && csize > 2)
            vn_raise_error("Cannot process ATK marker segment describing a reversible transform "
                           "kernel with floating-point coefficient values.");
        set("Kreversible", 0, 0, reversible);
        set("Ksymmetric", 0, 0, symmetric);
        set("Kextension", 0, 0, sym_ext ? VN_ATK_EXT_SYM : VN_ATK_EXT_CON);

        // Integer values are read as signed.
        auto read_value = [&]() -> double {
            switch (ctype) {
            case 0: return int8_t(vn_read_big(bp, end, 1));
            case 1: return int16_t(vn_read_big(bp, end, 2));
            case 2: return vn_read_float(bp, end);
            default: return vn_read_double(bp, end);
            }
        };
        // Each value, after being read, must fit a single-precision float; otherwise the segment
        // is rejected.
        auto checked = [](double v) {
            if (!vn_fits_float(v))
                vn_raise_error("Malformed ATK marker segment encountered.  Kernel values must be "
                               "finite numbers within the range of single-precision floats.");
            return v;
        };
        // Irreversible segments carry one scaling value first; it is read and checked, then
        // dropped.
        if (!reversible)
            checked(read_value());  // the scaling factor is not kept
        const int32_t num_steps = vn_read_big(bp, end, 1);
        // The steps of the segment end with step 0 unless the parity bit
        // says the first step updates even samples: then record 0 is empty.
        const int32_t shift = (parity_bit != (num_steps & 1)) ? 1 : 0;
        std::vector<std::vector<float>> coeffs(size_t(num_steps + shift));
        if (shift) {
            for (int f = 0; f < 4; ++f)
                set("Ksteps", 0, f, int32_t(0));
        }
        // Steps are stored from the highest record down, so the segment's first step lands in the
        // last record.
        for (int32_t rec = num_steps - 1 + shift; rec >= shift; --rec) {
            const int32_t parity = rec & 1;
            int32_t ns = 0, ds = 0, rs = 0;
            // Non-symmetric steps carry a signed start byte. Symmetric steps have their start
            // computed below.
            if (!symmetric)
                ns = int8_t(vn_read_big(bp, end, 1));
            if (reversible) {
                ds = vn_read_big(bp, end, 1);
                rs = int32_t(read_value());
            }
            const int32_t count = vn_read_big(bp, end, 1);
            // A symmetric step stores only half of its coefficients. A count of 2 gives a length
            // of 4, which starts at -1 for an even record and at -2 for an odd one.
            const int32_t length = symmetric ? 2 * count : count;
            if (symmetric)
                ns = symmetric_start(length, parity);
            std::vector<float> values(static_cast<size_t>(count));
            for (float& c : values) {
                double v = checked(read_value());
                // Reversible coefficients are divided by 2 to the power ds. With ds = 1, a stored
                // value of 3 becomes 1.5.
                if (reversible)
                    v = std::ldexp(v, -ds);
                c = float(v);
            }
            std::vector<float>& step = coeffs[size_t(rec)];
            // The half is mirrored: stored values {a, b} become {b, a, a, b}.
            if (symmetric) {
                step.assign(values.rbegin(), values.rend());
                step.insert(step.end(), values.begin(), values.end());
            } else {
                step = std::move(values);
            }
            set("Ksteps", rec, 0, length);
            set("Ksteps", rec, 1, ns);
            set("Ksteps", rec, 2, ds);
            set("Ksteps", rec, 3, rs);
        }
        // Coefficients are flattened in record order, so Kcoeffs follows the Ksteps records.
        int32_t k = 0;
        for (const auto& step : coeffs)
            for (float c : step)
                set("Kcoeffs", k++, 0, c);
    } catch (const vn_segment_overrun&) {
        vn_raise_error("Malformed ATK marker segment encountered.  Marker segment is too small.");
    }
    // Leftover bytes are rejected, just as a short segment is.
    if (bp < end)
        vn_raise_error([&](vnu_message& e) {
            e << "Malformed ATK marker segment encountered. The final " << int32_t(end - bp)
              << " bytes were not consumed!";
        });
    return true;
}

void atk_params::finalize(bool) {
    bool reversible;
    // Without Kreversible there is nothing to check, but steps or coefficients given alone are an
    // error.
    if (!get("Kreversible", 0, 0, reversible)) {
        int32_t iv;
        float fv;
        if (get("Ksteps", 0, 0, iv) || get("Kcoeffs", 0, 0, fv))
            vn_raise_error("You cannot provide custom transform kernel data via `Ksteps' or "
                           "`Kcoeffs' without also providing a value for the `Kreversible' "
                           "attribute.");
        return;
    }
    bool symmetric = true;
    double a = 1.0, b = 1.0;
    int32_t k = 0;
    int32_t s = 0;
    // Steps are read until a record has no length. s ends as the number of steps.
    for (int32_t length; get("Ksteps", s, 0, length, true, false); ++s) {
        int32_t ns, ds, rs;
        if (!get("Ksteps", s, 1, ns, true, false) || !get("Ksteps", s, 2, ds, true, false) ||
            !get("Ksteps", s, 3, rs, true, false))
            vn_raise_error("Incomplete `Ksteps' record (need 4 fields in each record) found while "
                           "in `atk_params::finalize'.");
        if (ds < 0 || ds > 24)
            vn_raise_error("Invalid downshifting value (3'rd field) found while checking supplied "
                           "`Ksteps' attributes.  Values must be in the range 0 to 24.");
        if (!reversible && (ds != 0 || rs != 0))
            vn_raise_error("For irreversible transforms (`Kreversible' = false), the third and "
                           "fourth fields in each record of the `Ksteps' attribute must both be "
                           "0.");
        // A step stays symmetric only if its length is even, its start equals symmetric_start for
        // its record parity, and its coefficients read the same in reverse.
        if ((length & 1) || ns != symmetric_start(length, s & 1))
            symmetric = false;
        // A negative length is treated as an empty step.
        std::vector<float> c(size_t(length > 0 ? length : 0));
        double sum = 0.0;
        for (int32_t j = 0; j < length; ++j) {
            if (!get("Kcoeffs", k + j, 0, c[size_t(j)], true, false))
                vn_raise_error("Insufficient `Kcoeffs' records found while in "
                               "`atk_params::finalize'.  The number of coefficients must be "
                               "equal to the sum of the lifting step lengths recorded in the "
                               "`Ksteps' attribute.");
            sum += c[size_t(j)];
        }
        for (int32_t j = 0; symmetric && j < length / 2; ++j)
            if (c[size_t(j)] != c[size_t(length - 1 - j)])
                symmetric = false;
        k += length > 0 ? length : 0;
        // Each step's coefficient sum feeds the recurrence next = b × sum + a. Two steps with sums
        // -1 and 0.5 give b = 0 and then b = 1. With 2 steps, an even count, the DC gain is
        // therefore 1.
        const double next = b * sum + a;
        a = b;
        b = next;
    }
    float extra;
    if (get("Kcoeffs", k, 0, extra, true, false))
        vn_raise_error("Too many `Kcoeffs' records found while in `atk_params::finalize'.  The "
                       "number of coefficients must be equal to the sum of the lifting step "
                       "lengths recorded in the `Ksteps' attribute.");
    // An odd number of steps takes the gain from a, an even number from b.
    const double dc_gain = (s & 1) ? a : b;
    // A reversible kernel must have a gain within 0.001 of 1.
    if (reversible && !(dc_gain >= 0.999 && dc_gain <= 1.001))
        vn_raise_error("Reversible lifting steps defined by `Ksteps' and `Kcoeffs' produce a "
                       "low-pass analysis filter whose DC gain is not equal to 1.");
    int32_t ext;
    // A missing Kextension is set from the symmetry found so far.
    if (!get("Kextension", 0, 0, ext)) {
        ext = symmetric ? VN_ATK_EXT_SYM : VN_ATK_EXT_CON;
        set("Kextension", 0, 0, ext);
    }
    // Any extension other than symmetric rules out a whole-sample symmetric kernel.
    if (ext != VN_ATK_EXT_SYM)
        symmetric = false;
    bool declared;
    // A declared Ksymmetric of true must agree with the symmetry found. A missing Ksymmetric is
    // set to the symmetry found.
    if (get("Ksymmetric", 0, 0, declared, false)) {
        if (declared && !symmetric)
            vn_raise_error("Invalid `Ksymmetric' value found while in `atk_params::finalize'.  "
                           "The lifting step alignment and coefficients are not compatible with "
                           "the whole-sample symmetric class of wavelet kernels defined by Part-2 "
                           "of the JPEG2000 standard.");
    } else {
        set("Ksymmetric", 0, 0, symmetric);
    }
}
