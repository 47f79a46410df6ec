// vn_multi_blocks.cpp - linking, normalising and applying the transform
// blocks of the multi-component network.
#include "jpeg2000/codec/components/vn_multi_blocks.h"

#include <algorithm>
#include <cmath>

#include "jpeg2000/codec/codestream/vn_raise.h"

namespace {

using i128 = __int128;

// Saturates a 128-bit intermediate to the int64 range, so that sums and differences formed in i128
// can be narrowed without wrapping.
int64_t clamp64(i128 v) {
    return v < i128(INT64_MIN) ? INT64_MIN : (v > i128(INT64_MAX) ? INT64_MAX : int64_t(v));
}

// Reads sample k of a 16-bit or 32-bit line as a 64-bit integer. The caller keeps k below the
// line's width.
int64_t sample_at(const vn_multi_line& l, int32_t k) {
    const vnu_line_buffer& b = l.buf();
    return b.is_16bit() ? b.samples16()[k] : b.samples32()[k];
}

// Reads an integer line into 64-bit work samples.
void load_ints(const vn_multi_line* l, int64_t* out, int32_t w) {
    // An absent (null) line reads as all zeros, which is how missing inputs take part in the
    // reversible transforms.
    if (!l) {
        std::fill(out, out + w, 0);
        return;
    }
    const vnu_line_buffer& b = l->buf();
    // A line narrower than the work width fills only its own width. The rest of the row is zeroed
    // below, so every row has exactly w defined samples.
    const int32_t n = std::min(w, b.width());
    if (b.is_16bit())
        for (int32_t k = 0; k < n; ++k)
            out[k] = b.samples16()[k];
    else
        for (int32_t k = 0; k < n; ++k)
            out[k] = b.samples32()[k];
    std::fill(out + n, out + w, 0);
}

// Writes the line's full width from `in`, saturating to 16 or 32 bits. `in` must therefore hold at
// least the buffer's width of samples.
void store_ints(vn_multi_line& l, const int64_t* in) {
    vnu_line_buffer& b = l.buf();
    const int32_t w = b.width();
    if (b.is_16bit())
        for (int32_t k = 0; k < w; ++k)
            b.samples16()[k] = vn_sat16(in[k]);
    else
        for (int32_t k = 0; k < w; ++k)
            b.samples32()[k] = vn_sat32(in[k]);
}

// Keeps work samples within what a 32-bit line can hold, so that the
// products of later steps stay exact in 64 bits.
int64_t clamp_work(int64_t v) { return std::clamp<int64_t>(v, INT32_MIN, INT32_MAX); }

// Reports a structural mismatch between a block description and the stage it sits in. Callers rely
// on the [[noreturn]] attribute to stop at the failed check.
[[noreturn]] void bad_description(const char* what) {
    vn_raise_error([&](vnu_message& e) {
        e << "Multi-component transform block description is inconsistent: " << what << ".";
    });
}

// Positions outside the collection, including -1, yield nullptr. Callers treat that as an absent
// input, which reads as zero or constant.
vn_multi_line* entry(vn_multi_collection& c, int32_t pos) {
    return (pos >= 0 && pos < c.count()) ? c.lines[size_t(pos)] : nullptr;
}

// Rejects NaN and infinities before they reach scaling or quantisation, where they would poison
// every output sample.
void require_finite(const float* v, size_t n) {
    for (size_t i = 0; i < n; ++i)
        if (!std::isfinite(v[i]))
            vn_raise_error("Multi-component transform coefficients and offsets must be finite numbers.");
}

// Arithmetic halving of an integer line.
void halve(vn_multi_line& l) {
    // Shifts right by one, rounding towards minus infinity: 7 becomes 3 and -3 becomes -2.
    vnu_line_buffer& b = l.buf();
    for (int32_t k = 0; k < b.width(); ++k) {
        if (b.is_16bit())
            b.samples16()[k] = int16_t(b.samples16()[k] >> 1);
        else
            b.samples32()[k] >>= 1;
    }
}

}  // namespace

// Returns log2(d) for an exact power of two and -1 otherwise. d & (d - 1) clears the lowest set
// bit, which leaves zero only for a single-bit value: 8 gives 3, 1 gives 0, 6 gives -1, and 0 or
// negatives give -1.
int32_t vn_power_of_two_exponent(int64_t d) {
    if (d <= 0 || (d & (d - 1)) != 0)
        return -1;
    return __builtin_ctzll(uint64_t(d));
}

// Picks a shared left-shift s so that the largest coefficient magnitude, scaled by 2^s, just
// exceeds 16383 and still fits in int16. For example, with a largest magnitude of 1.5 the loop
// stops at s = 14, because 1.5 * 2^14 = 24576 > 16383. If the largest magnitude already exceeds
// 16383, s stays 0 and vn_sat16 limits the results.
int32_t vn_quantise_coefficients(const float* coefs, int32_t count, int16_t* out) {
    require_finite(coefs, size_t(std::max(count, 0)));
    // The floor of 0.00001 keeps an all-zero set of coefficients from driving the doubling loop to
    // its cap.
    float m = 0.00001f;
    for (int32_t i = 0; i < count; ++i)
        m = std::max(m, std::fabs(coefs[i]));
    int32_t s = 0;
    if (m <= 16383.0f) {
        // m >= 0.00001 ends this within 31 doublings.
        double f = 1.0;
        while (double(m) * f <= 16383.0 && s < 62) {
            f *= 2.0;
            ++s;
        }
    }
    for (int32_t i = 0; i < count; ++i)
        out[i] = vn_sat16(int64_t(std::floor(double(coefs[i]) * std::ldexp(1.0, s) + 0.5)));
    return s;
}

