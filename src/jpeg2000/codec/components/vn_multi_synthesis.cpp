// vn_multi_synthesis.cpp - building a tile's multi-component network,
// agreeing flags, sizes and precisions across it, and producing rows by a
// recursive pull.
#include "jpeg2000/codec/components/vn_multi_synthesis.h"

#include <algorithm>
#include <cmath>

#include "jpeg2000/codec/components/vn_colour_transform.h"
#include "jpeg2000/codec/codestream/vn_raise.h"

namespace {

[[noreturn]] void dimension_conflict() {
    vn_raise_error(
        "Cannot implement multi-component transform.  It seems that image components which must be processed by "
        "a common transform block (or decorrelating colour transform) have incompatible dimensions.  This error "
        "may also be detected if the sub-sampling factors associated with an MCT output image component vary from "
        "tile to tile or if relative component size change from resolution level to resolution level (due to "
        "incompatible Part-2 downsampling factor style usage).  While these latter conditions might not be "
        "strictly illegal, they are clearly foolish.");
}

[[noreturn]] void precision_conflict() {
    vn_raise_error(
        "Part-2 codestream declares a codestream component to have a different bit-depth (Sprecision) to the "
        "output component (Mprecision) with which it is directly associated.  While this is allowed, it makes "
        "very little sense, and Vantle will not perform the required multiple scaling for irreversibly "
        "transformed components.");
}

[[noreturn]] void mixed_reversibility() {
    vn_raise_error(
        "Cannot implement multi-component transform.  It seems that one or more transform steps require image "
        "samples to be treated as reversible, where other steps require the same image samples to be treated as "
        "irreversible.  This is illegal in Part-1 of the JPEG2000 standard.  Although Part-2 is not clear on the "
        "matter, Vantle's implementation insists only that irreversibly compressed samples not be subjected to "
        "reversible multi-component transform processing during decompression -- this is eminently reasonable, "
        "since exact reversible processing of data which is not already exactly defined, makes no sense.  The "
        "reverse case, in which reversibly compressed data is processed using an irreversible multi-component "
        "transform, can make sense, particularly where there are multiple ways to render the same original "
        "reversibly compressed codestream components to MCT outputs.");
}

bool same_size(const vn_multi_line& a, const vn_multi_line& b) { return a.rows == b.rows && a.cols == b.cols; }

// A zero size takes the other's; two different non-zero sizes conflict.
bool unify_size(vn_multi_line& a, vn_multi_line& b) {
    if (same_size(a, b))
        return false;
    if (a.rows == 0 && a.cols == 0) {
        a.rows = b.rows;
        a.cols = b.cols;
    } else if (b.rows == 0 && b.cols == 0) {
        b.rows = a.rows;
        b.cols = a.cols;
    } else {
        dimension_conflict();
    }
    return true;
}

bool set_flag(bool& flag) {
    if (flag)
        return false;
    flag = true;
    return true;
}

vn_multi_line* resolve(vn_multi_line* l) {
    // Bypass chains are short and acyclic (each points one stage back).
    while (l && l->bypass_to)
        l = l->bypass_to;
    return l;
}

}  // namespace

std::unique_ptr<vn_multi_synthesis> vn_multi_synthesis::create(vn_multi_tile& tile, bool force_32bit,
                                                               bool skip_colour_transform, bool keep_16bit,
                                                               int32_t stripe_rows, int64_t pool_bytes) {
    std::unique_ptr<vn_multi_synthesis> s(new vn_multi_synthesis(pool_bytes));
    s->construct(tile, force_32bit, skip_colour_transform, keep_16bit, std::max(stripe_rows, 1));
    for (int32_t i = 0; i < s->num_components(); ++i) {
        vn_multi_component& c = *s->m_components[size_t(i)];
        c.source = tile.create_source(c.comp_idx, s->m_pool, !c.line.needs_32bit);
    }
    s->prepare_lines();
    s->m_row_counters.assign(size_t(s->m_outputs->count()), 0);
    for (auto& c : s->m_components)
        if (c->source)
            c->source->begin_pulling();
    return s;
}

