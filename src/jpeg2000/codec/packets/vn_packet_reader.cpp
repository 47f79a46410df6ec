// vn_packet_reader.cpp - one packet: SOP, header, EPH, body; and the SOP
// search that resumes reading after damage.
#include "jpeg2000/codec/packets/vn_packet_reader.h"

#include "jpeg2000/codec/packets/vn_block_state.h"
#include "jpeg2000/codec/codestream/vn_compressed_input.h"
#include "jpeg2000/codec/codestream/vn_marker_reader.h"
#include "jpeg2000/codec/codestream/vn_raise.h"

namespace {

constexpr const char* kResilientAdvice =
    "Use the resilient option if you would like to try to recover from this error.";
constexpr const char* kReopenAdvice = "Try re-opening the image with the resilient mode enabled.";

// Reads a big-endian 16-bit value. If only one byte is available, that byte is put back, so a
// failed read leaves the input where it was.
bool get16(vn_input& in, uint16_t& v) {
    uint8_t a, b;
    if (!in.get(a))
        return false;
    if (!in.get(b)) {
        in.putback(a);
        return false;
    }
    v = uint16_t((a << 8) | b);
    return true;
}

// Known fault codes get their own text. Any other code is printed as the marker code found inside
// the header.
[[noreturn]] void raise_fault(uint16_t code) {
    vn_raise_error([code](vnu_message& e) {
        switch (code) {
        case VN_FAULT_TOO_LARGE:
            e << "Packet header contains a representation which is not strictly illegal, but "
                 "unreasonably large so that it exceeds the dynamic range available for our "
                 "internal representation!  The problem is most likely due to a corrupted or "
                 "incorrectly constructed code-stream.  ";
            break;
        case VN_FAULT_INCLUSION:
            e << "Illegal inclusion tag tree encountered while decoding a packet header.  This "
                 "problem can arise if empty packets are used (i.e., packets whose first header "
                 "bit is 0) and the value coded by the inclusion tag tree in a subsequent packet "
                 "is not exactly equal to the index of the quality layer in which each "
                 "code-block makes its first contribution.  ";
            break;
        case VN_FAULT_MISSING_MSBS:
            e << "Illegal number of missing MSB's signalled in corrupted tag tree.  ";
            break;
        default:
            e << "Illegal marker code, ";
            vn_print_marker_code(code, e);
            e << ", found while reading packet header.  ";
            break;
        }
        e << kReopenAdvice;
    });
}

[[noreturn]] void raise_packed_exhausted() {
    vn_raise_error("Exhausted PPM/PPT marker segment data while attempting to parse a packet header!");
}

}  // namespace

