// Jpeg2000ReaderSource.cpp - code-stream tables, the metadata box tree and
// UUID box reads shared by every JPEG 2000 reader source.
#include "jpeg2000/reader/Jpeg2000ReaderSource.h"

#include <new>

#include "framework/QXIOStreamInf.h"
#include "jpeg2000/reader/JPXBox.h"
#include "jpeg2000/reader/Jpeg2000BoxReading.h"
#include "jpeg2000/reader/Jpeg2000CompressedSource.h"
#include "jpeg2000/reader/Jpeg2000CompressedSourceControl.h"
#include "jpeg2000/codec/codestream/vnu_codestream.h"
#include "jpeg2000/jp2/jp2_input_box.h"
#include "jpeg2000/jp2/jpx_source.h"

Jpeg2000ReaderSource::Jpeg2000ReaderSource() = default;

// The code-stream entries are closed before the JPX and family sources are reset, because each
// entry's box comes from m_jpxSource through get_codestream and open_stream.
Jpeg2000ReaderSource::~Jpeg2000ReaderSource() {
    for (CodestreamEntry& entry : m_codestreams) closeEntry(entry);
    m_codestreams.clear();
    try {
        // m_jpxSource was opened on m_familySource, so it is reset first.
        m_jpxSource.reset();
        m_familySource.reset();
    } catch (...) {
        // A codec complaint while tearing down changes nothing.
    }
    // The list holds raw JPXBox pointers that readMetadataBoxes appended, so each kept box is
    // deleted here one by one before the unique_ptr frees the list itself.
    if (m_metadataBoxes)
        for (uint32_t i = 0; i < m_metadataBoxes->getCount(); ++i)
            delete m_metadataBoxes->getPointer<JPXBox>(i);
}

// The code-stream is destroyed before its box is closed, since it was created on that box.
// Exceptions are swallowed so that the destructors can call this. The entry is left empty with no
// users, so a later openCodestream builds it afresh.
void Jpeg2000ReaderSource::closeEntry(CodestreamEntry& entry) noexcept {
    try {
        if (entry.codestream) entry.codestream->destroy();
    } catch (...) {
    }
    entry.codestream.reset();
    try {
        if (entry.box) entry.box->close();
    } catch (...) {
    }
    entry.box = nullptr;
    entry.jpxCodestream.reset();
    entry.users = 0;
}

vnu_codestream* Jpeg2000ReaderSource::getCodestream(int32_t index) const {
    // An out-of-range index gives null. So does an entry that was never opened or has been closed.
    if (index < 0 || index >= int32_t(m_codestreams.size())) return nullptr;
    return m_codestreams[size_t(index)].codestream.get();
}

JPXBox* Jpeg2000ReaderSource::getMetadataBox(uint32_t index) const {
    return m_metadataBoxes ? m_metadataBoxes->getPointer<JPXBox>(index) : nullptr;
}

// The slot is cleared before dropHeldDecode runs, so the source no longer points at the old holder
// whatever that call does. A caller that is the holder keeps its own decode.
void Jpeg2000ReaderSource::takeDecodeTurn(const HeldDecode* caller) noexcept {
    HeldDecode* held = m_heldDecode;
    if (!held || held == caller) return;
    m_heldDecode = nullptr;
    held->dropHeldDecode();
}

// Any other holder's decode is ended first, so at most one held decode exists at a time.
void Jpeg2000ReaderSource::holdDecode(HeldDecode* holder) noexcept {
    takeDecodeTurn(holder);
    m_heldDecode = holder;
}

// An out-of-range index counts as success.
QXStatusCode Jpeg2000ReaderSource::closeCodestream(int32_t index) {
    if (index < 0 || index >= int32_t(m_codestreams.size())) return qxs::kSuccess;
    CodestreamEntry& entry = m_codestreams[size_t(index)];
    // This is a reference count: two readers give users 2, the first close drops it to 1, and the
    // second close releases the entry. A close with 0 or 1 users releases it.
    if (entry.users > 1) {
        --entry.users;
        return qxs::kSuccess;
    }
    entry.users = 0;
    closeEntry(entry);
    return qxs::kSuccess;
}

QXStatusCode Jpeg2000ReaderSource::initializeCodestreams() {
    QXStatusCode status = m_control->openStream();
    if (status != qxs::kSuccess) return status;
    // A raw code-stream always counts as exactly one code-stream.
    uint32_t count = 1;
    if (m_jpxSource) {
        count = 0;
        m_jpxSource->get_num_codestreams(count);
        if (count == 0) {
            // Asking for the first code-stream raises the source's account
            // of why there is none.
            m_jpxSource->get_codestream(0, true);
            return qxs::kJp2NotJpeg2000;
        }
        // Code-stream indices are int32_t, so a count above INT32_MAX is rejected.
        if (count > uint32_t(INT32_MAX)) return qxs::kJp2NotJpeg2000;
    }
    try {
        // Clearing before resizing makes every entry start empty with 0 users.
        m_codestreams.clear();
        m_codestreams.resize(count);
    } catch (const std::bad_alloc&) {
        return qxs::kOutOfMemory;
    }
    m_numCodestreams = int32_t(count);
    if (m_jpxSource) {
        // Only the JP2 family gets a box list; for a raw code-stream getNumMetadataBoxes gives 0.
        m_metadataBoxes.reset(new (std::nothrow) JPXList);
        if (!m_metadataBoxes) return qxs::kOutOfMemory;
        status = readMetadataBoxes();
        if (status != qxs::kSuccess) return status;
    }
    m_control->closeStream();
    return qxs::kSuccess;
}

