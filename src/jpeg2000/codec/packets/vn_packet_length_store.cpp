// vn_packet_length_store.cpp - PLT decoding and precinct addresses.
#include "jpeg2000/codec/packets/vn_packet_length_store.h"

#include "jpeg2000/codec/codestream/vn_raise.h"

namespace {

// A packet length is at most five 7-bit groups; longer ones would not fit
// the 32-bit lengths of the syntax.
constexpr int kMaxGroups = 5;

// True when there is more than one layer and the order is 0 or 1 (per the header, LRCP or RLCP) or
// a POC order is present. In these sequences a precinct's packets are not consecutive, so summing
// m_layers packet lengths would not give a precinct length.
bool restarts_sequence(const vn_packet_sequencing& s) {
    return s.layers > 1 && (s.order == 0 || s.order == 1 || s.has_poc_order);
}

}  // namespace

// Hands every buffer in the chain back to the server before forgetting the pointers. It also
// clears m_server, so the store stays inactive until activate is called again.
void vn_packet_length_store::reset() {
    if (m_server)
        m_server->release_chain(m_head);
    m_server = nullptr;
    m_head = m_tail = nullptr;
    m_read_pos = m_write_pos = 0;
    m_num_lengths = 0;
    m_next_address = 0;
    m_bytes_left = 0;
    m_runs_to_end = false;
    m_layers = 0;
    m_packets_missing = 0;
    m_running_total = 0;
    m_expected_index = 0;
    m_used = false;
}

// Counts only once at least one address has been handed out (m_used) and the body has a known
// length. It is checked before each new segment so that a shortfall of lengths is reported while
// PLT data is still being read.
bool vn_packet_length_store::unassigned_bytes_left() const {
    // Bytes of the current body not yet covered by stored precinct lengths.
    return !m_runs_to_end && m_bytes_left > 0 && m_num_lengths == 0 && m_used;
}

// Writes one precinct length as 7-bit groups into the buffer chain. The do-while loop emits at
// least one group even for zero. The cap of ten groups covers any non-negative 64-bit value. For
// example, 300 splits into groups 44 and 2 and is written as 0x82, 0x2C.
void vn_packet_length_store::push_length(int64_t length) {
    // Most significant group first, top bit marking that more follow.
    uint8_t groups[10];
    int n = 0;
    do {
        groups[n++] = uint8_t(length & 0x7F);
        length >>= 7;
    } while (length > 0 && n < 10);
    for (int i = n - 1; i >= 0; --i) {
        // Takes a fresh buffer when there is none yet or the tail is full. The first buffer also
        // becomes the head, with reading starting at its beginning.
        if (!m_tail || m_write_pos >= VN_CODE_BUFFER_BYTES) {
            vn_code_buffer* b = m_server->get();
            if (m_tail)
                m_tail->next = b;
            else {
                m_head = b;
                m_read_pos = 0;
            }
            m_tail = b;
            m_write_pos = 0;
        }
        m_tail->data[m_write_pos++] = uint8_t(groups[i] | (i > 0 ? 0x80 : 0));
    }
    ++m_num_lengths;
}

// Decodes the oldest stored length in the order it was pushed. Precondition: at least one length
// is stored; next_precinct_address checks this before calling.
int64_t vn_packet_length_store::pop_length() {
    int64_t length = 0;
    for (;;) {
        // A head buffer is released only when a later buffer exists, so the buffer still being
        // written to is never handed back here.
        if (m_head != m_tail && m_read_pos >= VN_CODE_BUFFER_BYTES) {
            vn_code_buffer* used = m_head;
            m_head = m_head->next;
            m_read_pos = 0;
            m_server->release(used);
        }
        const uint8_t b = m_head->data[m_read_pos++];
        length = (length << 7) | (b & 0x7F);
        if (!(b & 0x80))
            break;
    }
    --m_num_lengths;
    if (m_num_lengths == 0) {
        // Keep nothing behind: the next length starts a fresh chain.
        m_server->release_chain(m_head);
        m_head = m_tail = nullptr;
        m_read_pos = m_write_pos = 0;
    }
    return length;
}