void vn_multi_synthesis::construct(vn_multi_tile& tile, bool force_32bit, bool skip_colour_transform,
                                   bool keep_16bit, int32_t stripe_rows) {
    m_colour_transform = !skip_colour_transform && tile.uses_colour_transform();
    vn_multi_block_desc d0;
    // Block 0 of stage 0 names the code-stream components the network reads, so a tile that cannot
    // describe it has nothing to decode.
    if (!tile.describe_mct_block(0, 0, d0))
        vn_raise_error("Tile describes no multi-component stage; it has no components to decode.");
    const int32_t ncs = d0.stage_inputs;
    // Each of the ncs entries is read from stage_input_indices below, so the list must hold at
    // least that many indices.
    if (ncs < 0 || int64_t(d0.stage_input_indices.size()) < ncs)
        vn_raise_error("Tile describes the code-stream components of its first stage inconsistently.");
    m_collections.push_back(std::make_unique<vn_multi_collection>());
    m_codestream = m_collections.back().get();
    m_codestream->lines.assign(size_t(ncs), nullptr);
    for (int32_t i = 0; i < ncs; ++i) {
        auto rec = std::make_unique<vn_multi_component>();
        vn_multi_component& c = *rec;
        c.comp_idx = d0.stage_input_indices[size_t(i)];
        vn_multi_line& l = c.line;
        // cs_component is the entry's position in the code-stream collection, which is also its
        // index in m_components; produce_line uses it to find the component's stripe buffers.
        l.cs_component = i;
        // Exactly one of the two flags starts set; propagation may later set the other as well,
        // and prepare_lines rejects a line that ends with both or neither.
        const bool rev = tile.component_reversible(c.comp_idx);
        l.reversible = rev;
        l.irreversible = !rev;
        // Irreversible data on 16-bit lines keep 13 fraction bits, and the
        // rounding of every lifting step adds up over the levels: about 0.1
        // of a unit (rms) at 8 bits and many units at 12, which misses the
        // conformance tolerances even at 8 bits. They take 32-bit lines
        // unless the caller trades that precision for speed.
        l.needs_32bit = force_32bit || (rev ? tile.component_bit_depth(c.comp_idx, true) > 16 : !keep_16bit);
        // Precision is the declared bit depth without the extra bits, because the offsets and the
        // unsigned shift later in construct are computed from it.
        l.precision = tile.component_bit_depth(c.comp_idx, false);
        const vnu_point sz = tile.component_size(c.comp_idx);
        // Negative sizes from the tile are clamped to zero, and zero means unknown to unify_size
        // and propagate.
        l.rows = std::max(sz.y, 0);
        l.cols = std::max(sz.x, 0);
        // A stripe never holds more rows than the component has; for example stripe_rows 8 with 5
        // rows gives 5 buffers and a stripe height of 5.
        c.num_buffers = c.stripe_height = std::min(stripe_rows, l.rows);
        // At least one buffer is allocated even for a zero-row component, so buffers[0] always
        // exists.
        c.buffers = std::make_unique<vnu_line_buffer[]>(size_t(std::max(c.num_buffers, 1)));
        m_codestream->lines[size_t(i)] = &l;
        m_components.push_back(std::move(rec));
    }
    if (m_colour_transform && ncs < 3)
        m_colour_transform = false;

    vn_multi_collection* prev = m_codestream;
    // Stages are read until the tile stops describing them; each stage's blocks read from the
    // previous stage's collection and fill a new one.
    for (int32_t s = 0;; ++s) {
        vn_multi_block_desc desc;
        if (!tile.describe_mct_block(s, 0, desc))
            break;
        if (desc.stage_outputs < 0 || desc.stage_outputs > (1 << 16))
            vn_raise_error("Tile describes a multi-component stage with an impossible number of outputs.");
        m_collections.push_back(std::make_unique<vn_multi_collection>());
        vn_multi_collection* next = m_collections.back().get();
        next->lines.assign(size_t(desc.stage_outputs), nullptr);
        for (int32_t b = 0; b == 0 || tile.describe_mct_block(s, b, desc); ++b) {
            std::vector<float> fv;
            std::vector<int32_t> iv, av;
            std::vector<float> fo;
            std::vector<int64_t> io;
            bool rev = false;
            vn_multi_dwt_desc dd;
            std::unique_ptr<vn_multi_block> blk;
            // The block's kind is taken from the first getter that answers for (s, b). A block no
            // getter describes becomes a plain vn_multi_block.
            if (tile.get_mct_matrix(s, b, fv))
                blk = std::make_unique<vn_multi_matrix_block>();
            else if (tile.get_mct_rxform(s, b, iv, av))
                blk = std::make_unique<vn_multi_rxform_block>();
            else if (tile.get_mct_dependency(s, b, rev, fv, fo, iv, io, av))
                blk = std::make_unique<vn_multi_dependency_block>();
            else if (tile.get_mct_dwt(s, b, dd))
                blk = std::make_unique<vn_multi_dwt_block>();
            else
                blk = std::make_unique<vn_multi_block>();
            m_blocks.push_back(std::move(blk));
            m_blocks.back()->initialise(s, b, tile, desc, *prev, *next);
        }
        prev = next;
    }
    // Once the loop ends, prev is the last stage's output collection; stage 0 always exists, so
    // this collection is always set.
    m_outputs = prev;
    if (m_outputs->count() != tile.num_outputs())
        vn_raise_error("Tile's multi-component stages do not yield the code-stream's output components.");

    // An output entry that no block filled is given a constant line. Constant lines start out
    // irreversible and use 32 bits only when forced.
    for (vn_multi_line*& e : m_outputs->lines)
        if (!e) {
            m_constant_lines.push_back(std::make_unique<vn_multi_line>());
            vn_multi_line& c = *m_constant_lines.back();
            c.irreversible = true;
            c.is_constant = true;
            c.needs_32bit = force_32bit;
            e = &c;
        }
    // Each output gains one consumer for the caller, which takes its rows through get_output_line.
    // Its size and precision come from the tile.
    for (int32_t i = 0; i < m_outputs->count(); ++i) {
        vn_multi_line& o = *m_outputs->lines[size_t(i)];
        o.consumers++;
        const vnu_point sz = tile.output_size(i);
        o.rows = std::max(sz.y, 0);
        o.cols = std::max(sz.x, 0);
        o.precision = tile.output_bit_depth(i);
    }

    // Flags only rise from false to true, sizes only move from zero to non-zero and precisions
    // only move from zero to a value, so repeated passes must end.
    while (propagate(force_32bit)) {
    }
    // Float offsets are scaled into the nominal range once precisions are known; for example an
    // offset of 128 at precision 8 becomes 0.5.
    for (auto& b : m_blocks)
        for (int32_t k = 0; k < b->num_outputs; ++k) {
            vn_multi_line& o = b->outputs[k];
            if (o.precision > 0 && o.float_offset != 0.0f)
                o.float_offset = float(double(o.float_offset) * std::ldexp(1.0, -o.precision));
        }
    for (auto& b : m_blocks)
        b->normalise();
    // Forcing has already raised every flag it touches, so this pass only spreads whatever
    // normalise changed.
    while (propagate(false)) {
    }

    // Unsigned outputs are lowered by half their range. Precision 8 gives int_offset minus 128 and
    // float_offset minus 0.5; a precision of 0 is clamped to 1, which gives 1.
    for (int32_t i = 0; i < m_outputs->count(); ++i)
        if (!tile.output_signed(i)) {
            vn_multi_line& o = *m_outputs->lines[size_t(i)];
            o.float_offset -= 0.5f;
            o.int_offset -= vn_pow2(std::clamp(o.precision, 1, 63) - 1);
        }

    // Equal constant outputs share one line.
    for (int32_t i = 0; i < m_outputs->count(); ++i) {
        // A later constant output that matches an earlier one in width, offsets and sample width
        // is pointed at the earlier line. This is harmless because produce_line returns constant
        // lines at once, without counting consumers.
        vn_multi_line*& e = m_outputs->lines[size_t(i)];
        if (!e->is_constant)
            continue;
        for (int32_t j = 0; j < i; ++j) {
            vn_multi_line* f = m_outputs->lines[size_t(j)];
            if (f->is_constant && f->cols == e->cols && f->float_offset == e->float_offset &&
                f->int_offset == e->int_offset && f->needs_32bit == e->needs_32bit) {
                e = f;
                break;
            }
        }
    }

    // Null blocks whose outputs change nothing hand their inputs through.
    for (auto& b : m_blocks)
        for (vn_multi_line*& in : b->inputs)
            in = resolve(in);
    // Output k of a null block is aliased to input k only when nothing observable changes. An
    // offset may be folded into the input only if no other reader sees that input; an irreversible
    // input must have the same precision, because the float offsets were scaled by precision; and
    // the sample width and reversibility must match.
    for (auto& b : m_blocks) {
        if (!b->is_null)
            continue;
        for (int32_t k = 0; k < b->num_outputs; ++k) {
            vn_multi_line& o = b->outputs[k];
            vn_multi_line* t = k < b->num_inputs ? b->inputs[size_t(k)] : nullptr;
            if (o.is_constant || !t)
                continue;
            const bool offset = o.irreversible ? o.float_offset != 0.0f : o.int_offset != 0;
            if (offset && t->consumers > 1)
                continue;
            if (!t->reversible && t->precision != o.precision)
                continue;
            if (t->needs_32bit != o.needs_32bit || t->reversible != o.reversible)
                continue;
            o.bypass_to = t;
            // The input takes over the output's offsets and readers. It loses this block as a
            // consumer and gains the output's consumers; for example 1 consumer plus 2 consumers
            // less 1 gives 2.
            t->int_offset += o.int_offset;
            t->float_offset += o.float_offset;
            t->consumers += o.consumers - 1;
        }
    }
    for (auto& c : m_collections)
        for (vn_multi_line*& e : c->lines)
            e = resolve(e);
    for (auto& b : m_blocks)
        for (vn_multi_line*& in : b->inputs)
            in = resolve(in);
}

