// jpx_composition.cpp - reading the composition box into frames.
#include "jpeg2000/jp2/jpx_composition.h"

#include <algorithm>

#include "jpeg2000/jp2/jp2_report.h"

namespace {
constexpr uint32_t kCopt = jp2_box_type("copt");
constexpr uint32_t kInst = jp2_box_type("inst");
// Bits of an inst box's type field. Each bit selects a group of fields that every instruction in
// the set carries: offsets, sizes, life with re-use count, and crop.
constexpr uint16_t kOffsets = 1, kSizes = 2, kLife = 4, kCrop = 32;
}  // namespace

void jpx_composition::take_box(jp2_input_box& box) {
    // Only the first comp box is read. Once it has been parsed, m_comp is closed and m_finished is
    // set, so any later comp box is closed here unread.
    if (m_comp.exists() || m_finished) {
        if (m_comp.exists())
            jp2_format_warning(
                "JPX data source appears to contain multiple composition boxes!! This is illegal.  "
                "All but first will be ignored.");
        box.close();
        return;
    }
    m_comp.transplant(box);
    m_num_sets = 0;
    parse();
}

void jpx_composition::parse() {
    if (m_finished)
        return;
    jp2_input_box sub;
    while (sub.open(&m_comp)) {
        const uint32_t t = sub.get_box_type();
        if (t == kCopt) {
            uint32_t h = 0, w = 0;
            uint8_t loop = 0;
            if (!(sub.read_u32(h) && sub.read_u32(w) && sub.read_u8(loop)) || h == 0 || w == 0)
                jp2_format_error(
                    "Malformed Composition Options (copt) box found in JPX data source.  "
                    "Insufficient or illegal field values encountered.  The height and width "
                    "parameters must also be non-zero.");
            // Instructions without a size field take m_width and m_height as they stand when they
            // are read, so a copt box only affects inst boxes that come after it.
            m_height = h;
            m_width = w;
            // 255 is stored as 0, and any other value v as v + 1: 0 gives 1, and 254 gives 255.
            m_loop = loop == 255 ? 0 : loop + 1;
        } else if (t == kInst) {
            read_inst(sub);
        }
        sub.close();
    }
    m_comp.close();
    m_finished = true;
    // Layers are bound before invisible instructions are removed. Re-use counts count every
    // instruction, visible or not, so removing first would shift the positions they point to.
    resolve_layers();
    remove_invisible();
}

