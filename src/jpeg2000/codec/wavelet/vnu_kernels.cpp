// vnu_kernels.cpp - lifting-step kernels: configuration, responses, gains,
// energy weights and BIBO gains.
#include "jpeg2000/codec/wavelet/vnu_kernels.h"

#include <algorithm>
#include <cmath>

#include "jpeg2000/codec/codestream/vn_raise.h"

namespace {

// The irreversible 9/7 lifting factors (alpha, beta, gamma, delta).
constexpr float kW97Factors[4] = {-1.586134342059924f, -0.052980118572961f, 0.882911075530934f,
                                  0.443506852043971f};

// Shift that fixed-point lifting gives an irreversible step whose largest
// coefficient magnitude is `largest`; negative when it cannot be represented.
int32_t fixed_point_downshift(double largest) {
    // Halves the magnitude until it drops below 0.499, taking one bit off the shift of 16 for each
    // halving. Inputs below 0.4 are raised to 0.4, which gives 16. Example: 1.586 halves to 0.793
    // and then to 0.397, giving 14. The result turns negative (-2) only when 17 halvings still
    // leave at least 0.499, that is for magnitudes of roughly 65400 or more.
    double m = std::max(0.4, largest);
    int32_t d = 16;
    while (m >= 0.499 && d >= -1) {
        m *= 0.5;
        --d;
    }
    return d;
}

// A signal over a range of positions, zero outside it.
struct span_signal {
    // Position of v[0]. An empty v makes hi() equal lo - 1, so at() returns 0 everywhere.
    int64_t lo = 0;
    std::vector<double> v;
    int64_t hi() const { return lo + int64_t(v.size()) - 1; }
    double at(int64_t p) const {
        return (p < lo || p > hi()) ? 0.0 : v[size_t(p - lo)];
    }
    double abs_sum() const {
        double s = 0.0;
        for (double x : v)
            s += std::fabs(x);
        return s;
    }
};

// Copies `src` into a zero signal covering [lo, hi] (which contains it).
span_signal widened(const span_signal& src, int64_t lo, int64_t hi) {
    span_signal out;
    out.lo = lo;
    out.v.assign(size_t(hi - lo + 1), 0.0);
    // [lo, hi] must contain src's range. The copy starts at offset src.lo - lo, so each sample
    // keeps its position.
    std::copy(src.v.begin(), src.v.end(), out.v.begin() + (src.lo - lo));
    return out;
}

// Called by the gain and weight routines whenever a derived value overflows to infinity or becomes
// NaN.
[[noreturn]] void unbounded_gains() {
    vn_raise_error("Illegal wavelet kernel: its lifting steps amplify signals without bound (an "
                   "energy weight or stability gain is not a finite number).");
}

}  // namespace

// Returns the scalar settings to those of an unconfigured ATK kernel and marks every cached weight
// and gain as absent. Step and response storage is left alone.
void vnu_kernels::reset() {
    m_kernel_id = VNU_KERNEL_ATK;
    m_reversible = m_symmetric = m_symmetric_extension = false;
    m_num_steps = 0;
    m_max_taps = 0;
    m_low_gain = m_high_gain = 1.0f;
    for (auto& c : m_weight_cache)
        c = cache_entry{};
    for (auto& c : m_bibo_cache)
        c = cache_entry{};
}

// Also releases steps, coefficients, responses and step gains before the scalar reset. Every
// general configure starts here.
void vnu_kernels::clear() {
    m_steps.clear();
    m_steps.shrink_to_fit();
    m_coefficients.clear();
    m_coefficients.shrink_to_fit();
    for (auto& r : m_responses)
        r = response{};
    m_step_gains.clear();
    m_step_gains.shrink_to_fit();
    reset();
}