// ---------------------------------------------------------------------------
// Base and null block.

void vn_multi_block::take_inputs(int32_t n, const vn_multi_block_desc& desc, vn_multi_collection& in) {
    // Input slots beyond the description's positions stay null, so a block can declare more inputs
    // than the stage provides.
    num_inputs = n;
    inputs.assign(size_t(n), nullptr);
    for (int32_t j = 0; j < n && j < int32_t(desc.input_pos.size()); ++j)
        inputs[size_t(j)] = entry(in, desc.input_pos[size_t(j)]);
}

// Each output line records its producing block, so the line can be traced back to the block that
// fills it.
void vn_multi_block::make_outputs(int32_t n, const vn_multi_block_desc& desc, vn_multi_collection& out) {
    num_outputs = n;
    outputs = std::make_unique<vn_multi_line[]>(size_t(n));
    for (int32_t k = 0; k < n; ++k)
        outputs[k].producer = this;
    (void)desc;
    (void)out;
}

// The null block passes input j straight through to output j. Inputs beyond the number of outputs
// are never taken, and desc's offsets are added on top of whatever the input carried.
void vn_multi_block::initialise(int32_t, int32_t, vn_multi_tile&, const vn_multi_block_desc& desc,
                                vn_multi_collection& in, vn_multi_collection& out) {
    is_null = true;
    const int32_t nout = int32_t(desc.output_pos.size());
    make_outputs(nout, desc, out);
    take_inputs(std::min(int32_t(desc.input_pos.size()), nout), desc, in);
    for (int32_t j = 0; j < nout; ++j) {
        vn_multi_line& o = outputs[j];
        const int32_t pos = desc.output_pos[size_t(j)];
        // Every output position must name a slot in the stage's collection. Otherwise the
        // description is rejected before anything is registered there.
        if (pos < 0 || pos >= out.count())
            bad_description("an output lies outside its stage");
        // Registering the output in the stage collection is what lets blocks of the next stage
        // find it through entry().
        out.lines[size_t(pos)] = &o;
        vn_multi_line* t = j < num_inputs ? inputs[size_t(j)] : nullptr;
        if (t) {
            o.reversible = t->reversible;
            o.irreversible = t->irreversible;
            // A constant input is folded away. The output becomes constant with the same offsets,
            // and the input pointer is dropped so that it is never counted as a consumer.
            if (t->is_constant) {
                o.is_constant = true;
                o.int_offset = t->int_offset;
                o.float_offset = t->float_offset;
                inputs[size_t(j)] = nullptr;
            } else {
                t->consumers++;
            }
        } else {
            // A missing input makes the output a constant, equal to the zero it would read plus
            // the offsets added below.
            o.is_constant = true;
        }
        if (j < int32_t(desc.int_offsets.size()))
            o.int_offset += desc.int_offsets[size_t(j)];
        if (j < int32_t(desc.float_offsets.size()))
            o.float_offset += desc.float_offsets[size_t(j)];
    }
}

// ---------------------------------------------------------------------------
// Matrix block.

void vn_multi_matrix_block::initialise(int32_t stage, int32_t block, vn_multi_tile& tile,
                                       const vn_multi_block_desc& desc, vn_multi_collection& in,
                                       vn_multi_collection& out) {
    // The matrix is stored row-major with one row per output: the coefficient linking output k and
    // input j sits at k * nin + j. With 3 inputs and 2 outputs it holds 6 values, and output 1 of
    // input 2 is at index 5.
    is_null = false;
    const int32_t nin = int32_t(desc.input_pos.size()), nout = int32_t(desc.output_pos.size());
    take_inputs(nin, desc, in);
    make_outputs(nout, desc, out);
    if (!tile.get_mct_matrix(stage, block, coefs) || int64_t(coefs.size()) != int64_t(nin) * nout)
        bad_description("the matrix does not match the block's inputs and outputs");
    require_finite(coefs.data(), coefs.size());
    // Every present input is counted as a consumer first. Constant ones are uncounted again after
    // their contribution is folded into the output offsets.
    for (vn_multi_line* l : inputs)
        if (l)
            l->consumers++;
    for (int32_t k = 0; k < nout; ++k) {
        vn_multi_line& o = outputs[k];
        o.irreversible = true;
        o.float_offset = k < int32_t(desc.float_offsets.size()) ? desc.float_offsets[size_t(k)] : 0.0f;
        const int32_t pos = desc.output_pos[size_t(k)];
        if (pos < 0 || pos >= out.count())
            bad_description("an output lies outside its stage");
        out.lines[size_t(pos)] = &o;
    }
    // A constant input adds its offset times the coefficient to each output's float offset and is
    // then detached. For example, offset 0.5 with coefficient 2 adds 1.0 to that output's offset.
    for (int32_t j = 0; j < nin; ++j) {
        vn_multi_line* l = inputs[size_t(j)];
        if (!l || !l->is_constant)
            continue;
        for (int32_t k = 0; k < nout; ++k)
            outputs[k].float_offset += l->float_offset * coefs[size_t(k) * size_t(nin) + size_t(j)];
        l->consumers--;
        inputs[size_t(j)] = nullptr;
    }
}