bool vn_multi_synthesis::propagate(bool force_32bit) {
    // One pass over the network; the return value tells construct whether another pass is needed.
    bool changed = false;
    if (m_colour_transform) {
        // The colour transform works on the first three code-stream lines together, so they share
        // the union of their flags and must all have the same size.
        vn_multi_line* c[3] = {m_codestream->lines[0], m_codestream->lines[1], m_codestream->lines[2]};
        const bool rev = c[0]->reversible || c[1]->reversible || c[2]->reversible;
        const bool irr = c[0]->irreversible || c[1]->irreversible || c[2]->irreversible;
        const bool wide = force_32bit || c[0]->needs_32bit || c[1]->needs_32bit || c[2]->needs_32bit;
        for (vn_multi_line* l : c) {
            l->reversible = rev;
            l->irreversible = irr;
            l->needs_32bit = wide;
            if (!same_size(*l, *c[0]))
                dimension_conflict();
        }
    }
    for (auto& bp : m_blocks) {
        vn_multi_block& b = *bp;
        if (b.is_null) {
            // Output k of a null block is paired with input k. For each flag, if the two lines
            // differ, both are set; sizes are unified, and a zero precision takes the other's,
            // while two different known precisions are an error.
            for (int32_t k = 0; k < b.num_outputs; ++k) {
                vn_multi_line& o = b.outputs[k];
                if (o.is_constant)
                    continue;
                if (force_32bit)
                    changed |= set_flag(o.needs_32bit);
                vn_multi_line* t = k < b.num_inputs ? b.inputs[size_t(k)] : nullptr;
                if (!t)
                    continue;
                for (bool vn_multi_line::*f :
                     {&vn_multi_line::reversible, &vn_multi_line::irreversible, &vn_multi_line::needs_32bit})
                    if (o.*f != t->*f) {
                        o.*f = t->*f = true;
                        changed = true;
                    }
                changed |= unify_size(o, *t);
                if (o.precision != t->precision) {
                    if (o.precision == 0)
                        o.precision = t->precision;
                    else if (t->precision == 0)
                        t->precision = o.precision;
                    else
                        precision_conflict();
                    changed = true;
                }
            }
            continue;
        }
        // In a real block, one line needing 32 bits makes every line of the block 32 bits wide.
        // The first line with a known size is the reference, and any other line must match it or
        // take its size.
        bool wide = force_32bit;
        const vn_multi_line* sized = nullptr;
        bool inputs_lack = false, outputs_lack = false;
        for (vn_multi_line* l : b.inputs)
            if (l) {
                wide |= l->needs_32bit;
                if (!sized && (l->rows || l->cols))
                    sized = l;
                inputs_lack |= l->precision == 0;
            }
        for (int32_t k = 0; k < b.num_outputs; ++k) {
            wide |= b.outputs[k].needs_32bit;
            if (!sized && (b.outputs[k].rows || b.outputs[k].cols))
                sized = &b.outputs[k];
            outputs_lack |= b.outputs[k].precision == 0;
        }
        auto agree = [&](vn_multi_line& l) {
            if (wide)
                changed |= set_flag(l.needs_32bit);
            if (sized && !same_size(l, *sized)) {
                if (l.rows || l.cols)
                    dimension_conflict();
                l.rows = sized->rows;
                l.cols = sized->cols;
                changed = true;
            }
        };
        for (vn_multi_line* l : b.inputs)
            if (l)
                agree(*l);
        for (int32_t k = 0; k < b.num_outputs; ++k)
            agree(b.outputs[k]);
        // The block decides precisions itself, told whether any input or any output still lacks
        // one.
        changed |= b.propagate_precision(inputs_lack, outputs_lack);
    }
    return changed;
}