void vnu_kernels::configure(int32_t kernel_id, bool reversible) {
    if (kernel_id == VNU_KERNEL_W5X3) {
        // The 5/3 kernel is two two-tap steps that start at offsets 0 and -1, with coefficients
        // -1/2 and 1/4. Only reversible use sets the integer parameters, to 1 and 2.
        const vn_kernel_step steps[2] = {{2, 0, reversible ? 1 : 0, reversible ? 1 : 0},
                                         {2, -1, reversible ? 2 : 0, reversible ? 2 : 0}};
        const float coeffs[4] = {-0.5f, -0.5f, 0.25f, 0.25f};
        configure(2, steps, coeffs, true, true, reversible);
    } else if (kernel_id == VNU_KERNEL_W9X7) {
        if (reversible)
            vn_raise_error("The W9X7 kernel may not be used for reversible compression!");
        vn_kernel_step steps[4];
        float coeffs[8];
        for (int s = 0; s < 4; ++s) {
            // The 9/7 steps alternate first offsets 0 and -1, and both taps of step s carry the
            // s-th lifting factor.
            steps[s] = {2, (s & 1) ? -1 : 0, 0, 0};
            coeffs[2 * s] = coeffs[2 * s + 1] = kW97Factors[s];
        }
        configure(4, steps, coeffs, true, true, false);
    } else {
        vn_raise_error("Illegal DWT kernel ID used to construct a `vnu_kernels' object.");
    }
    // Set after the general configure, because its clear() resets the id to ATK.
    m_kernel_id = kernel_id;
}

void vnu_kernels::configure(int32_t num_steps, const vn_kernel_step* steps, const float* coefficients,
                            bool symmetric, bool symmetric_extension, bool reversible) {
    clear();
    // steps may be null only for a kernel with no steps.
    if (num_steps < 0 || num_steps > 256 || (num_steps > 0 && !steps))
        vn_raise_error("Illegal wavelet kernel: a kernel has between 0 and 256 lifting steps.");
    m_reversible = reversible;
    m_symmetric = symmetric;
    m_symmetric_extension = symmetric_extension;
    m_num_steps = num_steps;
    m_steps.assign(steps, steps + num_steps);
    int64_t total_taps = 0;
    for (const vn_kernel_step& s : m_steps) {
        if (s.taps < 0)
            vn_raise_error("Illegal wavelet kernel: a lifting step has a negative number of taps.");
        m_max_taps = std::max(m_max_taps, s.taps);
        total_taps += s.taps;
    }
    if (total_taps > 0 && !coefficients)
        vn_raise_error("Illegal wavelet kernel: lifting coefficients are missing.");
    // Coefficients are stored tap-major, at t * num_steps + s, and padded with zeros to m_max_taps
    // per step. Example: the 5/3 list {-0.5, -0.5, 0.25, 0.25} is stored as {-0.5, 0.25, -0.5,
    // 0.25}.
    m_coefficients.assign(size_t(m_max_taps) * size_t(num_steps), 0.0f);
    const float* cp = coefficients;
    for (int32_t s = 0; s < num_steps; ++s)
        for (int32_t t = 0; t < m_steps[size_t(s)].taps; ++t)
            m_coefficients[size_t(t) * size_t(num_steps) + size_t(s)] = *cp++;
    // Validation comes first, so responses are built only from steps that passed the reach and
    // coefficient-size limits.
    check_steps();
    derive_responses();
}

float vnu_kernels::get_coefficient(int32_t step, int32_t tap) const {
    // Out-of-range steps or taps read as 0, so callers can loop over any tap count.
    if (step < 0 || step >= m_num_steps || tap < 0 || tap >= m_steps[size_t(step)].taps)
        return 0.0f;
    return m_coefficients[size_t(tap) * size_t(m_num_steps) + size_t(step)];
}

void vnu_kernels::check_steps() const {
    for (int32_t s = 0; s < m_num_steps; ++s) {
        const vn_kernel_step& st = m_steps[size_t(s)];
        if (st.taps == 0)
            continue;
        // Lines are extended by at most 255 samples for a step's reads.
        const int64_t reach =
            std::max<int64_t>(-int64_t(st.first), int64_t(st.first) + st.taps - 1) + 1;
        if (reach > VNU_KERNEL_MAX_STEP_REACH)
            vn_raise_error("Illegal wavelet kernel: a lifting step reaches past 255 samples from "
                           "the sample it updates.");
        if (m_reversible && (st.downshift < 0 || st.downshift > 24))
            vn_raise_error("Illegal wavelet kernel: reversible lifting steps need a downshift "
                           "between 0 and 24.");
        double largest = 0.0;
        bool too_large = false;
        for (int32_t t = 0; t < st.taps; ++t) {
            const double w = get_coefficient(s, t);
            if (!std::isfinite(w))
                vn_raise_error("Illegal wavelet kernel: a lifting coefficient is not a finite "
                               "number.");
            largest = std::max(largest, std::fabs(w));
            // Integer lifting multiplies samples by 16-bit coefficients.
            const double c = std::floor(0.5 + std::ldexp(w, st.downshift));
            if (m_reversible && (c < -32768.0 || c > 32767.0))
                too_large = true;
        }
        // Irreversible steps need a non-negative fixed-point shift, which fails only when the
        // largest magnitude is about 65400 or more.
        if (too_large || (!m_reversible && fixed_point_downshift(largest) < 0))
            vn_raise_error("Illegal wavelet kernel: a lifting coefficient is too large for the "
                           "integer and fixed-point lifting arithmetic.");
    }
}