// Rescales coefficient (k, j) by 2^(input j precision) and 2^-(output k precision). With input
// precision 8 and output precision 10, c becomes c / 4. Any line with unknown precision or a
// 32-bit need makes the whole block 32-bit.
void vn_multi_matrix_block::normalise() {
    bool wide = false;
    for (int32_t j = 0; j < num_inputs; ++j) {
        const vn_multi_line* l = inputs[size_t(j)];
        if (!l)
            continue;
        if (l->precision <= 0 || l->needs_32bit)
            wide = true;
        if (l->precision > 0)
            for (int32_t k = 0; k < num_outputs; ++k)
                coefs[size_t(k) * size_t(num_inputs) + size_t(j)] *= float(std::ldexp(1.0, l->precision));
    }
    for (int32_t k = 0; k < num_outputs; ++k) {
        const vn_multi_line& o = outputs[k];
        if (o.precision <= 0 || o.needs_32bit)
            wide = true;
        if (o.precision > 0)
            for (int32_t j = 0; j < num_inputs; ++j)
                coefs[size_t(k) * size_t(num_inputs) + size_t(j)] *= float(std::ldexp(1.0, -o.precision));
    }
    if (wide)
        widen_all();
}

// Marks every present input and every output as needing 32-bit buffers, so all lines of one block
// share a sample width.
void vn_multi_block::widen_all() {
    for (vn_multi_line* l : inputs)
        if (l)
            l->needs_32bit = true;
    for (int32_t k = 0; k < num_outputs; ++k)
        outputs[k].needs_32bit = true;
}

void vn_multi_matrix_block::quantise() {
    // Absent inputs take no part in the scale.
    std::vector<float> present(coefs);
    for (int32_t j = 0; j < num_inputs; ++j)
        if (!inputs[size_t(j)])
            for (int32_t k = 0; k < num_outputs; ++k)
                present[size_t(k) * size_t(num_inputs) + size_t(j)] = 0.0f;
    // coefs16 mirrors the full matrix, absent columns included (as zeros), so indexing stays k *
    // num_inputs + j.
    coefs16.assign(present.size(), 0);
    shift = vn_quantise_coefficients(present.data(), int32_t(present.size()), coefs16.data());
}

// Each output is computed on its own. A 32-bit output accumulates in float starting from its float
// offset. A 16-bit output uses the quantised coefficients and 64-bit integer accumulation with a
// single rounding shift at the end.
void vn_multi_matrix_block::apply() {
    for (int32_t k = 0; k < num_outputs; ++k) {
        vn_multi_line& o = outputs[k];
        vnu_line_buffer& ob = o.buf();
        const int32_t w = ob.width();
        if (!ob.is_16bit()) {
            float* out = ob.samples_float();
            std::fill(out, out + w, o.float_offset);
            for (int32_t j = 0; j < num_inputs; ++j) {
                const vn_multi_line* l = inputs[size_t(j)];
                const float c = coefs[size_t(k) * size_t(num_inputs) + size_t(j)];
                if (!l || c == 0.0f)
                    continue;
                const vnu_line_buffer& b = l->buf();
                const int32_t n = std::min(w, b.width());
                // Integer-valued inputs are divided by 2^precision on the fly, by folding that
                // factor into the coefficient once per input instead of once per sample.
                if (b.holds_integers()) {
                    const float cw = l->precision > 0 ? float(double(c) * std::ldexp(1.0, -l->precision)) : c;
                    for (int32_t x = 0; x < n; ++x)
                        out[x] += cw * float(sample_at(*l, x));
                } else if (b.is_16bit()) {
                    for (int32_t x = 0; x < n; ++x)
                        out[x] += c * float(b.samples16()[x]) * (1.0f / 8192.0f);
                } else {
                    const float* in = b.samples_float();
                    for (int32_t x = 0; x < n; ++x)
                        out[x] += c * in[x];
                }
            }
            continue;
        }
        // Quantisation is deferred until the first 16-bit output needs it. The shift it returns is
        // never negative, so the quantisation runs once.
        if (shift < 0)
            quantise();
        std::vector<int64_t> acc(size_t(w), 0);
        for (int32_t j = 0; j < num_inputs; ++j) {
            const vn_multi_line* l = inputs[size_t(j)];
            const int64_t c = coefs16[size_t(k) * size_t(num_inputs) + size_t(j)];
            if (!l || c == 0)
                continue;
            const vnu_line_buffer& b = l->buf();
            const int32_t n = std::min(w, b.width());
            if (b.holds_integers()) {
                const int32_t p = std::clamp(l->precision, 0, 62);
                // For precisions above kVnFixedBits, the coefficient is pre-shifted down with a
                // rounding term added first. This keeps the product of a wide integer sample and a
                // coefficient from growing further.
                if (p > kVnFixedBits) {
                    const int64_t cc = (c + vn_pow2(p - 14)) >> (p - kVnFixedBits);
                    for (int32_t x = 0; x < n; ++x)
                        acc[size_t(x)] += cc * sample_at(*l, x);
                } else {
                    // Lower precisions lift the sample up to the fixed-point scale instead, so the
                    // coefficient keeps all its bits.
                    const int32_t up = kVnFixedBits - p;
                    for (int32_t x = 0; x < n; ++x)
                        acc[size_t(x)] += c * (sample_at(*l, x) * (int64_t(1) << up));
                }
            } else {
                for (int32_t x = 0; x < n; ++x)
                    acc[size_t(x)] += c * sample_at(*l, x);
            }
        }
        // The offset is moved to the accumulator's scale (shifted left by `shift`) and clamped to
        // ±2^61, so adding it to acc stays far from int64 overflow. The half-step vn_pow2(shift)
        // >> 1 makes the final right shift round to nearest; with shift 14 it adds 8192.
        const int64_t lim = int64_t(1) << 61;
        const int64_t base =
            clamp64(std::clamp<i128>(i128(vn_fixed_of(o.float_offset)) << shift, -lim, lim) + (vn_pow2(shift) >> 1));
        int16_t* out = ob.samples16();
        for (int32_t x = 0; x < w; ++x)
            out[x] = vn_sat16((base + acc[size_t(x)]) >> shift);
    }
}

// ---------------------------------------------------------------------------
// Reversible decorrelation block.