// Does nothing while the store is inactive. The first byte of the segment is its index, which must
// run 0, 1, 2, ... within a tile-part; start_tpart sets the expected index back to 0.
void vn_packet_length_store::add_segment(const uint8_t* bytes, int32_t length,
                                         const vn_packet_sequencing& seq) {
    if (!m_server)
        return;
    if (length < 1 || bytes[0] != m_expected_index)
        vn_raise_error("PLT marker segments appear out of order within one or more tile-part "
                       "headers.  While this is not illegal, it is highly inadvisable since it "
                       "prevents immediate condensation of the pointer information by efficient "
                       "parsers.  To process this code-stream, you will have to open it again, "
                       "with file seeking disabled.");
    ++m_expected_index;
    // Runs before the new lengths are added. If addresses were already taken and the lengths ran
    // out while body bytes remain, the earlier PLT data was too short.
    if (unassigned_bytes_left())
        vn_raise_error("There appears to be a problem with the PLT marker segments included in "
                       "the input code-stream.  The PLT marker segments encountered so far do not "
                       "have sufficient length information to describe the lengths of all "
                       "packets in the tile-parts encountered so far.  To process this "
                       "code-stream, you will have to open it again, with file seeking "
                       "disabled.");
    // The first segment fixes the layer count that every later segment and tile-part must match.
    const bool first = m_layers == 0;
    if (first)
        m_layers = seq.layers;
    // The precinct sum below only describes a precinct when its packets are adjacent. On a
    // mismatch or an unsuitable order, the store deactivates itself. It reports an error only if
    // addresses were already used; otherwise PLT data is just not used for this tile.
    if (seq.layers < 1 || seq.layers != m_layers || restarts_sequence(seq)) {
        vn_buffer_server* server = m_server;
        const bool was_used = m_used;
        reset();
        if (was_used)
            vn_raise_error("Unexpected change in coding parameters or packet sequencing detected "
                           "while parsing packet length information in PLT marker segments.  "
                           "While this is not illegal, it is highly inadvisable.  To process "
                           "this code-stream, open it again with file seeking disabled!");
        (void)server;  // the store stays inactive for this tile
        return;
    }
    // Parsing starts after the index byte. Each packet length is a run of bytes whose top bit
    // marks that more follow.
    int32_t i = 1;
    while (i < length) {
        int64_t packet = 0;
        int groups = 0;
        for (;;) {
            if (i >= length)
                vn_raise_error("Malformed PLT marker segment encountered in tile-part header.  "
                               "Segment terminates part of the way through a multi-byte packet "
                               "length specification!");
            const uint8_t b = bytes[i++];
            if (++groups > kMaxGroups)
                vn_raise_error("Malformed PLT marker segment encountered in tile-part header.  "
                               "A packet length uses more than five 7-bit groups.");
            packet = (packet << 7) | (b & 0x7F);
            if (!(b & 0x80))
                break;
        }
        // Sums each run of m_layers packet lengths into one precinct length. For example, with 3
        // layers and packet lengths 10, 0 and 5, the value 15 is pushed. The running state
        // survives across segments, so a precinct may straddle two of them.
        if (m_packets_missing == 0) {
            m_packets_missing = m_layers;
            m_running_total = 0;
        }
        m_running_total += packet;
        if (--m_packets_missing == 0)
            push_length(m_running_total);
    }
}

// A tile-part with an empty, bounded body changes nothing. Otherwise this arms the address cursor
// for the new body.
void vn_packet_length_store::start_tpart(int64_t body_address, int64_t body_length,
                                         const vn_packet_sequencing& seq, bool packed_headers,
                                         bool runs_to_end) {
    m_expected_index = 0;
    if (!m_server || (body_length == 0 && !runs_to_end))
        return;
    // No lengths were stored and none ever used, so this tile has no usable PLT data; the reset
    // deactivates the store.
    if (m_num_lengths == 0 && !m_used) {
        reset();
        return;
    }
    if (packed_headers || seq.layers < 1 || seq.layers != m_layers || seq.order < 0 ||
        restarts_sequence(seq)) {
        const bool was_used = m_used;
        reset();
        if (was_used)
            vn_raise_error("Unexpected change in coding parameters or packet sequencing detected "
                           "after parsing packet length information in PLT marker segments.  "
                           "While this is not illegal, it is highly inadvisable.  To process "
                           "this code-stream, open it again with file seeking disabled!");
        return;
    }
    // Addresses are handed out from the body start onward. m_bytes_left bounds them unless the
    // body runs to the end of the code-stream.
    m_next_address = body_address;
    m_bytes_left = body_length;
    m_runs_to_end = runs_to_end;
}

int64_t vn_packet_length_store::next_precinct_address() {
    if (!m_server)
        return 0;
    // -1 tells the caller that this tile-part body has no precincts left.
    if (m_bytes_left <= 0 && !m_runs_to_end)
        return -1;
    if (m_num_lengths == 0)
        vn_raise_error("Unexpectedly ran out of packet length information while processing "
                       "tile-parts.  Most likely cause is that PLT marker segments are malformed, "
                       "incomplete, or do not appear until after the packets whose lengths they "
                       "describe.  All of these conditions are violations of the standard!");
    const int64_t length = pop_length();
    // When the body runs to the end, its length is unknown and no bound is checked.
    if (!m_runs_to_end) {
        if (length > m_bytes_left)
            vn_raise_error("Tile-part holds some but not all the packets of a precinct for which "
                           "PLT information is being used to extract precinct addresses for "
                           "random access.  In particular, the current tile has its packets "
                           "sequenced so that all packets of any given precinct appear "
                           "consecutively and yet a tile-part boundary has been inserted between "
                           "the packets of a precinct.  While this is not illegal, it indicates "
                           "very poor judgement in the placement of tile-part boundaries.  To "
                           "process this code-stream, you will have to open it again with file "
                           "seeking disabled.");
        m_bytes_left -= length;
    }
    // From here on, any change in sequencing is an error rather than a silent deactivation.
    m_used = true;
    const int64_t address = m_next_address;
    m_next_address += length;
    return address;
}
