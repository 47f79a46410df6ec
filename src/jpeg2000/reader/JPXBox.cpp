// JPXBox.cpp - reading and re-writing the kept metadata boxes.
#include "jpeg2000/reader/JPXBox.h"

#include <cstring>
#include <new>

#include "jpeg2000/reader/Jpeg2000BoxReading.h"
#include "jpeg2000/jp2/jp2_input_box.h"
#include "jpeg2000/jp2/jp2_output_box.h"

namespace {

void writeBytes(jp2_output_box& out, const uint8_t* data, size_t size) {
    // The box writer takes 32-bit counts.
    while (size > 0) {
        // Sends the bytes in pieces of at most 2^30 so each count fits a positive int32_t: a
        // payload of 2^31 + 5 bytes goes out as 2^30, 2^30 and 5. An empty payload writes nothing.
        const int32_t n = size > 0x40000000u ? 0x40000000 : int32_t(size);
        out.write(data, n);
        data += n;
        size -= size_t(n);
    }
}

}  // namespace

// Each kind maps to its box code, and the number-list code is built from its four letters; 0 comes
// back only for a value outside the enum.
uint32_t JPXBox::boxTypeCode() const {
    switch (m_type) {
    case JPXBoxTypeXML: return jp2_xml_4cc;
    case JPXBoxTypeUUID: return jp2_uuid_4cc;
    case JPXBoxTypeLabel: return jp2_label_4cc;
    case JPXBoxTypeNList: return jp2_box_type("nlst");
    case JPXBoxTypeAssoc: return jp2_association_4cc;
    }
    return 0;
}

// When target is non-null, superBox is ignored and the box is top-level; otherwise the box is
// nested in superBox, which is how association children are written.
QXStatusCode JPXBox::write(jp2_family_tgt* target, jp2_output_box* superBox) const {
    jp2_output_box out;
    if (target)
        out.open(target, boxTypeCode());
    else
        out.open(superBox, boxTypeCode());
    writeContents(out);
    out.close();
    return qxs::kSuccess;
}

QXStatusCode JPXBoxXML::read(jp2_input_box& box) { return readBoxContents(box, m_payload); }

void JPXBoxXML::writeContents(jp2_output_box& out) const {
    writeBytes(out, m_payload.data(), m_payload.size());
}

JPXBoxUUID::JPXBoxUUID(const uint8_t uuid[16], std::vector<uint8_t> payload)
    : JPXBox(JPXBoxTypeUUID), m_hasUuid(true), m_payload(std::move(payload)) {
    // The identifier is copied so that writeContents can put it ahead of the payload.
    std::memcpy(m_uuid, uuid, 16);
}

QXStatusCode JPXBoxUUID::read(jp2_input_box& box) {
    // A box read from a file keeps its identifier inside the payload, so the flag is cleared to
    // keep writeContents from writing the identifier a second time.
    m_hasUuid = false;
    return readBoxContents(box, m_payload);
}

void JPXBoxUUID::writeContents(jp2_output_box& out) const {
    if (m_hasUuid) writeBytes(out, m_uuid, 16);
    writeBytes(out, m_payload.data(), m_payload.size());
}

QXStatusCode JPXBoxLabel::read(jp2_input_box& box) {
    std::vector<uint8_t> contents;
    const QXStatusCode status = readBoxContents(box, contents);
    if (status != qxs::kSuccess) return status;
    // The bytes are copied as they are, NULs included, but getText and writeContents both stop at
    // the first NUL.
    try {
        m_text.assign(contents.begin(), contents.end());
    } catch (const std::bad_alloc&) {
        return qxs::kOutOfMemory;
    }
    return qxs::kSuccess;
}

void JPXBoxLabel::writeContents(jp2_output_box& out) const {
    const char* text = m_text.c_str();
    // Only the text before the first NUL is written, so a label read with embedded NULs is written
    // back shorter.
    writeBytes(out, reinterpret_cast<const uint8_t*>(text), std::strlen(text));
}

QXStatusCode JPXBoxNList::read(jp2_input_box& box) {
    uint32_t value = 0;
    // Reads whole 32-bit numbers until read_u32 fails. If an append fails, the numbers read so far
    // stay in the list.
    while (box.read_u32(value)) {
        const QXStatusCode status = m_numbers.append(value);
        if (status != qxs::kSuccess) return status;
    }
    return qxs::kSuccess;
}

void JPXBoxNList::writeContents(jp2_output_box& out) const {
    for (uint32_t i = 0; i < m_numbers.getCount(); ++i) out.write_u32(uint32_t(m_numbers.get(i)));
}

// The association owns its first child and every child in the list, and deletes them along with
// itself.
JPXBoxAssoc::~JPXBoxAssoc() {
    delete m_first;
    for (uint32_t i = 0; i < m_children.getCount(); ++i) delete m_children.getPointer<JPXBox>(i);
}

QXStatusCode JPXBoxAssoc::read(jp2_input_box&) { return qxs::kUnreachable; }

void JPXBoxAssoc::setFirstChild(JPXBox* child) {
    // The previous first child is deleted before the new one is taken, so replacing it does not
    // leak.
    delete m_first;
    m_first = child;
}

QXStatusCode JPXBoxAssoc::addChild(JPXBox* child) {
    const QXStatusCode status = m_children.append(reinterpret_cast<JPXList::Item>(child));
    // On failure the child is deleted here, so the caller must not use or delete it afterwards.
    if (status != qxs::kSuccess) delete child;
    return status;
}

void JPXBoxAssoc::writeContents(jp2_output_box& out) const {
    // The first child is written before the list, each as a sub-box of out; null entries in the
    // list are skipped.
    if (m_first) m_first->write(nullptr, &out);
    for (uint32_t i = 0; i < m_children.getCount(); ++i)
        if (JPXBox* child = getChild(i)) child->write(nullptr, &out);
}