void vn_multi_rxform_block::initialise(int32_t stage, int32_t block, vn_multi_tile& tile,
                                       const vn_multi_block_desc& desc, vn_multi_collection& in,
                                       vn_multi_collection& out) {
    // coefs holds n rows and n + 1 columns, and column a is lifting step a. Step a updates
    // component t = n - 1 - (a % n), dividing by coefs[t][a]. With n = 3 the steps a = 0, 1, 2, 3
    // update components 2, 1, 0 and then 2 again.
    is_null = false;
    const int32_t n = int32_t(desc.input_pos.size());
    std::vector<int32_t> active;
    if (!tile.get_mct_rxform(stage, block, coefs, active) || int64_t(coefs.size()) != int64_t(n) * (n + 1) ||
        active.size() != desc.output_pos.size())
        bad_description("the reversible transform does not match the block's components");
    bool wide = false;
    // Any coefficient outside ±32767 pushes the block's lines to 32-bit samples.
    for (int32_t c : coefs)
        if (c < -32767 || c > 32767)
            wide = true;
    // Each step's divisor must be an exact power of two (the last may be
    // negated, which reverses that update).
    for (int32_t a = 0; a <= n; ++a) {
        const int32_t t = n - 1 - (a % n);
        int64_t d = coefs[size_t(t) * size_t(n + 1) + size_t(a)];
        // A negative divisor is accepted only on the final step. Its magnitude is then checked,
        // and apply() reverses that update by computing update minus target.
        if (a == n && d < 0)
            d = -d;
        if (vn_power_of_two_exponent(d) < 0)
            vn_raise_error([&](vnu_message& e) {
                e << "Multi-component reversible decorrelation transforms must have exact positive powers of "
                     "2 for the divisors which are used to scale and round the update terms.  The offending "
                     "divisor is "
                  << int32_t(coefs[size_t(t) * size_t(n + 1) + size_t(a)]) << ".";
            });
    }
    take_inputs(n, desc, in);
    make_outputs(n, desc, out);
    for (vn_multi_line* l : inputs)
        if (l) {
            l->consumers++;
            l->reversible = true;
            l->needs_32bit = l->needs_32bit || wide;
        }
    for (int32_t i = 0; i < n; ++i) {
        outputs[i].reversible = true;
        outputs[i].needs_32bit = wide;
    }
    // Only the listed active outputs are placed into the stage, each at its position with its
    // integer offset. The other block outputs are computed but left unregistered.
    for (size_t i = 0; i < active.size(); ++i) {
        const int32_t a = active[i], pos = desc.output_pos[i];
        if (a < 0 || a >= n || pos < 0 || pos >= out.count())
            bad_description("an active output lies outside the block");
        out.lines[size_t(pos)] = &outputs[a];
        outputs[a].int_offset = i < desc.int_offsets.size() ? desc.int_offsets[i] : 0;
    }
}

// Loads all inputs into an n by w work array, with absent inputs as zeros, and runs the n + 1
// lifting steps in place. Output offsets are added only at the end.
void vn_multi_rxform_block::apply() {
    const int32_t n = num_outputs;
    if (n <= 0)
        return;
    const int32_t w = outputs[0].width();
    std::vector<int64_t> work(size_t(n) * size_t(w));
    for (int32_t i = 0; i < n; ++i)
        load_ints(inputs[size_t(i)], work.data() + size_t(i) * size_t(w), w);
    // The accumulator is 128-bit, so summing up to n - 1 products of 32-bit-bounded samples and
    // coefficients cannot overflow.
    std::vector<i128> acc(static_cast<size_t>(w));
    for (int32_t a = 0; a <= n; ++a) {
        const int32_t t = n - 1 - (a % n);
        int64_t d = coefs[size_t(t) * size_t(n + 1) + size_t(a)];
        bool reversed = false;
        if (a == n && d < 0) {
            d = -d;
            reversed = true;
        }
        const int32_t D = vn_power_of_two_exponent(d);
        // Starting the sum at d / 2 makes the arithmetic shift by D round to nearest. For example,
        // with d = 4 and a weighted sum of 10, the update is (2 + 10) >> 2 = 3.
        std::fill(acc.begin(), acc.end(), i128(d >> 1));
        for (int32_t i = 0; i < n; ++i) {
            const int64_t c = coefs[size_t(i) * size_t(n + 1) + size_t(a)];
            if (i == t || c == 0)
                continue;
            const int64_t* v = work.data() + size_t(i) * size_t(w);
            for (int32_t x = 0; x < w; ++x)
                acc[size_t(x)] += i128(c * v[x]);
        }
        int64_t* target = work.data() + size_t(t) * size_t(w);
        for (int32_t x = 0; x < w; ++x) {
            const i128 upd = acc[size_t(x)] >> D;
            // clamp_work after each step keeps the target within 32-bit range, so the next step's
            // products stay exact in 64 bits.
            target[x] = clamp_work(clamp64(reversed ? upd - target[x] : i128(target[x]) - upd));
        }
    }
    for (int32_t i = 0; i < n; ++i) {
        int64_t* v = work.data() + size_t(i) * size_t(w);
        const int64_t off = outputs[i].int_offset;
        for (int32_t x = 0; x < w; ++x)
            v[x] = clamp64(i128(v[x]) + off);
        store_ints(outputs[i], v);
    }
}

// ---------------------------------------------------------------------------
// Dependency block.