void jpx_composition::read_inst(jp2_input_box& sub) {
    uint16_t typ = 0, rept = 0;
    uint32_t tick = 0;
    if (!(sub.read_u16(typ) && sub.read_u16(rept) && sub.read_u32(tick)))
        jp2_format_error(
            "Malformed Instruction Set (inst) box found in JPX data source.  Insufficient fields "
            "encountered.");
    // A set that selects no field group yields no instructions, and so does any set read after the
    // cap. Either way the set still takes a set index.
    if (!(typ & (kOffsets | kSizes | kLife | kCrop)) || m_capped) {
        ++m_num_sets;
        return;
    }
    // Repeated passes re-read the box: hold it in memory.
    sub.load_into_memory(uint32_t(1) << 24);
    // The box holds rept + 1 passes over the same instructions. Each pass seeks back here, so
    // passes_left starts at rept and the loop runs while it is not negative.
    const int64_t start = sub.get_pos();
    int64_t passes_left = rept;
    while (passes_left >= 0 && !m_capped) {
        const size_t f0 = m_frames.size();
        // A pass whose first instructions have zero life joins the previous frame. That frame's
        // count then changes, and the pass is not compacted.
        const int64_t f0_count = f0 ? m_frames[f0 - 1].count : 0;
        int32_t k = 0;
        while (add_instruction(sub, typ, tick)) {
            jpx_instruction& q = m_instructions.back();
            q.set_idx = m_num_sets;
            q.pos_in_set = k++;
            if (m_capped)
                break;
        }
        if (m_capped)
            break;
        // add_instruction also returns false when 1 to 3 bytes are left, too few for a field.
        // Those stray bytes are caught here.
        if (sub.get_remaining_bytes() > 0)
            jp2_format_error(
                "Malformed Instruction Set (inst) box encountered in JPX data source.  Box appears "
                "to be too long.");
        sub.seek(start);
        bool compacted = false;
        // When this pass formed exactly one new frame and at least two passes remain, further
        // passes are stored as one copy frame with a repeat count instead of being expanded.
        if (passes_left >= 2 && m_frames.size() == f0 + 1 &&
            (f0 == 0 || m_frames[f0 - 1].count == f0_count)) {
            const jpx_frame f = m_frames.back();
            const int64_t n = f.count;
            // Each re-use count must be 0 or exactly n, so that it points at the same position in
            // the next showing. c counts the instructions whose count is n.
            bool whole = f.duration != 0 && n > 0;
            int64_t c = 0;
            for (int64_t i = 0; i < n; ++i) {
                const jpx_instruction& q = m_instructions[size_t(f.first + i)];
                whole = whole && (q.reuse == 0 || q.reuse == n);
                c += q.reuse == n;
            }
            // window_at_start is how far earlier re-use counts still reach at the frame's start.
            // Below n, they end inside the frame. Otherwise m is the number of whole copies of n
            // within that reach, less one: n = 3 with a window of 10 gives m = 2.
            const bool unbounded = f.window_at_start < n;
            const int64_t m = unbounded ? 0 : f.window_at_start / n - 1;
            if (whole && (unbounded || m > 1) &&
                get_num_instructions() + n <= kMaxInstructions) {
                jpx_frame copy;
                copy.duration = f.duration;
                copy.persist = f.persist;
                // Each further showing takes new layers only for the n - c instructions that do
                // not re-use one.
                copy.layer_incr = int32_t(n - c);
                copy.window_at_start = m_window;
                copy.first = int32_t(get_num_instructions());
                copy.count = int32_t(n);
                for (int64_t i = 0; i < n; ++i) {
                    jpx_instruction r = m_instructions[size_t(f.first + i)];
                    // Copies start unbound. resolve_layers then binds their re-using instructions
                    // from the previous showing and gives the rest new indices.
                    r.layer_idx = -1;
                    r.layer_incr = r.reuse == 0 ? int32_t(n - c) : 0;
                    m_instructions.push_back(r);
                }
                const int64_t r1 = passes_left - 1, m1 = m - 1;
                // Example: n = 2, window 0 and passes_left 5 give r1 = 4 and repeat 4. This pass
                // plus the copy shown 5 times makes 6 = rept + 1. A rept of 65535 gives -1
                // instead.
                if (unbounded) {
                    copy.repeat = rept == 65535 ? -1 : int32_t(r1);
                    passes_left = -1;
                } else if (rept == 65535) {
                    copy.repeat = int32_t(m1);
                    passes_left = r1;
                } else if (r1 > m1) {
                    copy.repeat = int32_t(m1);
                    passes_left = r1 - m1;
                } else {
                    copy.repeat = int32_t(r1);
                    passes_left = -1;
                }
                // A copy that repeats for ever clears the window; otherwise each further showing
                // moves the reach back by n.
                m_window = copy.repeat < 0 ? 0 : std::max<int64_t>(0, m_window - n * copy.repeat);
                m_frames.push_back(copy);
                compacted = true;
            }
        }
        if (!compacted)
            --passes_left;
    }
    ++m_num_sets;
}

bool jpx_composition::add_instruction(jp2_input_box& sub, uint16_t typ, uint32_t tick) {
    const char* cut =
        "Malformed Instruction Set (inst) box found in JPX data source.  Terminated unexpectedly.";
    // first stays true until one field of this instruction is read. Failing on the first field is
    // the clean end of the box and returns false; failing on a later field means the instruction
    // is cut short.
    bool first = true;
    auto field = [&](uint32_t& v) {
        if (sub.read_u32(v)) {
            first = false;
            return true;
        }
        if (first)
            return false;
        jp2_format_error(cut);
    };
    uint32_t xo = 0, yo = 0, w = m_width, h = m_height, life = 0, n = 0, xc = 0, yc = 0, wc = 0,
             hc = 0;
    bool persist = true;
    if (typ & kOffsets)
        if (!field(xo) || !field(yo))
            return false;
    if (typ & kSizes)
        if (!field(w) || !field(h))
            return false;
    if (typ & kLife) {
        if (!field(life) || !field(n))
            return false;
        // The top bit of life is the persist flag, and the low 31 bits are the life in ticks.
        persist = (life & 0x80000000u) != 0;
        life &= 0x7FFFFFFFu;
    }
    if (typ & kCrop)
        if (!field(xc) || !field(yc) || !field(wc) || !field(hc))
            return false;
    // The cap is checked after the fields are read, so the instruction's bytes are still consumed.
    // The warning is given once.
    if (get_num_instructions() >= kMaxInstructions) {
        if (!m_capped)
            jp2_format_warning(
                "JPX composition box expands to too many compositing instructions; repetitions "
                "beyond the first million instructions are ignored.");
        m_capped = true;
        return false;
    }
    // Zero-life instructions gather into one frame, because a new frame starts only after one with
    // a duration. Lives 0, 0, 5 make one frame of three instructions lasting 5 ticks.
    if (m_frames.empty() || m_frames.back().duration != 0) {
        jpx_frame f;
        f.window_at_start = m_window;
        f.first = int32_t(get_num_instructions());
        m_frames.push_back(f);
    }
    jpx_frame& f = m_frames.back();
    jpx_instruction q;
    q.visible = life != 0 || persist;
    q.reuse = n;
    q.crop = {yc, xc, hc, wc};
    q.placement = {yo, xo, h, w};
    m_instructions.push_back(q);
    ++f.count;
    // Each instruction shortens the pending reach by one, and its own count may extend it. A
    // window of 3 with reuse 0 gives 2; with reuse 5 it gives 5.
    m_window = std::max<int64_t>(m_window - 1, n);
    // The product is at most (2^31 - 1) x (2^32 - 1), which is below 2^63.
    f.duration = int64_t(life) * tick;
    f.persist = persist;
    return true;
}

