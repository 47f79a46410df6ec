// vn_precinct_size_class.cpp - size classes of precinct records, their free
// lists and the inactive list of parked precincts.
#include "jpeg2000/codec/packets/vn_precinct_size_class.h"

#include <new>

#include "jpeg2000/codec/codestream/vn_buffer_server.h"
#include "jpeg2000/codec/packets/vn_precinct.h"
#include "jpeg2000/codec/codestream/vn_raise.h"

namespace {

// Every array placed inside a record starts at a multiple of this alignment, so each one is
// suitably aligned for any scalar type.
constexpr size_t kAlign = alignof(std::max_align_t);

// Rounds up to the next multiple of kAlign. For example, with an alignment of 16, a value of 40
// becomes 48 and 48 stays 48.
constexpr size_t round_up(size_t v) { return (v + kAlign - 1) / kAlign * kAlign; }

[[noreturn]] void heap_exhausted() {
    vn_raise_error("Heap exhausted.  Unable to allocate sufficient memory for code-block state "
                   "information.");
}

}  // namespace

// Each free record is one raw block from ::operator new, and the precinct state inside it is never
// destroyed. So plain ::operator delete is enough to free it.
vn_precinct_pool::~vn_precinct_pool() {
    // Records still loaded belong to tiles, which are gone by now; only
    // free lists hold memory here.
    for (auto& c : m_classes)
        while (vn_precinct_state* p = c->free_list) {
            // The link is read before the record is freed, because the free list runs through
            // next_inactive inside the record.
            c->free_list = p->next_inactive;
            ::operator delete(static_cast<void*>(p));
        }
}

// Looks at the class used last first, then searches from the newest class back. It makes a new
// class only when no class has the same (units, num_subbands).
vn_precinct_size_class& vn_precinct_pool::class_for(int32_t units, int32_t num_subbands) {
    if (m_last && m_last->units == units && m_last->num_subbands == num_subbands)
        return *m_last;
    for (auto it = m_classes.rbegin(); it != m_classes.rend(); ++it)
        if ((*it)->units == units && (*it)->num_subbands == num_subbands)
            return *(m_last = it->get());
    auto c = std::make_unique<vn_precinct_size_class>();
    c->units = units;
    c->num_subbands = num_subbands;
    const size_t nb = size_t(num_subbands);
    // The layout is the header, then the band array, then the packet-band array, then the units of
    // block state. Each part starts at a rounded offset. The node area is not padded at its end.
    c->bands_offset = round_up(sizeof(vn_precinct_state));
    c->packet_bands_offset = c->bands_offset + round_up(nb * sizeof(vn_precinct_band));
    c->nodes_offset = c->packet_bands_offset + round_up(nb * sizeof(vn_packet_band));
    c->record_bytes = c->nodes_offset + size_t(units) * sizeof(vn_block_state);
    m_classes.push_back(std::move(c));
    return *(m_last = m_classes.back().get());
}

vn_precinct_state* vn_precinct_pool::allocate(vn_buffer_server& server, int64_t units,
                                              int32_t num_subbands) {
    // The ceiling check below bounds what follows from file values; this
    // only keeps the size arithmetic in range.
    if (units < 0 || num_subbands < 0 || units > (int64_t(1) << 31) - 1)
        vn_raise_error("The code-stream's structures need more memory than its limit allows; "
                       "the code-stream is probably corrupt.");
    // Parked records are unloaded oldest first until nothing is parked or the server's memory in
    // use is at or below m_limit. With a limit of 0, every parked record is unloaded.
    while (m_oldest && server.get_memory_in_use() > m_limit)
        vn_precinct_state::unload(*m_oldest->ref);
    vn_precinct_size_class& c = class_for(int32_t(units), num_subbands);
    // The record is charged before its memory is taken. If the heap then refuses, the charge is
    // refunded before the error is raised.
    server.augment_structure_bytes(int64_t(c.record_bytes));
    void* mem;
    if (vn_precinct_state* p = c.free_list) {
        c.free_list = p->next_inactive;
        --c.num_free;
        mem = p;
    } else {
        mem = ::operator new(c.record_bytes, std::nothrow);
        if (!mem) {
            server.augment_structure_bytes(-int64_t(c.record_bytes));
            heap_exhausted();
        }
        ++c.num_made;
    }
    // The placement new resets every header field, including parked and both links, so a record
    // taken from the free list starts from defaults. The band arrays are constructed in place. The
    // node area is only cast, not constructed.
    auto* p = new (mem) vn_precinct_state();
    unsigned char* base = static_cast<unsigned char*>(mem);
    p->size_class = &c;
    p->num_bands = num_subbands;
    p->bands = new (base + c.bands_offset) vn_precinct_band[size_t(num_subbands)];
    p->packet_bands = new (base + c.packet_bands_offset) vn_packet_band[size_t(num_subbands)];
    p->nodes = reinterpret_cast<vn_block_state*>(base + c.nodes_offset);
    p->charged = int64_t(c.record_bytes);
    return p;
}

// The record is unparked first because next_inactive is about to become its free-list link, which
// would corrupt the inactive list.
void vn_precinct_pool::recycle(vn_precinct_state* p) {
    if (p->parked)
        unpark(p);
    vn_precinct_size_class& c = *p->size_class;
    p->next_inactive = c.free_list;
    c.free_list = p;
    ++c.num_free;
}

// The record is pushed at the newest end. m_oldest changes only when the list was empty. A record
// that is already parked is left where it is.
void vn_precinct_pool::park(vn_precinct_state* p) {
    if (p->parked)
        return;
    p->parked = true;
    p->prev_inactive = nullptr;
    p->next_inactive = m_newest;
    if (m_newest)
        m_newest->prev_inactive = p;
    else
        m_oldest = p;
    m_newest = p;
    ++m_num_parked;
}

// The record is unlinked from the doubly linked list. When it sits at an end, m_newest or m_oldest
// moves to its neighbour.
void vn_precinct_pool::unpark(vn_precinct_state* p) {
    if (!p->parked)
        return;
    p->parked = false;
    if (p->prev_inactive)
        p->prev_inactive->next_inactive = p->next_inactive;
    else
        m_newest = p->next_inactive;
    if (p->next_inactive)
        p->next_inactive->prev_inactive = p->prev_inactive;
    else
        m_oldest = p->prev_inactive;
    p->prev_inactive = p->next_inactive = nullptr;
    --m_num_parked;
}

// This is the sum over all classes. Records freed with the pool are not subtracted.
int64_t vn_precinct_pool::get_records_made() const {
    int64_t n = 0;
    for (const auto& c : m_classes)
        n += c->num_made;
    return n;
}

int64_t vn_precinct_pool::get_records_free() const {
    int64_t n = 0;
    for (const auto& c : m_classes)
        n += c->num_free;
    return n;
}