void vn_multi_dependency_block::initialise(int32_t stage, int32_t block, vn_multi_tile& tile,
                                           const vn_multi_block_desc& desc, vn_multi_collection& in,
                                           vn_multi_collection& out) {
    // Reversible blocks read an integer lower triangle whose diagonal holds divisors. Irreversible
    // blocks read a float strictly-lower triangle. Both kinds take n offsets that are added to the
    // inputs before prediction.
    is_null = false;
    const int32_t n = int32_t(desc.input_pos.size());
    std::vector<float> fc, fo;
    std::vector<int32_t> ic, active;
    std::vector<int64_t> io;
    if (!tile.get_mct_dependency(stage, block, reversible, fc, fo, ic, io, active) ||
        active.size() != desc.output_pos.size())
        bad_description("the dependency transform does not match the block's components");
    const int64_t nn = int64_t(n) * n;
    bool wide = false;
    if (reversible) {
        // Row 0 has only an implicit diagonal of 1, so the reversible triangle holds n(n+1)/2 - 1
        // entries. For n = 3 that is 2 + 3 = 5.
        if (int64_t(ic.size()) != int64_t(n) * (n + 1) / 2 - 1 || int32_t(io.size()) != n)
            bad_description("the dependency coefficients do not match the block's components");
        int_matrix.assign(size_t(nn), 0);
        int_matrix[0] = 1;
        size_t p = 0;
        for (int32_t i = 1; i < n; ++i)
            for (int32_t j = 0; j <= i; ++j) {
                const int32_t c = ic[p++];
                int_matrix[size_t(i) * size_t(n) + size_t(j)] = c;
                if (c < -32767 || c > 32767)
                    wide = true;
            }
        for (int32_t i = 1; i < n; ++i) {
            const int32_t d = int_matrix[size_t(i) * size_t(n) + size_t(i)];
            if (vn_power_of_two_exponent(d) < 0)
                vn_raise_error([&](vnu_message& e) {
                    e << "Multi-component reversible dependency transforms must have exact positive powers of 2 "
                         "on the diagonal of their triangular coefficient matrix; these are the divisors used to "
                         "scale and round the prediction terms.  The offending divisor is "
                      << d << ".";
                });
        }
        int_offsets = io;
    } else {
        // The irreversible triangle excludes the diagonal: n(n-1)/2 entries, which is 3 for n = 3.
        if (int64_t(fc.size()) != int64_t(n) * (n - 1) / 2 || int32_t(fo.size()) != n)
            bad_description("the dependency coefficients do not match the block's components");
        require_finite(fc.data(), fc.size());
        require_finite(fo.data(), fo.size());
        float_matrix.assign(size_t(nn), 0.0f);
        size_t p = 0;
        for (int32_t i = 1; i < n; ++i)
            for (int32_t j = 0; j < i; ++j)
                float_matrix[size_t(i) * size_t(n) + size_t(j)] = fc[p++];
        float_offsets = fo;
    }
    take_inputs(n, desc, in);
    make_outputs(n, desc, out);
    for (vn_multi_line* l : inputs)
        if (l) {
            l->consumers++;
            if (reversible)
                l->reversible = true;
            l->needs_32bit = l->needs_32bit || wide;
        }
    for (int32_t i = 0; i < n; ++i) {
        outputs[i].reversible = reversible;
        outputs[i].irreversible = !reversible;
        outputs[i].needs_32bit = wide;
    }
    for (size_t i = 0; i < active.size(); ++i) {
        const int32_t a = active[i], pos = desc.output_pos[i];
        if (a < 0 || a >= n || pos < 0 || pos >= out.count())
            bad_description("an active output lies outside the block");
        out.lines[size_t(pos)] = &outputs[a];
    }
}

// Gives an output without precision its input's precision. It then scales entry (r, c) of the
// prediction matrix by 2^(p_c - p_r) and offset i by 2^-p_i. With p_c = 8 and p_r = 10, the entry
// is multiplied by 1/4.
void vn_multi_dependency_block::normalise() {
    if (reversible)
        return;
    const int32_t n = num_outputs;
    bool wide = false;
    for (int32_t i = 0; i < n; ++i) {
        vn_multi_line& o = outputs[i];
        const vn_multi_line* in = inputs[size_t(i)];
        if (o.precision <= 0 && in)
            o.precision = in->precision;
        if (o.precision <= 0 || o.needs_32bit || (in && (in->precision <= 0 || in->needs_32bit)))
            wide = true;
        if (o.precision <= 0)
            continue;
        const float up = float(std::ldexp(1.0, o.precision)), down = float(std::ldexp(1.0, -o.precision));
        for (int32_t r = i + 1; r < n; ++r)
            float_matrix[size_t(r) * size_t(n) + size_t(i)] *= up;
        for (int32_t c = 0; c < i; ++c)
            float_matrix[size_t(i) * size_t(n) + size_t(c)] *= down;
        float_offsets[size_t(i)] *= down;
    }
    if (wide)
        widen_all();
}

// All matrix entries share one shift, so each prediction row can be summed before a single
// rounding shift.
void vn_multi_dependency_block::quantise() {
    coefs16.assign(float_matrix.size(), 0);
    shift = vn_quantise_coefficients(float_matrix.data(), int32_t(float_matrix.size()), coefs16.data());
}

