// vnu_kernels.h - a wavelet kernel described as lifting steps, and what the
// rest of the codec derives from it: the analysis and synthesis impulse
// responses, normalising gains, energy weights of synthesis paths and BIBO
// (bounded-input bounded-output) gains of the lifting network. A kernel is
// either built in (the irreversible 9/7 and the 5/3) or given as explicit
// lifting steps, as ATK segments and multi-component DWT blocks carry them.
//
// Hostile step descriptions are refused with a codec error rather than
// produce gains that are not finite, fixed-point shifts that are negative or
// responses longer than the codec handles; that keeps every later stage
// (quantisation, normalisation loops, line extensions) on bounded numbers.
#pragma once

#include <cstdint>
#include <vector>

// Built-in kernel ids.
inline constexpr int32_t VNU_KERNEL_W9X7 = 0;
inline constexpr int32_t VNU_KERNEL_W5X3 = 1;
inline constexpr int32_t VNU_KERNEL_ATK = -1;

// One lifting step: `taps` coefficients applied to the other channel's
// samples n + first .. n + first + taps - 1; reversible steps add `rounding`
// to the integer sum and shift it right by `downshift`.
struct vn_kernel_step {
    int32_t taps = 0;
    int32_t first = 0;
    int32_t downshift = 0;
    int32_t rounding = 0;
    bool operator==(const vn_kernel_step&) const = default;
};

// Response types of vnu_kernels::get_filter_taps.
inline constexpr int VNU_ANALYSIS_LOW = 0;
inline constexpr int VNU_ANALYSIS_HIGH = 1;
inline constexpr int VNU_SYNTHESIS_LOW = 2;
inline constexpr int VNU_SYNTHESIS_HIGH = 3;

// Responses never reach further than this from their centre.
inline constexpr int32_t VNU_KERNEL_MAX_HALF_LENGTH = 100;
// No lifting step may read further than this from the sample it updates.
inline constexpr int32_t VNU_KERNEL_MAX_STEP_REACH = 255;
// Longest path below the depth that the weight and gain queries evaluate.
inline constexpr int32_t VNU_KERNEL_MAX_PATH = 4;

class vnu_kernels {
public:
    vnu_kernels() { reset(); }
    ~vnu_kernels() { clear(); }
    vnu_kernels(const vnu_kernels&) = delete;
    vnu_kernels& operator=(const vnu_kernels&) = delete;

    void reset();
    void clear();

    // Built-in kernels. W9X7 cannot be reversible; any other id is refused.
    void configure(int32_t kernel_id, bool reversible);
    // Explicit lifting steps; `coefficients` lists each step's taps in turn.
    void configure(int32_t num_steps, const vn_kernel_step* steps, const float* coefficients,
                   bool symmetric, bool symmetric_extension, bool reversible);

    int32_t get_kernel_id() const { return m_kernel_id; }
    bool is_reversible() const { return m_reversible; }
    bool is_symmetric() const { return m_symmetric; }
    bool has_symmetric_extension() const { return m_symmetric_extension; }
    int32_t get_num_steps() const { return m_num_steps; }
    int32_t get_max_step_length() const { return m_max_taps; }
    const vn_kernel_step* get_steps() const { return m_steps.data(); }
    // Tap t of step s is at t * steps + s; taps a step does not have are 0.
    const float* get_coefficients() const { return m_coefficients.data(); }
    float get_coefficient(int32_t step, int32_t tap) const;
    float get_low_gain() const { return m_low_gain; }
    float get_high_gain() const { return m_high_gain; }

    // The centred response of that type (indices -half_length..half_length)
    // with its first and last non-zero taps, or null for another type.
    const float* get_filter_taps(int type, int32_t& half_length, int32_t& first, int32_t& last) const;

    // Squared norm of the synthesis basis function of the subband reached by
    // `depth` low-pass levels and then `path` (0 low, non-zero high), from
    // the first level down.
    double get_energy_weight(int32_t depth, int32_t path_length, const uint8_t* path);
    // BIBO gains of the analysis network along that route: the final low-
    // and high-pass gains, and per step the gains of the last level.
    const double* get_stability_gains(int32_t depth, int32_t path_length, const uint8_t* path,
                                      double& low_gain, double& high_gain);
    // The BIBO gain with which samples of that subband arrive.
    double get_stability_gain(int32_t depth, int32_t path_length, const uint8_t* path);

private:
    struct response {
        std::vector<float> taps;  // 2 * half_length + 1 values
        int32_t half_length = 0;
        int32_t first = 0;
        int32_t last = 0;
    };
    struct cache_entry {
        int32_t depth = -1;
        double value = 0.0;
    };
    static constexpr int kCacheSize = 15;
    static constexpr int32_t kMaxDirectDepth = 4;

    void check_steps() const;
    void derive_responses();
    static int32_t cache_index(int32_t path_length, const uint8_t* path);
    static void check_path(int32_t depth, int32_t path_length, const uint8_t* path);

    int32_t m_kernel_id = VNU_KERNEL_ATK;
    bool m_reversible = false;
    bool m_symmetric = false;
    bool m_symmetric_extension = false;
    int32_t m_num_steps = 0;
    int32_t m_max_taps = 0;
    std::vector<vn_kernel_step> m_steps;
    std::vector<float> m_coefficients;
    float m_low_gain = 1.0f;
    float m_high_gain = 1.0f;
    response m_responses[4];
    std::vector<double> m_step_gains;
    cache_entry m_weight_cache[kCacheSize];
    cache_entry m_bibo_cache[kCacheSize];
};
