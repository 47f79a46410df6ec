// NitfIdentification.cpp - exact-width identification fields and their
// defaults.
#include "nitf/NitfIdentification.h"

#include <cstring>

namespace Nitf {

QXStatusCode setExactText(std::string& field, const char* text, size_t width, size_t altWidth) {
    // The length is taken as 0 for null only so that strlen is not called on it; null is refused
    // by the next check anyway.
    const size_t n = text ? std::strlen(text) : 0;
    // With altWidth 0 only width is accepted; ONAME (24, 27) accepts 24 or 27 characters and
    // refuses 25.
    if (!text || (n != width && (altWidth == 0 || n != altWidth))) return qxs::kNitfBadString;
    field.assign(text, n);
    return qxs::kSuccess;
}

FileIdentification::FileIdentification()
    : m_ostaid("Quillstone"), m_fdt("20040930121020"), m_ftitle(80, ' '), m_oname(24, ' '),
      m_ophone(18, ' ') {}

ImageIdentification::ImageIdentification()
    : m_iid1("0000000000"), m_idatim("20040930121019"), m_tgtid(17, ' '), m_iid2(80, ' '),
      m_isorce(42, ' ') {
    // Each comment starts as the 80 blanks that setICOM demands, so every stored comment has width
    // 80.
    for (std::string& c : m_icom) c.assign(80, ' ');
}

QXStatusCode ImageIdentification::setICOM(uint32_t index, const char* t) {
    // The index is checked before the array is touched, and it answers with the same status as a
    // wrong width.
    if (index >= kMaxComments) return qxs::kNitfBadString;
    return setExactText(m_icom[index], t, 80);
}

const std::string& ImageIdentification::getICOM(uint32_t index) const noexcept {
    // Static so that the returned reference stays valid after the call.
    static const std::string kBlank(80, ' ');
    return index < kMaxComments ? m_icom[index] : kBlank;
}

TextIdentification::TextIdentification()
    : m_textid(7, ' '), m_txtdt("20040930121019"), m_txtitl(80, ' ') {}

}  // namespace Nitf