// Derives the four impulse responses by running the synthesis steps, last step first, on a unit
// impulse in each channel, after first sizing their supports. Even steps update channel 1 from
// channel 0, and odd steps update channel 0 from channel 1.
void vnu_kernels::derive_responses() {
    const int32_t n = m_num_steps;
    // Supports first, so that nothing is computed for kernels whose
    // responses would exceed the codec's limit.
    int64_t lo[2][2], hi[2][2];  // [impulse channel][channel]: extents
    bool any[2][2];
    for (int c = 0; c < 2; ++c) {
        for (int k = 0; k < 2; ++k) {
            lo[c][k] = hi[c][k] = 0;
            any[c][k] = (k == c);
        }
        for (int32_t s = n - 1; s >= 0; --s) {
            const vn_kernel_step& st = m_steps[size_t(s)];
            const int dst = (s & 1) ? 0 : 1, src = 1 - dst;
            if (st.taps == 0 || !any[c][src])
                continue;
            // Output i reads source samples i + first + t, so it can be nonzero only for i in [lo
            // - first - (taps - 1), hi - first].
            const int64_t a = lo[c][src] - st.first - (st.taps - 1), b = hi[c][src] - st.first;
            lo[c][dst] = any[c][dst] ? std::min(lo[c][dst], a) : a;
            hi[c][dst] = any[c][dst] ? std::max(hi[c][dst], b) : b;
            any[c][dst] = true;
            // Once a support is this wide, its interleaved span is more than twice the half-length
            // limit, so the check below always refuses it.
            if (hi[c][dst] - lo[c][dst] > 4 * VNU_KERNEL_MAX_HALF_LENGTH)
                break;  // already too long; refused below
        }
        for (int k = 0; k < 2; ++k) {
            if (!any[c][k])
                continue;
            // Sample i of channel k lies at interleaved position 2i + k - c, which puts the
            // impulse at 0. Example: with the impulse in channel 1, channel 0's sample 0 is at -1.
            const int64_t first = 2 * lo[c][k] + k - c, last = 2 * hi[c][k] + k - c;
            if (first < -VNU_KERNEL_MAX_HALF_LENGTH || last > VNU_KERNEL_MAX_HALF_LENGTH)
                vn_raise_error("Illegal wavelet kernel: its impulse responses reach more than 100 "
                               "samples from their centre.");
        }
    }

    // Run the synthesis network on a unit impulse in each channel. Channel
    // samples stay within +/-(max half length) / 2 + 1 by the check above.
    constexpr int32_t kHalf = VNU_KERNEL_MAX_HALF_LENGTH / 2 + 2;
    // Arrays are offset by kHalf so that negative channel indices stay in range.
    constexpr int32_t kSize = 2 * kHalf + 1;
    for (int c = 0; c < 2; ++c) {
        std::vector<double> ch[2] = {std::vector<double>(kSize, 0.0), std::vector<double>(kSize, 0.0)};
        ch[c][kHalf] = 1.0;
        for (int32_t s = n - 1; s >= 0; --s) {
            const vn_kernel_step& st = m_steps[size_t(s)];
            const int dst = (s & 1) ? 0 : 1, src = 1 - dst;
            if (st.taps == 0 || !any[c][src])
                continue;
            for (int64_t i = lo[c][dst]; i <= hi[c][dst]; ++i) {
                double sum = 0.0;
                for (int32_t t = 0; t < st.taps; ++t) {
                    const int64_t j = i + st.first + t;
                    if (j >= lo[c][src] && j <= hi[c][src])
                        sum += double(get_coefficient(s, t)) * ch[src][size_t(j + kHalf)];
                }
                // Synthesis subtracts each update, undoing the analysis step that added it.
                ch[dst][size_t(i + kHalf)] -= sum;
            }
        }
        // Interleave: the impulse sits at position 0.
        int64_t first = 0, last = 0;
        for (int k = 0; k < 2; ++k)
            if (any[c][k]) {
                first = std::min(first, 2 * lo[c][k] + k - c);
                last = std::max(last, 2 * hi[c][k] + k - c);
            }
        response& syn = m_responses[c == 0 ? VNU_SYNTHESIS_LOW : VNU_SYNTHESIS_HIGH];
        syn.first = int32_t(first);
        syn.last = int32_t(last);
        // Taps are stored about a centre and are zero outside [first, last], so half_length covers
        // the longer side.
        syn.half_length = int32_t(std::max(-first, last));
        syn.taps.assign(size_t(2 * syn.half_length + 1), 0.0f);
        for (int k = 0; k < 2; ++k)
            if (any[c][k])
                for (int64_t i = lo[c][k]; i <= hi[c][k]; ++i)
                    syn.taps[size_t(2 * i + k - c + syn.half_length)] = float(ch[k][size_t(i + kHalf)]);
        // The analysis response of the other band is the modulated synthesis response.
        response& ana = m_responses[c == 0 ? VNU_ANALYSIS_HIGH : VNU_ANALYSIS_LOW];
        ana = syn;
        // Flipping the sign of every odd-position tap turns one band's synthesis response into the
        // other band's analysis response.
        for (int32_t i = -ana.half_length; i <= ana.half_length; ++i)
            if (i & 1)
                ana.taps[size_t(i + ana.half_length)] = -ana.taps[size_t(i + ana.half_length)];
    }

    if (!m_reversible) {
        // Irreversible kernels are normalised so that the low analysis filter has unit DC gain (a
        // is its plain tap sum) and the high one has unit Nyquist gain (b is its alternating sum).
        // Synthesis is scaled by the inverse, so reconstruction is unchanged. Example: a = 2 gives
        // low_gain 0.5 and doubles the low synthesis taps.
        double a = 0.0, b = 0.0;
        const response& al = m_responses[VNU_ANALYSIS_LOW];
        for (int32_t i = -al.half_length; i <= al.half_length; ++i)
            a += al.taps[size_t(i + al.half_length)];
        const response& ah = m_responses[VNU_ANALYSIS_HIGH];
        for (int32_t i = -ah.half_length; i <= ah.half_length; ++i)
            b += (i & 1) ? -ah.taps[size_t(i + ah.half_length)] : ah.taps[size_t(i + ah.half_length)];
        const float low_gain = float(1.0 / a), high_gain = float(1.0 / b);
        if (!std::isfinite(a) || !std::isfinite(b) || a == 0.0 || b == 0.0 ||
            !std::isfinite(low_gain) || !std::isfinite(high_gain) || low_gain == 0.0f ||
            high_gain == 0.0f)
            vn_raise_error("Illegal wavelet kernel: the analysis filters of its lifting steps have "
                           "a DC or Nyquist gain that is zero or not a finite number, so they "
                           "cannot be normalised.");
        m_low_gain = low_gain;
        m_high_gain = high_gain;
        for (float& t : m_responses[VNU_ANALYSIS_LOW].taps)
            t *= low_gain;
        for (float& t : m_responses[VNU_SYNTHESIS_LOW].taps)
            t = float(t * a);
        for (float& t : m_responses[VNU_ANALYSIS_HIGH].taps)
            t *= high_gain;
        for (float& t : m_responses[VNU_SYNTHESIS_HIGH].taps)
            t = float(t * b);
        // The scaling can overflow float taps even when a and b are finite.
        for (const response& r : m_responses)
            for (float t : r.taps)
                if (!std::isfinite(t))
                    unbounded_gains();
    }
    // One slot per step, filled in by get_stability_gains.
    m_step_gains.assign(size_t(n), 0.0);
}