void vn_multi_dependency_block::apply() {
    const int32_t n = num_outputs;
    if (n <= 0)
        return;
    // Component i is its input plus its own offset, plus the rounded prediction (sum of c_ij * v_j
    // + d/2) >> D over components j < i. Those components are already reconstructed in place, so
    // each row depends on the finished earlier rows.
    if (reversible) {
        const int32_t w = outputs[0].width();
        std::vector<int64_t> work(size_t(n) * size_t(w));
        std::vector<i128> acc(static_cast<size_t>(w));
        for (int32_t i = 0; i < n; ++i) {
            int64_t* v = work.data() + size_t(i) * size_t(w);
            load_ints(inputs[size_t(i)], v, w);
            const int64_t off = int_offsets[size_t(i)];
            for (int32_t x = 0; x < w; ++x)
                v[x] = clamp_work(clamp64(i128(v[x]) + off));
            // Component 0 has nothing to predict from and keeps just its input plus offset.
            if (i == 0)
                continue;
            const int64_t d = int_matrix[size_t(i) * size_t(n) + size_t(i)];
            const int32_t D = vn_power_of_two_exponent(d);
            std::fill(acc.begin(), acc.end(), i128(d >> 1));
            for (int32_t j = 0; j < i; ++j) {
                const int64_t c = int_matrix[size_t(i) * size_t(n) + size_t(j)];
                if (c == 0)
                    continue;
                const int64_t* u = work.data() + size_t(j) * size_t(w);
                for (int32_t x = 0; x < w; ++x)
                    acc[size_t(x)] += i128(c * u[x]);
            }
            for (int32_t x = 0; x < w; ++x)
                v[x] = clamp_work(clamp64(i128(v[x]) + (acc[size_t(x)] >> D)));
        }
        for (int32_t i = 0; i < n; ++i) {
            int64_t* v = work.data() + size_t(i) * size_t(w);
            const int64_t off = outputs[i].int_offset;
            for (int32_t x = 0; x < w; ++x)
                v[x] = clamp64(i128(v[x]) + off);
            store_ints(outputs[i], v);
        }
        return;
    }
    // Whether the first output is 16-bit decides fixed-point or float arithmetic for the whole
    // block, since widen_all makes a block's outputs share one sample width.
    const bool fixed = outputs[0].is_16bit();
    if (fixed && shift < 0)
        quantise();
    for (int32_t i = 0; i < n; ++i) {
        vn_multi_line& o = outputs[i];
        const vn_multi_line* in = inputs[size_t(i)];
        // Each output starts as a copy of its input (or a constant) with the block's float offset.
        // Earlier outputs then serve as predictors.
        if (in)
            o.copy_from(*in, 0, float_offsets[size_t(i)]);
        else
            o.fill_constant(0, float_offsets[size_t(i)]);
        if (i == 0)
            continue;
        const int32_t w = o.width();
        if (fixed) {
            // The accumulator starts at half of 2^shift so that the shift rounds to nearest. The
            // row's prediction is then added to the copied samples with saturation.
            std::vector<int64_t> acc(size_t(w), vn_pow2(shift) >> 1);
            bool any = false;
            for (int32_t j = 0; j < i; ++j) {
                const int64_t c = coefs16[size_t(i) * size_t(n) + size_t(j)];
                if (c == 0)
                    continue;
                any = true;
                const int16_t* u = outputs[j].buf().samples16();
                const int32_t m = std::min(w, outputs[j].width());
                for (int32_t x = 0; x < m; ++x)
                    acc[size_t(x)] += c * u[x];
            }
            // A row whose quantised coefficients are all zero leaves the copied samples untouched.
            if (!any)
                continue;
            int16_t* out = o.buf().samples16();
            for (int32_t x = 0; x < w; ++x)
                out[x] = vn_sat16(int64_t(out[x]) + (acc[size_t(x)] >> shift));
        } else {
            float* out = o.buf().samples_float();
            for (int32_t j = 0; j < i; ++j) {
                const float c = float_matrix[size_t(i) * size_t(n) + size_t(j)];
                if (c == 0.0f)
                    continue;
                const float* u = outputs[j].buf().samples_float();
                const int32_t m = std::min(w, outputs[j].width());
                for (int32_t x = 0; x < m; ++x)
                    out[x] += c * u[x];
            }
        }
    }
    // Output offsets are added only after every prediction has run, so that later rows predict
    // from values without them.
    for (int32_t i = 0; i < n; ++i)
        outputs[i].add_offset(outputs[i].int_offset, outputs[i].float_offset);
}

// ---------------------------------------------------------------------------
// Wavelet block.

