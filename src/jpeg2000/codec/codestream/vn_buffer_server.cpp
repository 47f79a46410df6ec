// vn_buffer_server.cpp - grouped code buffers and structure accounting.
#include "jpeg2000/codec/codestream/vn_buffer_server.h"

#include <new>

#include "jpeg2000/codec/codestream/vn_raise.h"

namespace {
// Each grow adds this many groups of four buffers, all allocated as one array.
constexpr int kGroupsPerBlock = 64;
// This is the top bit of a buffer's word; the low 6 bits keep its position, so group_of can step
// back to the group's first buffer.
constexpr uint16_t kInUse = 0x8000;
}  // namespace

vn_buffer_server::~vn_buffer_server() {
    try {
        if (m_full_groups > 0) {
            vnu_warning w(kVnuCoreWarningBanner);
            w << "The compressed data buffer server is being destroyed before all allocated "
                 "buffers have been returned.  The problem is most likely connected with a bug "
                 "in the code-block destruction code.";
        }
        if (m_structure_bytes != 0) {
            vnu_warning w(kVnuCoreWarningBanner);
            w << "The compressed data buffer server is being destroyed before all size "
                 "accounting associated with fixed data structures has been completed.  This is "
                 "most likely due to a bug in the memory accounting logic used for dynamic cache "
                 "management.";
        }
    } catch (...) {
        // A handler that throws on warnings must not escape a destructor.
    }
}

void vn_buffer_server::detach() {
    // The count starts at one reference from construction, and the last detach deletes the server,
    // so nothing may touch a member after this call.
    if (--m_refs <= 0)
        delete this;
}

void vn_buffer_server::augment_structure_bytes(int64_t delta) {
    // Only growth is checked, so a refund always succeeds. The limit counts buffer blocks as well:
    // with a 1 GiB ceiling and 1000 MiB already held, a charge of 30 MiB is refused.
    if (delta > 0 && delta > m_ceiling - m_structure_bytes - m_block_bytes)
        vn_raise_error([&](vnu_message& e) {
            e << "The code-stream's structures need more memory than the limit of "
              << int32_t(m_ceiling >> 20) << " MiB allows; the code-stream is probably corrupt.";
        });
    m_structure_bytes += delta;
    if (m_structure_bytes > m_peak_structure_bytes)
        m_peak_structure_bytes = m_structure_bytes;
}

void vn_buffer_server::grow() {
    // The block is checked against the ceiling before it is allocated, so a refused block leaves
    // the counts untouched.
    const int64_t bytes = int64_t(kGroupsPerBlock) * 4 * int64_t(sizeof(vn_code_buffer));
    if (bytes > m_ceiling - m_structure_bytes - m_block_bytes)
        vn_raise_error([&](vnu_message& e) {
            e << "The code-stream's compressed data buffers need more memory than the limit of "
              << int32_t(m_ceiling >> 20) << " MiB allows; the code-stream is probably corrupt.";
        });
    std::unique_ptr<vn_code_buffer[]> block(new (std::nothrow) vn_code_buffer[kGroupsPerBlock * 4]);
    if (!block)
        vn_raise_error("Out of memory while allocating compressed data buffers.");
    m_block_bytes += bytes;
    for (int g = 0; g < kGroupsPerBlock; ++g) {
        // Each group's first buffer goes on the free list, so the last group carved ends up at the
        // head.
        vn_code_buffer* grp = block.get() + 4 * g;
        for (int i = 0; i < 4; ++i)
            grp[i].word = uint16_t(i);
        grp[0].next = m_free;
        m_free = grp;
    }
    m_num_groups += kGroupsPerBlock;
    m_blocks.push_back(std::move(block));
}

vn_code_buffer* vn_buffer_server::get() {
    if (!m_free)
        grow();
    vn_code_buffer* head = m_free;
    vn_code_buffer* grp = group_of(head);
    // Buffers before the head's position are tried first, so the head stays the group's
    // representative on the list while one of them is free.
    const int pos = head->word & 0x3F;
    for (int i = 0; i < pos; ++i)
        if (!(grp[i].word & kInUse)) {
            grp[i].word |= kInUse;
            grp[i].next = nullptr;
            return grp + i;
        }
    // The head itself; a later free buffer of the group takes its place.
    vn_code_buffer* next_free = head->next;
    head->word |= kInUse;
    head->next = nullptr;
    vn_code_buffer* successor = nullptr;
    // Counting down leaves the lowest free position above the head: with the head at 1 and buffers
    // 2 and 3 free, buffer 2 takes its place.
    for (int i = 3; i > pos; --i)
        if (!(grp[i].word & kInUse))
            successor = grp + i;
    if (successor) {
        successor->next = next_free;
        m_free = successor;
    } else {
        // No free buffer is left, so the group leaves the list and counts as full.
        m_free = next_free;
        if (++m_full_groups > m_peak_full_groups)
            m_peak_full_groups = m_full_groups;
    }
    return head;
}

void vn_buffer_server::release(vn_code_buffer* buf) {
    if (!buf)
        return;
    vn_code_buffer* grp = group_of(buf);
    // This is read before the bit is cleared. Only a group that was full lacks a representative on
    // the free list, so only then is this buffer pushed; otherwise the group is already listed.
    bool all_used = true;
    for (int i = 0; i < 4; ++i)
        all_used = all_used && (grp[i].word & kInUse);
    buf->word &= uint16_t(~kInUse);
    buf->next = nullptr;
    if (all_used) {
        buf->next = m_free;
        m_free = buf;
        --m_full_groups;
    }
}

void vn_buffer_server::release_chain(vn_code_buffer* head) {
    while (head) {
        // The link is read first because release clears it.
        vn_code_buffer* next = head->next;
        release(head);
        head = next;
    }
}

void vn_structure_charge::charge(int64_t bytes) {
    if (!m_server || bytes == 0)
        return;
    // m_bytes grows only after the server call returns, so the refund in reset matches what the
    // server accepted.
    m_server->augment_structure_bytes(bytes);
    m_bytes += bytes;
}

void vn_structure_charge::reset() {
    if (m_server && m_bytes)
        m_server->augment_structure_bytes(-m_bytes);
    m_bytes = 0;
}