void vn_multi_synthesis::prepare_lines() {
    // All storage is reserved before allocate_block creates the pool's single block, and line
    // buffers are created only after that, so the reserve and create loops must cover the same
    // lines.
    bool bad = false;
    auto check = [&](vn_multi_line& l) {
        // A constant line that propagation never touched counts as irreversible. Any other line
        // flagged as both reversible and irreversible, or as neither, sets bad.
        if (l.is_constant && !l.reversible && !l.irreversible)
            l.irreversible = true;
        if (l.reversible == l.irreversible)
            bad = true;
    };
    for (auto& c : m_components) {
        check(c->line);
        for (int32_t k = 0; k < c->num_buffers; ++k)
            c->buffers[k].reserve(m_pool, c->line.cols, c->line.reversible, !c->line.needs_32bit, 2, 2);
    }
    for (auto& b : m_blocks)
        for (int32_t k = 0; k < b->num_outputs; ++k) {
            vn_multi_line& o = b->outputs[k];
            // Bypassed outputs get no storage, because readers are pointed at their target.
            if (o.bypass_to)
                continue;
            check(o);
            o.line.reserve(m_pool, o.cols, o.reversible, !o.needs_32bit, 2, 2);
        }
    for (auto& l : m_constant_lines) {
        check(*l);
        l->line.reserve(m_pool, l->cols, l->reversible, !l->needs_32bit, 2, 2);
    }
    // The error is raised only after every line has been checked.
    if (bad)
        mixed_reversibility();
    m_pool.allocate_block();
    for (auto& c : m_components)
        for (int32_t k = 0; k < c->num_buffers; ++k)
            c->buffers[k].create();
    for (auto& b : m_blocks)
        for (int32_t k = 0; k < b->num_outputs; ++k) {
            vn_multi_line& o = b->outputs[k];
            if (o.bypass_to)
                continue;
            o.line.create();
            // Constant lines are filled once here, because produce_line returns them without ever
            // recomputing them.
            if (o.is_constant)
                o.fill_constant(o.int_offset, o.float_offset);
        }
    for (auto& l : m_constant_lines) {
        l->line.create();
        l->fill_constant(l->int_offset, l->float_offset);
    }
}