void vn_multi_dwt_block::initialise(int32_t stage, int32_t block, vn_multi_tile& tile, const vn_multi_block_desc& desc,
                                    vn_multi_collection& in, vn_multi_collection& out) {
    is_null = false;
    vn_multi_dwt_desc d;
    if (!tile.get_mct_dwt(stage, block, d))
        bad_description("the wavelet transform cannot be read");
    // The block covers positions [range_start, range_end), and its size n is the number of inputs
    // and outputs. Sizes above 16384 and level counts outside 1..32 are rejected.
    const int64_t n = d.range_end - d.range_start;
    if (n <= 0 || n > 16384 || d.levels < 1 || d.levels > 32 || d.range_start < 0 ||
        d.active_inputs.size() != desc.input_pos.size() || d.active_outputs.size() != desc.output_pos.size())
        bad_description("the wavelet transform does not match the block's components");
    reversible = d.reversible;
    symmetric_extension = d.symmetric_extension;
    origin = d.range_start;

    vnu_kernels k;
    k.configure(int32_t(d.steps.size()), d.steps.data(), d.coefficients.data(), d.symmetric, d.symmetric_extension,
                d.reversible);
    const int32_t num_steps = k.get_num_steps();
    size_t total = 0;
    for (int32_t st = 0; st < num_steps; ++st)
        total += size_t(std::max(k.get_steps()[st].taps, 0));
    float_coefs.assign(total, 0.0f);
    int_coefs.assign(total, 0);
    steps.resize(size_t(num_steps));
    size_t at = 0;
    // Each step's float and integer taps get a slice of the shared coefficient arrays, laid out
    // step after step in the same order as the kernel's steps.
    for (int32_t st = 0; st < num_steps; ++st) {
        vn_init_lifting_step(steps[size_t(st)], k, st, 255, float_coefs.data() + at, int_coefs.data() + at);
        at += size_t(std::max(k.get_steps()[st].taps, 0));
    }

    levels.clear();
    int64_t a = d.range_start, b = d.range_end;
    // Each coarser level spans the ceiling halves of the previous bounds. For [3, 10) with 3
    // levels this gives [3, 10), [2, 5) and [1, 3).
    for (int32_t l = 0; l < d.levels; ++l) {
        levels.push_back({a, b, 1.0, 1.0});
        a = (a + 1) >> 1;
        b = (b + 1) >> 1;
    }
    if (!reversible) {
        const double gl = k.get_low_gain(), gh = k.get_high_gain();
        if (!std::isfinite(gl) || !std::isfinite(gh) || gl == 0.0 || gh == 0.0)
            vn_raise_error("Multi-component wavelet kernels must have finite, non-zero gains.");
        // Each level's low and high gains are the previous level's low gain divided by the kernel
        // gains. A level with at most one position keeps the running gain unchanged, since no
        // lifting happens there.
        double z = 1.0;
        for (level& lv : levels) {
            if (lv.end - lv.first <= 1) {
                lv.low_gain = lv.high_gain = z;
            } else {
                lv.low_gain = z / gl;
                lv.high_gain = z / gh;
            }
            z = lv.low_gain;
        }
    }

    // High positions of each level from the finest take the last inputs;
    // the coarsest level's low positions take the first.
    slots.assign(size_t(n), slot{});
    // For the range [0, 8) with 2 levels: inputs 7..4 take odd positions 7, 5, 3 and 1 of level 0.
    // Inputs 3 and 2 take odd positions 3 and 1 of level 1. Inputs 1 and 0 take even positions 2
    // and 0 of level 1.
    int64_t cursor = n - 1;
    for (int32_t l = 0; l < d.levels; ++l) {
        int64_t top = levels[size_t(l)].end - 1;
        if (!(top & 1))
            --top;
        for (int64_t p = top; p >= levels[size_t(l)].first && cursor >= 0; p -= 2)
            slots[size_t(cursor--)] = {l, p, nullptr};
    }
    const level& coarsest = levels.back();
    for (int64_t m = ((coarsest.end + 1) >> 1) - 1; m >= ((coarsest.first + 1) >> 1) && cursor >= 0; --m)
        slots[size_t(cursor--)] = {d.levels - 1, 2 * m, nullptr};
    if (cursor != -1)
        bad_description("the wavelet levels do not account for every input");

    num_inputs = int32_t(n);
    inputs.assign(size_t(n), nullptr);
    // active_inputs maps the j-th description input to block input index idx. Unlisted block
    // inputs stay null and are later synthesised as zero.
    for (size_t j = 0; j < d.active_inputs.size(); ++j) {
        const int32_t idx = d.active_inputs[j];
        if (idx < 0 || idx >= n)
            bad_description("an active input lies outside the block");
        vn_multi_line* l = entry(in, desc.input_pos[j]);
        inputs[size_t(idx)] = l;
        slots[size_t(idx)].input = l;
        if (l) {
            l->consumers++;
            if (reversible)
                l->reversible = true;
        }
    }
    make_outputs(int32_t(n), desc, out);
    for (int32_t i = 0; i < n; ++i) {
        outputs[i].reversible = reversible;
        outputs[i].irreversible = !reversible;
    }
    for (size_t j = 0; j < d.active_outputs.size(); ++j) {
        const int32_t idx = d.active_outputs[j], pos = desc.output_pos[j];
        if (idx < 0 || idx >= n || pos < 0 || pos >= out.count())
            bad_description("an active output lies outside the block");
        out.lines[size_t(pos)] = &outputs[idx];
        outputs[idx].int_offset = j < desc.int_offsets.size() ? desc.int_offsets[j] : 0;
        outputs[idx].float_offset = j < desc.float_offsets.size() ? desc.float_offsets[j] : 0.0f;
    }
}

// Fills in missing precisions from a common value c, taken from the outputs or else from the
// smallest coarsest-level input precision. It gives up if the outputs disagree. Coarsest low-pass
// inputs get c and all other inputs get c + 1. The result tells whether any precision was set.
bool vn_multi_dwt_block::propagate_precision(bool inputs_lack, bool outputs_lack) {
    if (!inputs_lack && !outputs_lack)
        return false;
    int32_t c = 0;
    for (int32_t i = 0; i < num_outputs; ++i) {
        const int32_t p = outputs[i].precision;
        if (p > 0 && c > 0 && p != c)
            return false;
        if (p > 0)
            c = p;
    }
    if (c == 0 && !inputs_lack) {
        for (const slot& s : slots)
            if (s.input && s.level == int32_t(levels.size()) - 1 && s.input->precision > 0)
                c = c ? std::min(c, s.input->precision) : s.input->precision;
    }
    if (c == 0)
        return false;
    bool changed = false;
    if (outputs_lack)
        for (int32_t i = 0; i < num_outputs; ++i)
            if (outputs[i].precision == 0) {
                outputs[i].precision = c;
                changed = true;
            }
    if (inputs_lack)
        for (const slot& s : slots)
            if (s.input && s.input->precision == 0) {
                s.input->precision = s.level == int32_t(levels.size()) - 1 && !(s.position & 1) ? c : c + 1;
                changed = true;
            }
    return changed;
}