void jpx_composition::resolve_layers() {
    // Steps a re-use count travels through each frame: its instructions,
    // and for a repeated frame all its further showings at once.
    const size_t nf = m_frames.size();
    // before[j] is the step at which frame j begins. A frame that repeats for ever (repeat -1) is
    // counted once.
    std::vector<int64_t> before(nf + 1, 0);
    for (size_t j = 0; j < nf; ++j) {
        const int64_t n = m_frames[j].count;
        before[j + 1] = before[j] + n + (m_frames[j].repeat > 0 ? n * m_frames[j].repeat : 0);
    }
    int32_t counter = 0;
    const auto at = [this](size_t frame, int64_t i) -> jpx_instruction& {
        return m_instructions[size_t(m_frames[frame].first + i)];
    };
    for (size_t fi = 0; fi < nf; ++fi) {
        for (int64_t qi = 0; qi < m_frames[fi].count; ++qi) {
            jpx_instruction& q = at(fi, qi);
            if (q.layer_idx < 0)
                q.layer_idx = counter++;
            if (q.reuse <= 0)
                continue;
            const int64_t own_left = m_frames[fi].count - qi - 1;
            if (q.reuse <= own_left) {
                at(fi, qi + q.reuse).layer_idx = q.layer_idx;
                continue;
            }
            // steps counts from the first frame's start. Example: counts 2 and 3 give before = 0,
            // 2, 5. In frame 0, the first instruction with reuse 3 has own_left 1, so steps = 4, j
            // = 1 and within = 2; frame 1's second instruction then gets its layer.
            const int64_t steps = q.reuse - own_left + before[fi + 1];
            // The first frame after fi whose span reaches the step.
            const size_t j = size_t(std::lower_bound(before.begin() + fi + 2, before.end(), steps) -
                                    before.begin()) - 1;
            if (j >= nf)
                continue;  // past the last frame: nothing to bind
            const int64_t within = steps - before[j];
            // within above the count means the step falls in one of frame j's repeat showings,
            // which hold no instruction of their own.
            if (within > m_frames[j].count)
                jp2_format_error(
                    "Illegal re-use count found in a compositing instruction within the JPX "
                    "composition box.  The specified re-use counts found in the box lead to "
                    "multiple conflicting definitions for the compositing layer which should be "
                    "used by a particular instruction.");
            at(j, within - 1).layer_idx = q.layer_idx;
        }
    }
}

void jpx_composition::remove_invisible() {
    // In place: the lists may hold a million entries.
    size_t out_inst = 0, out_frame = 0;
    for (size_t fi = 0; fi < m_frames.size(); ++fi) {
        // f is copied before any write. out_frame and out_inst never pass fi and f.first + i, so
        // writes land only on entries already read.
        jpx_frame f = m_frames[fi];
        const int64_t first = int64_t(out_inst);
        for (int64_t i = 0; i < f.count; ++i)
            if (m_instructions[size_t(f.first + i)].visible)
                m_instructions[out_inst++] = m_instructions[size_t(f.first + i)];
        f.first = int32_t(first);
        f.count = int32_t(int64_t(out_inst) - first);
        if (f.count > 0)
            m_frames[out_frame++] = f;
        else if (out_frame > 0) {
            int64_t& d = m_frames[out_frame - 1].duration;
            d = std::min(d, INT64_MAX - f.duration) + f.duration;
        }
    }
    m_frames.resize(out_frame);
    m_instructions.resize(out_inst);
    m_frames.shrink_to_fit();
    m_instructions.shrink_to_fit();
}