void vn_multi_synthesis::next_stripe_row(vn_multi_component& c, int32_t row) {
    // When the stripe is used up, up to stripe_height rows are fetched, starting at buffer 0. For
    // example, with 10 rows, a stripe of 4 and row 8, the fill is 2.
    if (c.buffered_rows == 0) {
        c.next_buffer = 0;
        const int32_t fill = std::min(c.line.rows - row, c.stripe_height);
        if (fill <= 0 || !c.source)
            vn_raise_error("Multi-component synthesis was asked for a row beyond its tile-component.");
        for (int32_t k = 0; k < fill; ++k)
            c.source->fetch_line(c.buffers[k]);
        c.buffered_rows = fill;
    }
    // The line shows the next buffered row in place; the row data is not copied.
    c.line.show(&c.buffers[c.next_buffer]);
    c.buffered_rows--;
    c.next_buffer++;
}

vn_multi_line* vn_multi_synthesis::produce_line(vn_multi_line* l, int32_t row) {
    // Returns l holding the given row, or null while some reader has not yet taken l's current
    // row. Taking a row lowers outstanding on the line and on its producer.
    if (l->is_constant)
        return l;
    vn_multi_block* producer = l->producer;
    // Another reader is taking the row this line already holds.
    if (l->row_held == row) {
        l->outstanding--;
        if (producer)
            producer->outstanding--;
        return l;
    }
    // A row is still unread, so the line cannot be overwritten yet.
    if (l->outstanding > 0)
        return nullptr;
    if (producer && producer->is_null) {
        // k is the line's position among its producer's outputs, found from its address in the
        // outputs array.
        const int32_t k = int32_t(l - producer->outputs.get());
        vn_multi_line* t = k < producer->num_inputs ? producer->inputs[size_t(k)] : nullptr;
        if (!t || !produce_line(t, row))
            return nullptr;
        l->row_held = row;
        l->outstanding = l->consumers;
        l->copy_from(*t, l->int_offset, l->float_offset);
    } else if (producer) {
        vn_multi_block& b = *producer;
        // Some output of the block still holds a row not all of its readers have taken.
        if (b.outstanding > 0)
            return nullptr;
        // input_cursor survives a null return, so a retry resumes after the inputs already
        // obtained. Each obtained input is pinned by an extra outstanding count so that it keeps
        // its row until apply has run.
        for (; b.input_cursor < b.num_inputs; ++b.input_cursor) {
            vn_multi_line* in = b.inputs[size_t(b.input_cursor)];
            if (!in || in->is_constant)
                continue;
            if (!produce_line(in, row))
                return nullptr;
            in->outstanding++;
            if (in->producer)
                in->producer->outstanding++;
        }
        for (int32_t k = 0; k < b.num_outputs; ++k)
            if (b.outputs[k].outstanding > 0)
                return nullptr;
        // apply reads the pinned inputs and writes the outputs. The pins are then released, and
        // each output's row waits for all of its consumers.
        b.apply();
        for (vn_multi_line* in : b.inputs)
            if (in && !in->is_constant) {
                in->outstanding--;
                if (in->producer)
                    in->producer->outstanding--;
            }
        for (int32_t k = 0; k < b.num_outputs; ++k) {
            vn_multi_line& o = b.outputs[k];
            o.row_held = row;
            o.outstanding = o.consumers;
            b.outstanding += o.consumers;
        }
        b.input_cursor = 0;
    } else {
        // A line with neither a producer nor a code-stream index cannot yield a row.
        const int32_t c = l->cs_component;
        if (c < 0)
            return nullptr;
        // The three colour-transform components always advance together, so all three must be
        // free. Their next row is taken from row_held + 1, not from row.
        if (m_colour_transform && c < 3) {
            vn_multi_line* cl[3] = {m_codestream->lines[0], m_codestream->lines[1], m_codestream->lines[2]};
            for (vn_multi_line* x : cl)
                if (x->outstanding > 0)
                    return nullptr;
            for (int i = 0; i < 3; ++i)
                next_stripe_row(*m_components[size_t(i)], cl[i]->row_held + 1);
            // The inverse colour transform is applied before the offsets, which are then added to
            // each line.
            vn_inverse_colour_transform(cl[0]->buf(), cl[1]->buf(), cl[2]->buf(), cl[0]->cols);
            for (vn_multi_line* x : cl) {
                x->add_offset(x->int_offset, x->float_offset);
                x->row_held++;
                x->outstanding = x->consumers;
            }
        } else {
            next_stripe_row(*m_components[size_t(c)], l->row_held + 1);
            l->add_offset(l->int_offset, l->float_offset);
            l->row_held++;
            l->outstanding = l->consumers;
        }
    }
    // Counts the caller's own take of the row just produced.
    l->outstanding--;
    if (producer)
        producer->outstanding--;
    return l;
}