// Reads the SOP, header, EPH and body of one packet in that order. The header comes from the
// packed-header data when io.packed is set, and otherwise from the code-stream. In resilient mode,
// damage yields corrupt; in the default mode the codec's error is raised instead.
vn_packet_status vn_read_packet(const vn_packet_io& io, vn_sop_state& sop, vn_packet_band* bands,
                                int32_t num_bands, int32_t layer, int32_t sequence,
                                bool by_seeking, vn_packet_facts* facts) {
    vn_compressed_input& in = *io.input;
    // Fields not reached in this call keep their defaults, such as sop_number -1.
    if (facts)
        *facts = vn_packet_facts();

    // With packed headers a tile-part's last packets may be empty, their
    // headers still waiting in the packed data while the code-stream is
    // already at the next tile-part (or at its end).
    vn_packet_status boundary = vn_packet_status::read;
    // Peeks one byte and returns it, so checking for remaining packed headers consumes nothing.
    auto packed_left = [&]() {
        uint8_t b;
        if (!io.packed || !io.packed->get(b))
            return false;
        io.packed->putback(b);
        return true;
    };
    // Returns true when the caller should give up with st. While packed headers remain, st is kept
    // in boundary and the header is still read, because an empty packet needs no body from the
    // code-stream.
    auto stop = [&](vn_packet_status st) {
        if (packed_left()) {
            boundary = st;
            return false;
        }
        return true;
    };

    // SOP marker segment (optional before every packet of a tile using SOP).
    if (sop.pending) {
        // vn_resynchronize already consumed this SOP segment. Its number must match this packet
        // modulo 65536, or the packet is reported corrupt.
        if (vn_sop_difference(sop.number, sequence) != 0)
            return vn_packet_status::corrupt;
        sop.pending = false;
        if (facts)
            facts->sop_number = sop.number;
    } else {
        // With SOP promised before every packet in resilient mode, any bytes before the next SOP
        // are skipped as garbage instead of being read as a header.
        const bool scan = io.resilient && io.expect_sop && io.use_sop;
        for (;;) {
            uint8_t b0, b1;
            if (!in.get(b0)) {
                if (stop(vn_packet_status::exhausted))
                    return vn_packet_status::exhausted;
                break;
            }
            // A byte other than 0xFF starts the header, so it is put back unless scanning.
            if (b0 != 0xFF) {
                if (scan)
                    continue;
                in.putback(b0);
                break;
            }
            if (!in.get(b1)) {
                in.putback(b0);
                if (stop(vn_packet_status::exhausted))
                    return vn_packet_status::exhausted;
                break;
            }
            // 0xFF followed by a byte below 0x90 is not a marker this loop handles. When scanning,
            // a second 0xFF is put back because it may begin a real marker. Otherwise both bytes
            // go back as header data.
            if (b1 < 0x90) {
                if (scan) {
                    if (b1 == 0xFF)
                        in.putback(b1);
                    continue;
                }
                in.putback(uint16_t(0xFF00 | b1));
                break;
            }
            const uint16_t code = uint16_t(0xFF00 | b1);
            // The SOT marker is put back so tile-part parsing finds it at the read position.
            if (code == VN_MARKER_SOT) {
                in.putback(code);
                if (stop(vn_packet_status::tile_part_end))
                    return vn_packet_status::tile_part_end;
                break;
            }
            if (code == VN_MARKER_EOC) {
                in.putback(code);
                if (stop(vn_packet_status::exhausted))
                    return vn_packet_status::exhausted;
                break;
            }
            if (code == VN_MARKER_SOP && io.use_sop) {
                uint16_t length, number;
                if (!get16(in, length) || !get16(in, number))
                    return vn_packet_status::exhausted;
                if (length != 4 && io.resilient)
                    return vn_packet_status::corrupt;
                // When packets are reached by seeking, SOP numbers are not compared. In resilient
                // mode a wrong number is remembered in sop for resynchronisation, not reported.
                if (!by_seeking && vn_sop_difference(number, sequence) != 0) {
                    if (io.resilient) {
                        sop.pending = true;
                        sop.number = number;
                        return vn_packet_status::corrupt;
                    }
                    vn_raise_error([&](vnu_message& e) {
                        e << "Out-of-sequence SOP marker found while attempting to read a packet "
                             "from the code-stream!\n"
                          << "\tFound sequence number " << int32_t(number) << ", but expected "
                          << int32_t(sequence & 0xFFFF) << ".\n"
                          << kResilientAdvice;
                    });
                }
                if (facts)
                    facts->sop_number = number;
                break;
            }
            // Any other marker from 0xFF90 up is skipped when scanning. In resilient mode it is
            // put back and the packet reported corrupt; otherwise it is an error.
            if (scan)
                continue;
            if (io.resilient) {
                in.putback(code);
                return vn_packet_status::corrupt;
            }
            vn_raise_error([&](vnu_message& e) {
                e << "Illegal marker code found while attempting to read a packet from the "
                     "code-stream!\n"
                  << "\tIllegal marker code is ";
                vn_print_marker_code(code, e);
                e << ".\n" << kResilientAdvice;
            });
        }
    }

    // Header.
    vn_input* hsrc = io.packed ? io.packed : static_cast<vn_input*>(&in);
    // Marker detection only applies to headers read from the code-stream in resilient mode;
    // packed-header data is not checked.
    const bool watch = io.resilient && !io.packed;
    vn_header_in hin(hsrc);
    if (facts) {
        facts->header_start = io.packed ? -1 : in.get_position();
        facts->packed_header_start = io.packed ? io.packed->get_replay_position() : -1;
    }
    // Sum of the body bytes that the code-blocks' headers claim for this packet.
    uint64_t total = 0;
    if (watch)
        in.enable_marker_detection();
    try {
        // A first header bit of 0 marks an empty packet, with no code-block headers.
        if (hin.get_bit()) {
            for (int32_t b = 0; b < num_bands; ++b) {
                vn_block_state* blk = bands[b].blocks;
                const int64_t n = int64_t(bands[b].rows) * bands[b].cols;
                for (int64_t i = 0; i < n; ++i)
                    total += blk[i].read_header(hin, *io.server, layer);
            }
        }
        hin.finish();
    } catch (const vn_header_exhausted&) {
        if (watch)
            in.disable_marker_detection();
        if (io.packed)
            raise_packed_exhausted();
        return vn_packet_status::exhausted;
    } catch (const vn_packet_fault& f) {
        if (watch) {
            in.disable_marker_detection();
            return vn_packet_status::corrupt;
        }
        raise_fault(f.code);
    } catch (const vn_marker_code& m) {
        if (watch)
            return vn_packet_status::corrupt;
        raise_fault(m.code);
    }
    if (watch)
        in.disable_marker_detection();
    if (facts)
        facts->header_bytes = hin.bytes_read();

    // EPH.
    if (io.use_eph) {
        // EPH is read from the same source as the header, packed or code-stream.
        uint16_t code;
        if (!get16(*hsrc, code)) {
            if (io.packed)
                raise_packed_exhausted();
            return vn_packet_status::exhausted;
        }
        if (code != VN_MARKER_EPH) {
            if (watch) {
                hsrc->putback(code);
                return vn_packet_status::corrupt;
            }
            vn_raise_error([&](vnu_message& e) {
                e << "Expected to find EPH marker following packet header.  Found ";
                vn_print_marker_code(code, e);
                e << " instead.";
            });
        }
    }

    // Body.
    if (facts)
        facts->body_bytes = int64_t(total);
    // The code-stream is already at the next tile-part or its end. A packet that claims body bytes
    // cannot be completed, so the boundary status found during the SOP step is returned.
    if (total > 0 && boundary != vn_packet_status::read)
        return boundary;  // the body is not there: the blocks keep what they had
    if (total > 0) {
        if (io.resilient)
            in.enable_marker_detection();
        try {
            for (int32_t b = 0; b < num_bands; ++b) {
                vn_block_state* blk = bands[b].blocks;
                const int64_t n = int64_t(bands[b].rows) * bands[b].cols;
                for (int64_t i = 0; i < n; ++i)
                    if (blk[i].packet_bytes)
                        blk[i].read_body(in, *io.server, io.in_place);
            }
        } catch (const vn_marker_code&) {
            return vn_packet_status::corrupt;
        }
        // A body ending on 0xFF overran into a marker only when the bytes
        // after it complete one; some encoders leave a 0xFF at the end of
        // their codeword segments, and those bodies are whole.
        if (io.resilient && !in.disable_marker_detection() && in.completes_marker()) {
            in.putback(uint8_t(0xFF));
            return vn_packet_status::corrupt;
        }
    }
    return vn_packet_status::read;
}