// Irreversible blocks need one shared output precision, the largest declared. Unknown precisions,
// or any 32-bit need, widen every line of the block.
void vn_multi_dwt_block::normalise() {
    if (reversible)
        return;
    int32_t p = 0;
    bool wide = false;
    for (int32_t i = 0; i < num_outputs; ++i) {
        p = std::max(p, outputs[i].precision);
        wide |= outputs[i].needs_32bit;
    }
    for (vn_multi_line* l : inputs)
        if (l)
            wide |= l->needs_32bit || l->precision <= 0;
    if (wide || p == 0)
        widen_all();
    for (int32_t i = 0; i < num_outputs; ++i) {
        if (outputs[i].precision == 0)
            outputs[i].precision = p;
        else if (outputs[i].precision != p)
            vn_raise_error(
                "Inconsistent bit-depths encountered amongst output image components produced by a DWT transform "
                "block embedded inside the multi-component transform network.  All output (i.e., synthesized) "
                "components produced by a single DWT block must be declared with the same bit-depth.  Anything "
                "else makes no sense, so Vantle does not bother trying to accommodate this case.");
    }
}

// Runs the lifting steps in reverse order, which is synthesis. Step si updates positions of one
// parity from neighbours of the other. Source j of position k is (k ^ 1) + 2 * (first_tap + j),
// folded back into the level by vn_lifting_boundary. For example, with k = 4 and first_tap = -1,
// the sources are positions 3 and 5.
void vn_multi_dwt_block::lift_level(int32_t lv) {
    const level& L = levels[size_t(lv)];
    const int32_t w = outputs[0].width();
    std::vector<const void*> src;
    for (int32_t si = int32_t(steps.size()) - 1; si >= 0; --si) {
        const vn_lifting_step& st = steps[size_t(si)];
        // Even-numbered steps update odd positions and odd-numbered steps update even ones. k
        // starts at the first position of that parity in the level.
        const int64_t parity = (si & 1) ? 0 : 1;
        src.assign(size_t(st.taps), nullptr);
        int64_t k = L.first + (((L.first & 1) != parity) ? 1 : 0);
        for (; k < L.end; k += 2) {
            for (int32_t j = 0; j < st.taps; ++j) {
                const int64_t p = vn_lifting_boundary((k ^ 1) + 2 * (int64_t(st.first_tap) + j), L.first, L.end - 1,
                                                      symmetric_extension);
                const vnu_line_buffer& b = line_at(lv, p).buf();
                src[size_t(j)] = b.is_16bit() ? static_cast<const void*>(b.samples16())
                                              : static_cast<const void*>(b.samples32());
            }
            // The target line is both the input and the output of each vertical lift, so it is
            // updated in place.
            vnu_line_buffer& x = line_at(lv, k).buf();
            if (x.is_16bit())
                vn_lift_vertical16(st, reinterpret_cast<const int16_t* const*>(src.data()), x.samples16(),
                                   x.samples16(), w);
            else if (reversible)
                vn_lift_vertical32(st, reinterpret_cast<const int32_t* const*>(src.data()), x.samples32(),
                                   x.samples32(), w);
            else
                vn_lift_vertical_float(st, reinterpret_cast<const float* const*>(src.data()), x.samples_float(),
                                       x.samples_float(), w);
        }
    }
}

// Works from the coarsest level to the finest. Each level's slots are loaded from their inputs and
// then lifted, and output offsets are added once all levels are done.
void vn_multi_dwt_block::apply() {
    for (int32_t lv = int32_t(levels.size()) - 1; lv >= 0; --lv) {
        const level& L = levels[size_t(lv)];
        for (const slot& s : slots) {
            if (s.level != lv)
                continue;
            vn_multi_line& o = line_at(lv, s.position);
            if (!s.input) {
                o.fill_constant(0, 0.0f);
                continue;
            }
            if (reversible) {
                o.copy_from(*s.input, 0, 0.0f);
                continue;
            }
            // High-pass positions use half of the level's high gain and low-pass positions use its
            // low gain.
            const double g = (s.position & 1) ? L.high_gain * 0.5 : L.low_gain;
            const vnu_line_buffer& ib = s.input->buf();
            vnu_line_buffer& ob = o.buf();
            const int32_t w = std::min(ob.width(), ib.width());
            // in_scale brings an input back to unit range: 1 for integer-valued lines, 2^precision
            // / 8192 for 16-bit fixed-point (1/32 at precision 8), and 2^precision for float
            // lines.
            const double in_scale = ib.holds_integers() ? 1.0
                                    : ib.is_16bit()     ? std::ldexp(1.0, s.input->precision) / 8192.0
                                                        : std::ldexp(1.0, s.input->precision);
            if (ob.is_16bit()) {
                const double f = g * in_scale * 8192.0 * std::ldexp(1.0, -o.precision);
                if (!std::isfinite(f))
                    vn_raise_error("Multi-component wavelet scaling factors must be finite.");
                for (int32_t x = 0; x < w; ++x)
                    ob.samples16()[x] = vn_sat16(int64_t(std::floor(std::clamp(f * double(sample_at(*s.input, x)),
                                                                                -1e9, 1e9) + 0.5)));
            } else {
                const float f = float(g * in_scale * std::ldexp(1.0, -o.precision));
                float* out = ob.samples_float();
                if (ib.holds_integers() || ib.is_16bit())
                    for (int32_t x = 0; x < w; ++x)
                        out[x] = f * float(sample_at(*s.input, x));
                else
                    for (int32_t x = 0; x < w; ++x)
                        out[x] = f * ib.samples_float()[x];
            }
        }
        // A level with at most one position is not lifted. In reversible mode a lone odd-position
        // sample is halved instead.
        if (L.end - L.first <= 1) {
            if (reversible && (L.first & 1))
                halve(line_at(lv, L.first));
        } else {
            lift_level(lv);
        }
    }
    for (int32_t i = 0; i < num_outputs; ++i)
        outputs[i].add_offset(outputs[i].int_offset, outputs[i].float_offset);
}