vnu_point vn_multi_synthesis::get_component_size(int32_t out) {
    // These are the sizes settled during construction by propagation.
    const vn_multi_line* l = m_outputs->lines[size_t(out)];
    return vnu_point(l->rows, l->cols);
}

vn_multi_line* vn_multi_synthesis::get_output_line(int32_t out) {
    if (out < 0 || out >= m_outputs->count())
        vn_raise_error("Multi-component synthesis was asked for an output component it does not have.");
    vn_multi_line* l = m_outputs->lines[size_t(out)];
    // Each output's row counter advances only when a row is delivered, so after a null the same
    // row is asked for again. Constant outputs skip the row limit.
    if (!l->is_constant && m_row_counters[size_t(out)] >= l->rows)
        vn_raise_error("Multi-component synthesis was asked for a row beyond its output component.");
    vn_multi_line* r = produce_line(l, m_row_counters[size_t(out)]);
    if (r)
        m_row_counters[size_t(out)]++;
    return r;
}

bool vn_multi_synthesis::line_has_high_precision(int32_t out) {
    // An index outside the outputs gives false, and so does the check below.
    return out >= 0 && out < m_outputs->count() && m_outputs->lines[size_t(out)]->needs_32bit;
}

bool vn_multi_synthesis::line_is_reversible(int32_t out) {
    return out >= 0 && out < m_outputs->count() && m_outputs->lines[size_t(out)]->reversible;
}