const float* vnu_kernels::get_filter_taps(int type, int32_t& half_length, int32_t& first,
                                          int32_t& last) const {
    if (type < 0 || type > 3 || m_responses[type].taps.empty())
        return nullptr;
    const response& r = m_responses[type];
    half_length = r.half_length;
    first = r.first;
    last = r.last;
    // Points at the centre tap, so callers index from -half_length to half_length. Returns null
    // for an unknown type or an unconfigured kernel.
    return r.taps.data() + r.half_length;
}

int32_t vnu_kernels::cache_index(int32_t path_length, const uint8_t* path) {
    if (path_length > 3)
        return kCacheSize;
    // Paths of length L take slots from 2^L - 1 onward, adding 2^i when entry i is high, so
    // lengths 0 to 3 get distinct slots 0 to 14. Longer paths return kCacheSize, which means
    // uncached. Example: {1, 0} gives 3 + 1 = 4.
    int32_t idx = (1 << path_length) - 1;
    for (int32_t i = 0; i < path_length; ++i)
        if (path[i])
            idx += 1 << i;
    return idx;
}

void vnu_kernels::check_path(int32_t depth, int32_t path_length, const uint8_t* path) {
    if (depth < 0 || depth > 64 || path_length < 0 || path_length > VNU_KERNEL_MAX_PATH ||
        (path_length > 0 && !path))
        vn_raise_error("Wavelet kernel gains are only available for depths of 0 to 64 and "
                       "subband paths of at most 4 levels.");
}

