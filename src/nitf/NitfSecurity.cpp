// NitfSecurity.cpp - reading and reporting the security fields.
#include "nitf/NitfSecurity.h"

#include <cstring>

#include "nitf/NitfFieldReader.h"

namespace Nitf {
namespace {

// The key name and fixed character width of one 02.10 security field.
struct FieldInfo {
    const char* name;
    uint32_t width;
};

// The entries must follow the order of SecurityFields::Field, because they are indexed by it. The
// widths add up to 167, and the constructor reads them in sequence.
constexpr FieldInfo kFields[SecurityFields::kFieldCount] = {
    {"SCLAS", 1}, {"SCLSY", 2}, {"SCODE", 11}, {"SCTLH", 2}, {"SREL", 20}, {"SDCTP", 2},
    {"SDCDT", 8}, {"SDCXM", 4}, {"SDG", 1},    {"SDGDT", 8}, {"SCLTX", 43}, {"SCATP", 1},
    {"SCAUT", 40}, {"SCRSN", 1}, {"SSRDT", 8}, {"SCTLN", 15},
};

// Where the 02.00 downgrade field sits, and the value that adds an event
// field of 40 characters.
constexpr uint32_t kDowngradeAt = 161;
// setBlock200 accepts only these two lengths; 207 is 167 plus the 40-character event field.
constexpr uint32_t kShortBlock = 167;
constexpr uint32_t kLongBlock = 207;

}  // namespace

uint32_t SecurityFields::width(Field field) noexcept { return kFields[field].width; }
const char* SecurityFields::name(Field field) noexcept { return kFields[field].name; }

SecurityFields::SecurityFields() {
    // Each field starts as blanks of its own width, so get always returns text of the right length
    // even when set later rejects a value.
    for (uint32_t i = 0; i < kFieldCount; ++i) m_fields[i].assign(kFields[i].width, ' ');
    m_fields[SCLAS].assign(1, 'U');
}

QXStatusCode SecurityFields::set(Field field, const char* text) {
    // std::strlen stops at the first zero byte. Example: "TS" for SCLAS (width 1) is rejected, and
    // so is an 11-character SCODE that holds a zero byte; the old value stays in both cases.
    if (field >= kFieldCount || !text || std::strlen(text) != kFields[field].width) {
        return qxs::kNitfBadString;
    }
    m_fields[field] = text;
    return qxs::kSuccess;
}

QXStatusCode SecurityFields::setBlock200(const char* text) {
    const size_t n = text ? std::strlen(text) : 0;
    // A null text counts as length 0, so it is rejected like any other wrong length.
    if (n != kShortBlock && n != kLongBlock) return qxs::kNitfBadString;
    m_block200 = text;
    m_hasBlock200 = true;
    return qxs::kSuccess;
}

SecurityBlock::SecurityBlock(FieldReader& reader, Version version, const std::string& prefix)
    : m_version(version), m_writer(prefix, false) {
    if (version == VERSION_2_0) {
        // The block is read twice. The cursor moves 161 characters ahead, reads the 6 downgrade
        // characters (161 to 166), then moves back 167 to the block start before reading the whole
        // block at its chosen size.
        reader.skip(kDowngradeAt);
        const std::string downgrade = reader.readString(6);
        reader.back(6 + kDowngradeAt);
        const uint32_t size = downgrade == "999998" ? kLongBlock : kShortBlock;
        // The status is not checked. A block whose text held a zero byte fails the length test and
        // leaves hasBlock200 false, and addMetadata then reports an empty text.
        m_fields.setBlock200(reader.readString(size).c_str());
        return;
    }
    for (uint32_t i = 0; i < SecurityFields::kFieldCount; ++i) {
        const auto field = static_cast<SecurityFields::Field>(i);
        // The cursor advances by each field's width even when set rejects the value, so the later
        // fields stay aligned.
        m_fields.set(field, reader.readString(kFields[i].width).c_str());
    }
}

QXStatusCode SecurityBlock::addMetadata(QXIMetadataDatabase& db) const {
    if (m_version == VERSION_2_0) {
        // A block that did not read whole (it held a zero byte) reports blanks.
        return m_writer.addString(db, "SECURITY",
                                  m_fields.hasBlock200() ? m_fields.getBlock200() : std::string());
    }
    // SCLAS is written even when blank. The loop starts at 1 and stops at the first failed add.
    QXStatusCode status = m_writer.addString(db, "SCLAS", m_fields.get(SecurityFields::SCLAS));
    for (uint32_t i = 1; status == qxs::kSuccess && i < SecurityFields::kFieldCount; ++i) {
        const auto field = static_cast<SecurityFields::Field>(i);
        status = m_writer.addStringIfNotBlank(db, kFields[i].name, m_fields.get(field));
    }
    return status;
}

}  // namespace Nitf
