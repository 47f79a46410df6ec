// NitfFieldReader.cpp - loading byte runs and reading fixed-width fields.
#include "nitf/NitfFieldReader.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <new>

#include "framework/QXIOStreamInf.h"

namespace Nitf {
namespace {

// Widest numeric field any layout uses (an int64 of 18 digits fits).
constexpr uint32_t kMaxNumericWidth = 18;
// Runs are indexed with 32-bit reads of the stream; keep them well inside.
constexpr uint64_t kMaxRun = uint64_t{1} << 31;

// Stops at the NUL that takeField writes after the field. A field of only blanks therefore ends on
// that NUL and counts as having no digits.
const char* skipBlanks(const char* p) noexcept {
    while (*p == ' ') ++p;
    return p;
}

}  // namespace

QXStatusCode FieldReader::load(uint64_t offset, uint64_t length) {
    // Keeping offsets at or below INT64_MAX lets the signed seek below take them exactly. Keeping
    // runs below 2^31 bytes lets every remaining count fit the 32-bit read length.
    if (length >= kMaxRun || offset > static_cast<uint64_t>(INT64_MAX)) return qxs::kNitfNotValid;
    // Offset is checked before `m_memorySize - offset` is computed, so that subtraction cannot
    // wrap.
    if (!m_stream && (offset > m_memorySize || length > m_memorySize - offset)) {
        return qxs::kNitfNotValid;
    }
    bool wasOpen = true;
    if (m_stream) {
        wasOpen = m_stream->isOpen();
        if (!wasOpen) {
            QXStatusCode status = m_stream->open();
            if (status != qxs::kSuccess) return status;
        }
        QXStatusCode status = m_stream->seek(static_cast<int64_t>(offset), QXIOSeekBegin);
        if (status != qxs::kSuccess) return status;
    }
    try {
        // The new buffer is built first and swapped in. A failed allocation is caught and leaves
        // an empty run, not a partly resized one.
        std::vector<uint8_t> text(length, 0);
        m_text.swap(text);
    } catch (const std::bad_alloc&) {
        m_text.clear();
        return qxs::kOutOfMemory;
    }
    // Offset, cursor and overrun flag are reset only once the new run exists.
    m_offset = offset;
    m_cursor = 0;
    m_overran = false;
    if (!m_stream) {
        if (length) std::memcpy(m_text.data(), m_memory + offset, length);
        return qxs::kSuccess;
    }
    uint64_t got = 0;
    // A stream read may return fewer bytes than asked, so reading repeats until the run is full or
    // a read returns 0. For example, a 100-byte run may arrive as 64 and then 36 bytes.
    while (got < length) {
        uint32_t n = m_stream->read(m_text.data() + got, static_cast<uint32_t>(length - got));
        if (n == 0) break;
        got += n;
    }
    // Bytes that a short read did not fill stay zero.
    if (got < length) return qxs::kNitfReadError;
    // A stream opened only for this load is closed again, and the close's status becomes the
    // result.
    if (!wasOpen) return m_stream->close();
    return qxs::kSuccess;
}

void FieldReader::skip(uint64_t n) noexcept {
    const uint64_t size = m_text.size();
    // The overrun is tested before the cursor moves. Comparing n with `size - m_cursor` avoids
    // forming a sum that could overflow.
    if (m_cursor > size || n > size - m_cursor) m_overran = true;
    // Saturating: a cursor past the run never wraps back into it.
    m_cursor = n > UINT64_MAX - m_cursor ? UINT64_MAX : m_cursor + n;
}

void FieldReader::back(uint64_t n) noexcept { m_cursor = n > m_cursor ? 0 : m_cursor - n; }

void FieldReader::takeField(char* out, uint32_t width) noexcept {
    const uint64_t size = m_text.size();
    for (uint32_t i = 0; i < width; ++i) {
        const uint64_t at = m_cursor + i;
        // Bytes past the run read as blanks, so a field cut off by the run's end still parses
        // within its width.
        out[i] = at < size ? static_cast<char>(m_text[at]) : ' ';
    }
    out[width] = '\0';
    skip(width);
}

void FieldReader::readInt(int32_t& value, uint32_t width) noexcept {
    int64_t wide = 0;
    char field[kMaxNumericWidth + 1];
    width = std::min(width, kMaxNumericWidth);
    takeField(field, width);
    const char* p = skipBlanks(field);
    bool negative = false;
    if (*p == '+' || *p == '-') negative = *p++ == '-';
    // With no digit after the optional sign, the function returns before assigning. For example, "
    // -" keeps the old value.
    if (*p < '0' || *p > '9') return;
    for (; *p >= '0' && *p <= '9'; ++p) wide = wide * 10 + (*p - '0');
    if (negative) wide = -wide;
    // Fields of 8 digits or fewer always fit; clamp the rest.
    value = static_cast<int32_t>(std::clamp<int64_t>(wide, INT32_MIN, INT32_MAX));
}

void FieldReader::readReal(double& value, uint32_t width) noexcept {
    char field[kMaxNumericWidth + 1];
    width = std::min(width, kMaxNumericWidth);
    takeField(field, width);
    const char* p = skipBlanks(field);
    // from_chars does not take a leading '+', so it is dropped. In "+-" the '+' is kept, so
    // parsing fails instead of reading a negative number.
    if (*p == '+' && p[1] != '-') ++p;
    double parsed = 0.0;
    // Parsing stops at `field + width`, never reaching the next field. For example, " 12.5" of
    // width 5 gives 12.5.
    auto [end, ec] = std::from_chars(p, field + width, parsed);
    if (ec == std::errc() && end != p) value = parsed;
}

void FieldReader::readInt64(int64_t& value, uint32_t width) noexcept {
    char field[kMaxNumericWidth + 1];
    width = std::min(width, kMaxNumericWidth);
    takeField(field, width);
    const char* p = skipBlanks(field);
    bool negative = false;
    if (*p == '+' || *p == '-') negative = *p++ == '-';
    int64_t wide = 0;
    // At most 18 digits are taken, so wide stays within int64.
    for (; *p >= '0' && *p <= '9'; ++p) wide = wide * 10 + (*p - '0');
    value = negative ? -wide : wide;
}

QXStatusCode FieldReader::readCount(int64_t& value, uint32_t width) noexcept {
    char field[kMaxNumericWidth + 1];
    width = std::min(width, kMaxNumericWidth);
    takeField(field, width);
    value = 0;
    const char* p = skipBlanks(field);
    int64_t wide = 0;
    // Only leading blanks are skipped, so every remaining character up to the NUL must be a digit.
    // For example, "0042" gives 42, while "4 2" and "42  " give kNitfNotValid.
    for (; *p; ++p) {
        if (*p < '0' || *p > '9') return qxs::kNitfNotValid;
        wide = wide * 10 + (*p - '0');
    }
    value = wide;
    return qxs::kSuccess;
}

std::string FieldReader::readString(uint32_t n) {
    try {
        // The text starts as n blanks, so positions past the run stay blank.
        std::string text(n, ' ');
        const uint64_t size = m_text.size();
        if (m_cursor < size) {
            const uint64_t have = std::min<uint64_t>(n, size - m_cursor);
            std::memcpy(text.data(), m_text.data() + m_cursor, have);
        }
        skip(n);
        return text;
    } catch (const std::bad_alloc&) {
        throw QXUtilException(qxs::kOutOfMemory);
    }
}

std::vector<uint8_t> FieldReader::readPaddedString(uint64_t n) {
    // Keeping n below kMaxRun keeps `n + 1` from overflowing and bounds the buffer by the same
    // limit as a run.
    if (n >= kMaxRun) throw QXUtilException(qxs::kOutOfMemory);
    try {
        std::vector<uint8_t> bytes(n + 1, 0);
        const uint64_t size = m_text.size();
        if (m_cursor < size) {
            const uint64_t have = std::min<uint64_t>(n, size - m_cursor);
            std::memcpy(bytes.data(), m_text.data() + m_cursor, have);
        }
        skip(n);
        return bytes;
    } catch (const std::bad_alloc&) {
        throw QXUtilException(qxs::kOutOfMemory);
    }
}

bool FieldReader::matchLiteral(std::string_view literal) noexcept {
    const uint64_t size = m_text.size();
    // A literal longer than what is left of the run marks the overrun and leaves the cursor where
    // it is. Bytes are compared raw, with no blank padding.
    if (m_cursor > size || literal.size() > size - m_cursor) {
        m_overran = true;
        return false;
    }
    if (std::memcmp(m_text.data() + m_cursor, literal.data(), literal.size()) != 0) return false;
    m_cursor += literal.size();
    return true;
}

}  // namespace Nitf