double vnu_kernels::get_energy_weight(int32_t depth, int32_t path_length, const uint8_t* path) {
    check_path(depth, path_length, path);
    // Depths past kMaxDirectDepth are not convolved; each further level doubles the weight
    // instead.
    const int32_t capped = std::min(depth, kMaxDirectDepth);
    const double factor = std::ldexp(1.0, depth - capped);
    const int32_t idx = cache_index(path_length, path);
    // A cached value is used only when it was computed at exactly this capped depth.
    if (idx < kCacheSize && m_weight_cache[idx].depth == capped)
        return m_weight_cache[idx].value * factor;
    if (m_responses[VNU_SYNTHESIS_LOW].taps.empty())
        return 1.0 * factor;  // an unconfigured kernel passes samples through
    std::vector<double> r(1, 1.0), next;
    // One stage upsamples r by 2 and convolves it with a synthesis response, so n samples and g
    // taps give 2(n - 1) + g samples. Example: 1 sample through 5 taps gives 5 samples, and a
    // second 5-tap stage gives 2*4 + 5 = 13.
    auto stage = [&](int type) {
        const std::vector<float>& g = m_responses[type].taps;
        next.assign(2 * (r.size() - 1) + g.size(), 0.0);
        for (size_t k = 0; k < r.size(); ++k)
            for (size_t j = 0; j < g.size(); ++j)
                next[2 * k + j] += r[k] * g[j];
        r.swap(next);
    };
    // The path is applied from its last entry to its first, followed by the capped number of low
    // stages. The weight is the sum of squares of the result.
    for (int32_t i = path_length - 1; i >= 0; --i)
        stage(path[i] ? VNU_SYNTHESIS_HIGH : VNU_SYNTHESIS_LOW);
    for (int32_t i = 0; i < capped; ++i)
        stage(VNU_SYNTHESIS_LOW);
    double w = 0.0;
    for (double x : r)
        w += x * x;
    if (!std::isfinite(w) || !std::isfinite(w * factor))
        unbounded_gains();
    // An entry is overwritten only by a result for a larger capped depth.
    if (idx < kCacheSize && m_weight_cache[idx].depth < capped)
        m_weight_cache[idx] = {capped, w};
    return w * factor;
}