QXStatusCode Jpeg2000ReaderSource::readMetadataBoxes() {
    jp2_input_box box;
    // The first box is the signature.
    if (!box.open(m_familySource.get())) return qxs::kSuccess;
    box.close();
    // Top-level boxes are visited in file order. Kinds that are not kept come back null and are
    // skipped.
    while (box.open_next()) {
        JPXBox* kept = nullptr;
        const QXStatusCode status = readMetadataBox(box, kept);
        box.close();
        if (status != qxs::kSuccess) return status;
        if (kept && m_metadataBoxes->append(reinterpret_cast<JPXList::Item>(kept)) != qxs::kSuccess) {
            // The box that failed to go into the list is freed here. Boxes already appended stay
            // for the destructor to free.
            delete kept;
            return qxs::kOutOfMemory;
        }
    }
    return qxs::kSuccess;
}

QXStatusCode Jpeg2000ReaderSource::readMetadataBox(jp2_input_box& box, JPXBox*& result, int depth) {
    result = nullptr;
    const uint32_t type = box.get_box_type();
    std::unique_ptr<JPXBox> made;
    // Unrecognised box types fall to the last branch and give a null result with success, so the
    // walk goes on.
    if (type == jp2_uuid_4cc)
        made.reset(new (std::nothrow) JPXBoxUUID);
    else if (type == jp2_label_4cc)
        made.reset(new (std::nothrow) JPXBoxLabel);
    else if (type == jp2_xml_4cc)
        made.reset(new (std::nothrow) JPXBoxXML);
    else if (type == jp2_box_type("nlst"))
        made.reset(new (std::nothrow) JPXBoxNList);
    else if (type == jp2_association_4cc) {
        std::unique_ptr<JPXBoxAssoc> assoc(new (std::nothrow) JPXBoxAssoc);
        if (!assoc) return qxs::kOutOfMemory;
        // The top-level association has depth 0, so an association nested 64 levels down is still
        // kept but gets no children.
        if (depth < kMaxAssociationDepth) {
            jp2_input_box sub;
            if (sub.open(&box)) {
                JPXBox* child = nullptr;
                QXStatusCode status = readMetadataBox(sub, child, depth + 1);
                sub.close();
                if (status != qxs::kSuccess) return status;
                // The first sub-box is set even when it is null (a kind that is not kept). Later
                // sub-boxes are added only when they are kept.
                assoc->setFirstChild(child);
                while (sub.open_next()) {
                    status = readMetadataBox(sub, child, depth + 1);
                    sub.close();
                    if (status != qxs::kSuccess) return status;
                    if (child && (status = assoc->addChild(child)) != qxs::kSuccess) return status;
                }
            }
        }
        // The association is returned even with no children.
        result = assoc.release();
        return qxs::kSuccess;
    } else {
        return qxs::kSuccess;
    }
    if (!made) return qxs::kOutOfMemory;
    // The box reads its own content from the open box; on failure `made` frees it.
    const QXStatusCode status = made->read(box);
    if (status != qxs::kSuccess) return status;
    result = made.release();
    return qxs::kSuccess;
}

QXStatusCode Jpeg2000ReaderSource::readUUIDBox(const uint8_t uuid[16], std::vector<uint8_t>& payload) {
    // The payload is cleared first, so every failure leaves it empty.
    payload.clear();
    if (!m_familySource || !m_control) return qxs::kJp2UuidNotFound;
    QXStatusCode status = m_control->openStream();
    if (status != qxs::kSuccess) return status;
    QXStatusCode lookup;
    try {
        lookup = findUUIDBox(*m_familySource, uuid, payload);
    } catch (...) {
        m_control->closeStream();
        throw;
    }
    status = m_control->closeStream();
    if (lookup != qxs::kSuccess) {
        payload.clear();
        // A failed close takes precedence over the lookup's failure. If the lookup succeeds, the
        // close status is returned with the payload kept.
        return status != qxs::kSuccess ? status : lookup;
    }
    return status;
}

QXStatusCode Jpeg2000ReaderSource::copyUUIDBoxToStream(const uint8_t uuid[16], QXIOStreamInf& stream) {
    std::vector<uint8_t> payload;
    const QXStatusCode status = readUUIDBox(uuid, payload);
    if (status != qxs::kSuccess) return status;
    size_t done = 0;
    while (done < payload.size()) {
        const size_t left = payload.size() - done;
        // The write count is a uint32_t, so the payload goes in chunks of at most 2^30 bytes. For
        // example, 3 × 2^30 bytes make three writes, and an empty payload makes none.
        const uint32_t n = left > 0x40000000u ? 0x40000000u : uint32_t(left);
        // A short write returns the stream's last error.
        if (stream.write(payload.data() + done, n) != n) return stream.getLastError();
        done += n;
    }
    return qxs::kSuccess;
}
