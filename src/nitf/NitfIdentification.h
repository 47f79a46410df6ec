// NitfIdentification.h - the text fields that identify a NITF file, an image
// and a text segment, each kept only with its exact width: a value of another
// length (a field cut short by a zero byte) is refused and the field keeps
// its default.
#pragma once

#include <cstdint>
#include <string>

#include "framework/QXStatusCode.h"

namespace Nitf {

// Stores text (taken up to its first zero byte) into field when its length is
// width (or altWidth when that is not 0); else 51223 and field is unchanged.
QXStatusCode setExactText(std::string& field, const char* text, size_t width, size_t altWidth = 0);

class FileIdentification {
public:
    FileIdentification();
    QXStatusCode setOSTAID(const char* t) { return setExactText(m_ostaid, t, 10); }
    QXStatusCode setFDT(const char* t) { return setExactText(m_fdt, t, 14); }
    QXStatusCode setFTITLE(const char* t) { return setExactText(m_ftitle, t, 80); }
    // 24 (NITF 02.10) or 27 (NITF 02.00) characters.
    QXStatusCode setONAME(const char* t) { return setExactText(m_oname, t, 24, 27); }
    QXStatusCode setOPHONE(const char* t) { return setExactText(m_ophone, t, 18); }
    const std::string& getOSTAID() const noexcept { return m_ostaid; }
    const std::string& getFDT() const noexcept { return m_fdt; }
    const std::string& getFTITLE() const noexcept { return m_ftitle; }
    const std::string& getONAME() const noexcept { return m_oname; }
    const std::string& getOPHONE() const noexcept { return m_ophone; }

private:
    std::string m_ostaid, m_fdt, m_ftitle, m_oname, m_ophone;
};

class ImageIdentification {
public:
    static constexpr uint32_t kMaxComments = 9;

    ImageIdentification();
    QXStatusCode setIID1(const char* t) { return setExactText(m_iid1, t, 10); }
    QXStatusCode setIDATIM(const char* t) { return setExactText(m_idatim, t, 14); }
    QXStatusCode setTGTID(const char* t) { return setExactText(m_tgtid, t, 17); }
    QXStatusCode setIID2(const char* t) { return setExactText(m_iid2, t, 80); }
    QXStatusCode setISORCE(const char* t) { return setExactText(m_isorce, t, 42); }
    void setNICOM(int32_t count) noexcept { m_nicom = count; }
    // 51223 also for an index outside 0..8.
    QXStatusCode setICOM(uint32_t index, const char* t);
    const std::string& getIID1() const noexcept { return m_iid1; }
    const std::string& getIDATIM() const noexcept { return m_idatim; }
    const std::string& getTGTID() const noexcept { return m_tgtid; }
    const std::string& getIID2() const noexcept { return m_iid2; }
    const std::string& getISORCE() const noexcept { return m_isorce; }
    int32_t getNICOM() const noexcept { return m_nicom; }
    // Blanks for an index outside 0..8.
    const std::string& getICOM(uint32_t index) const noexcept;

private:
    std::string m_iid1, m_idatim, m_tgtid, m_iid2, m_isorce;
    int32_t m_nicom = 0;
    std::string m_icom[kMaxComments];
};

class TextIdentification {
public:
    TextIdentification();
    QXStatusCode setTEXTID(const char* t) { return setExactText(m_textid, t, 7); }
    QXStatusCode setTXTDT(const char* t) { return setExactText(m_txtdt, t, 14); }
    QXStatusCode setTXTITL(const char* t) { return setExactText(m_txtitl, t, 80); }
    const std::string& getTEXTID() const noexcept { return m_textid; }
    const std::string& getTXTDT() const noexcept { return m_txtdt; }
    const std::string& getTXTITL() const noexcept { return m_txtitl; }

private:
    std::string m_textid, m_txtdt, m_txtitl;
};

}  // namespace Nitf