// Accepts an SOP candidate only when it is ahead of the current packet, within the tile's packet
// count, and, if more than 3 ahead while SOP is expected everywhere, preceded by one rejected far
// candidate. For example, at sequence 10, a candidate 20 is skipped and a following candidate 21
// is accepted.
bool vn_resynchronize(const vn_packet_io& io, vn_sop_state& sop, int32_t sequence,
                      int64_t total_packets, bool& sot) {
    vn_compressed_input& in = *io.input;
    sot = false;
    const bool trust0 = !io.expect_sop;
    bool trust = trust0;
    for (;;) {
        int32_t n = -1;
        // A number remembered by vn_read_packet is tried before any scanning.
        if (sop.pending) {
            n = sop.number;
            sop.pending = false;
        } else {
            uint8_t b0, b1;
            while (n < 0) {
                if (!in.get(b0))
                    return false;
                if (b0 != 0xFF)
                    continue;
                if (!in.get(b1))
                    return false;
                uint16_t length;
                // A second 0xFF is put back so it can start the next marker.
                if (b1 == 0xFF) {
                    in.putback(b1);
                } else if (b1 == 0x90) {
                    if (!get16(in, length))
                        return false;
                    if (length == 10) {
                        in.putback(length);
                        in.putback(VN_MARKER_SOT);
                        sot = true;
                        return false;
                    }
                    in.putback(length);
                } else if (b1 == 0x91) {
                    if (!get16(in, length))
                        return false;
                    uint16_t number;
                    if (length == 4 && get16(in, number))
                        n = number;
                    else
                        in.putback(length);
                } else if (b1 == 0xD9) {
                    in.putback(VN_MARKER_EOC);
                    return false;
                }
            }
        }
        // Sequence numbers are 16 bits: how far ahead of this packet does
        // the candidate lie, modulo 65536? Half the range counts as behind.
        const int32_t ahead = (n - (sequence & 0xFFFF)) & 0xFFFF;
        // ahead 0 is the current packet itself, and values from 0x8000 up lie behind it; both are
        // rejected and trust is reset. For example, at sequence 65534, candidate 2 gives (2 -
        // 65534) & 0xFFFF = 4.
        if (ahead == 0 || ahead >= 0x8000) {
            trust = trust0;
            continue;
        }
        if (ahead > 3 && !trust) {
            trust = true;
            continue;
        }
        // A candidate beyond the tile's last packet cannot be real.
        if (int64_t(sequence) + ahead >= total_packets) {
            trust = trust0;
            continue;
        }
        // The candidate is left pending, so the packet that starts at it reads its SOP from sop
        // instead of the stream.
        sop.pending = true;
        sop.number = n;
        return true;
    }
}