const double* vnu_kernels::get_stability_gains(int32_t depth, int32_t path_length, const uint8_t* path,
                                               double& low_gain, double& high_gain) {
    check_path(depth, path_length, path);
    const int32_t capped = std::min(depth, kMaxDirectDepth);
    // Each iteration runs one analysis level: capped + 1 levels down the low band, then one level
    // per path entry, which takes the previous level's high output when the entry is nonzero. With
    // an empty path, path is never read.
    const int32_t levels = capped + 1 + path_length;
    span_signal prev_low, prev_high;
    prev_low.v.assign(1, 1.0);
    prev_high = prev_low;
    double low_sum = 1.0, high_sum = 1.0;
    int64_t spacing = 1;
    for (int32_t k = 0; k < levels; ++k) {
        const span_signal& src = (k > capped && path[k - capped - 1]) ? prev_high : prev_low;
        // Channel 0 holds even (low-pass) samples, channel 1 odd ones, each
        // as a function of input positions relative to its own sample.
        // Tap t of step s reads the other channel at this offset.
        auto offset = [&](int32_t s, int32_t t) {
            // Tap t of step s reads the other channel at p - offset, in input positions, with
            // samples spacing apart. Example: 5/3 step 0 at spacing 1 has offsets -1 and 1, so it
            // reads p + 1 and p - 1.
            const int64_t twice = 2 * (int64_t(m_steps[size_t(s)].first) + t);
            return spacing * ((s & 1) ? twice + 1 : twice - 1);
        };
        int64_t lo[2] = {src.lo, src.lo}, hi[2] = {src.hi(), src.hi()};
        // Bounds pass: grows each channel's range by the reach of every step, so the widened
        // buffers hold every nonzero result.
        for (int32_t s = 0; s < m_num_steps; ++s) {
            const int32_t taps = m_steps[size_t(s)].taps;
            if (taps == 0)
                continue;
            const int dst = (s & 1) ? 0 : 1, other = 1 - dst;
            const int64_t o0 = offset(s, 0), o1 = offset(s, taps - 1);
            lo[dst] = std::min(lo[dst], lo[other] + std::min(o0, o1));
            hi[dst] = std::max(hi[dst], hi[other] + std::max(o0, o1));
        }
        // Both channels start as copies of the previous signal and are then lifted in analysis
        // order, with each update added.
        span_signal ch[2] = {widened(src, lo[0], hi[0]), widened(src, lo[1], hi[1])};
        for (int32_t s = 0; s < m_num_steps; ++s) {
            const int32_t taps = m_steps[size_t(s)].taps;
            const int dst = (s & 1) ? 0 : 1, other = 1 - dst;
            if (taps > 0) {
                span_signal& d = ch[dst];
                for (int64_t p = d.lo; p <= d.hi(); ++p) {
                    double sum = 0.0;
                    for (int32_t t = 0; t < taps; ++t)
                        sum += double(get_coefficient(s, t)) * ch[other].at(p - offset(s, t));
                    d.v[size_t(p - d.lo)] += sum;
                }
            }
            // After the final level, slot s holds the L1 norm of the channel that step s updated.
            // A step with no taps records its unchanged channel.
            m_step_gains[size_t(s)] = ch[dst].abs_sum();
        }
        for (double& x : ch[0].v)
            x *= m_low_gain;
        for (double& x : ch[1].v)
            x *= m_high_gain;
        // The L1 norms of the normalised outputs are this level's gains. Both outputs are kept for
        // the next level, which picks one of them.
        low_sum = ch[0].abs_sum();
        high_sum = ch[1].abs_sum();
        if (!std::isfinite(low_sum) || !std::isfinite(high_sum))
            unbounded_gains();
        prev_low = std::move(ch[0]);
        prev_high = std::move(ch[1]);
        spacing *= 2;
    }
    for (double g : m_step_gains)
        if (!std::isfinite(g))
            unbounded_gains();
    low_gain = low_sum;
    high_gain = high_sum;
    // The array is overwritten by the next call or by the next configure.
    return m_step_gains.data();
}

double vnu_kernels::get_stability_gain(int32_t depth, int32_t path_length, const uint8_t* path) {
    check_path(depth, path_length, path);
    const int32_t capped = std::min(depth, kMaxDirectDepth);
    // With no levels the signal is the input itself, which has gain 1.
    if (path_length == 0 && capped == 0)
        return 1.0;
    const int32_t idx = cache_index(path_length, path);
    if (idx < kCacheSize && m_bibo_cache[idx].depth == capped)
        return m_bibo_cache[idx].value;
    double low = 0.0, high = 0.0;
    if (path_length == 0) {
        // An empty path at depth capped is the low output of capped - 1 levels with no path.
        get_stability_gains(capped - 1, 0, nullptr, low, high);
        if (idx < kCacheSize && m_bibo_cache[idx].depth < capped)
            m_bibo_cache[idx] = {capped, low};
        return low;
    }
    // A non-empty path is run without its last entry. The final level gives the gains of both
    // sibling subbands, and both are cached.
    get_stability_gains(capped, path_length - 1, path, low, high);
    const bool last_high = path[path_length - 1] != 0;
    if (idx < kCacheSize) {
        // other flips the last path bit, 2^(L - 1), to get the sibling's slot. Example: path {1}
        // is slot 2, and its sibling {0} is slot 1.
        const int32_t other = last_high ? idx - (1 << (path_length - 1)) : idx + (1 << (path_length - 1));
        if (m_bibo_cache[idx].depth < capped)
            m_bibo_cache[idx] = {capped, last_high ? high : low};
        if (m_bibo_cache[other].depth < capped)
            m_bibo_cache[other] = {capped, last_high ? low : high};
    }
    return last_high ? high : low;
}
