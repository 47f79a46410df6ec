// JPXBox.h - the in-memory copy of a JP2-family file's top-level metadata
// boxes: XML, UUID, label, number-list and association boxes, the last of
// which hold further boxes. The copy lets the reader find a box again and
// write it back out through the codec's box writer without re-reading the
// file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "framework/QXStatusCode.h"
#include "jpeg2000/reader/JPXList.h"

class jp2_family_tgt;
class jp2_input_box;
class jp2_output_box;

enum JPXBoxType : int32_t {
    JPXBoxTypeXML = 1,
    JPXBoxTypeUUID = 2,
    JPXBoxTypeLabel = 3,
    JPXBoxTypeNList = 4,
    JPXBoxTypeAssoc = 5,
};

class JPXBox {
public:
    explicit JPXBox(JPXBoxType type) : m_type(type) {}
    virtual ~JPXBox() = default;
    JPXBox(const JPXBox&) = delete;
    JPXBox& operator=(const JPXBox&) = delete;

    JPXBoxType getType() const { return m_type; }
    // Writes the box as a top-level box of the target when one is given,
    // else as a sub-box of superBox. 0.
    QXStatusCode write(jp2_family_tgt* target, jp2_output_box* superBox) const;
    // Reads the contents of an open box of this kind. 0 or a read status.
    virtual QXStatusCode read(jp2_input_box& box) = 0;

    // The box's four-character type code.
    uint32_t boxTypeCode() const;

protected:
    virtual void writeContents(jp2_output_box& out) const = 0;

private:
    JPXBoxType m_type;
};

class JPXBoxXML : public JPXBox {
public:
    JPXBoxXML() : JPXBox(JPXBoxTypeXML) {}
    QXStatusCode read(jp2_input_box& box) override;
    const std::vector<uint8_t>& getPayload() const { return m_payload; }

protected:
    void writeContents(jp2_output_box& out) const override;

private:
    std::vector<uint8_t> m_payload;
};

class JPXBoxUUID : public JPXBox {
public:
    JPXBoxUUID() : JPXBox(JPXBoxTypeUUID) {}
    // A box made in memory: the identifier is written before the payload.
    JPXBoxUUID(const uint8_t uuid[16], std::vector<uint8_t> payload);
    // From a file the payload is the whole contents, identifier included.
    QXStatusCode read(jp2_input_box& box) override;
    const std::vector<uint8_t>& getPayload() const { return m_payload; }

protected:
    void writeContents(jp2_output_box& out) const override;

private:
    bool m_hasUuid = false;
    uint8_t m_uuid[16] = {};
    std::vector<uint8_t> m_payload;
};

class JPXBoxLabel : public JPXBox {
public:
    JPXBoxLabel() : JPXBox(JPXBoxTypeLabel) {}
    explicit JPXBoxLabel(std::string text) : JPXBox(JPXBoxTypeLabel), m_text(std::move(text)) {}
    QXStatusCode read(jp2_input_box& box) override;
    // The label up to its first NUL.
    const char* getText() const { return m_text.c_str(); }

protected:
    void writeContents(jp2_output_box& out) const override;

private:
    std::string m_text;
};

class JPXBoxNList : public JPXBox {
public:
    JPXBoxNList() : JPXBox(JPXBoxTypeNList) {}
    QXStatusCode read(jp2_input_box& box) override;
    uint32_t getCount() const { return m_numbers.getCount(); }
    uint32_t getNumber(uint32_t i) const { return uint32_t(m_numbers.get(i)); }

protected:
    void writeContents(jp2_output_box& out) const override;

private:
    JPXList m_numbers;
};

class JPXBoxAssoc : public JPXBox {
public:
    JPXBoxAssoc() : JPXBox(JPXBoxTypeAssoc) {}
    ~JPXBoxAssoc() override;
    // Associations are built by the source's box walk; nothing to read here.
    QXStatusCode read(jp2_input_box& box) override;

    // Takes ownership (null is allowed: the association keeps no first child).
    void setFirstChild(JPXBox* child);
    JPXBox* getFirstChild() const { return m_first; }
    // Takes ownership. 0; 8 when the list cannot grow (the child is deleted).
    QXStatusCode addChild(JPXBox* child);
    uint32_t getChildCount() const { return m_children.getCount(); }
    JPXBox* getChild(uint32_t i) const { return m_children.getPointer<JPXBox>(i); }

protected:
    void writeContents(jp2_output_box& out) const override;

private:
    JPXBox* m_first = nullptr;
    JPXList m_children;
};
