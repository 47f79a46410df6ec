// NitfFieldReader.h - reads the fixed-width ASCII fields of a NITF header or
// subheader. A run of bytes is loaded from a stream (or copied from memory)
// and fields are taken at a cursor, each exactly as wide as its definition:
// numbers are parsed inside their own width and never borrow characters from
// the next field. Nothing outside the loaded run is ever read; a field that
// reaches past it sees blanks (zero bytes for raw reads) and marks the reader
// as overrun, which the segments turn into a format error.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "framework/QXStatusCode.h"

class QXIOStreamInf;

namespace Nitf {

class FieldReader {
public:
    // Stream form: runs are loaded from the stream (not owned).
    explicit FieldReader(QXIOStreamInf* stream) noexcept : m_stream(stream) {}
    // Memory form: runs are copied from [memory, memory + size).
    FieldReader(const uint8_t* memory, uint64_t size) noexcept : m_memory(memory), m_memorySize(size) {}
    FieldReader(const FieldReader&) = delete;
    FieldReader& operator=(const FieldReader&) = delete;

    // Replaces the run by `length` bytes at `offset` and puts the cursor at 0.
    // A closed stream is opened for the load and closed again. 51204 for a
    // short read, 51210 for a run outside the memory block or of 2^31 bytes or
    // more, 8 when the run cannot be held, else the stream's status.
    QXStatusCode load(uint64_t offset, uint64_t length);

    uint64_t getFilePosition() const noexcept { return m_offset + m_cursor; }
    uint64_t getCursor() const noexcept { return m_cursor; }
    uint64_t getLength() const noexcept { return m_text.size(); }
    // The loaded run.
    const uint8_t* data() const noexcept { return m_text.data(); }
    // Some read or skip reached past the loaded run since the last load.
    bool overran() const noexcept { return m_overran; }

    void skip(uint64_t n) noexcept;
    // Back by n, never before the start of the run.
    void back(uint64_t n) noexcept;

    // Decimal integer fields: leading blanks, an optional sign and digits,
    // all inside the field's width. A field without digits leaves the target
    // unchanged. The cursor always moves by the width.
    void readInt(int32_t& value, uint32_t width) noexcept;
    void readInt1(int32_t& value) noexcept { readInt(value, 1); }
    void readInt2(int32_t& value) noexcept { readInt(value, 2); }
    void readInt3(int32_t& value) noexcept { readInt(value, 3); }
    void readInt4(int32_t& value) noexcept { readInt(value, 4); }
    void readInt5(int32_t& value) noexcept { readInt(value, 5); }
    void readInt6(int32_t& value) noexcept { readInt(value, 6); }
    void readInt8(int32_t& value) noexcept { readInt(value, 8); }
    // Decimal real fields, parsed inside the width in the "C" locale's form;
    // a field with no number leaves the target unchanged.
    void readReal(double& value, uint32_t width) noexcept;
    void readReal5(double& value) noexcept { readReal(value, 5); }
    void readReal6(double& value) noexcept { readReal(value, 6); }
    void readReal7(double& value) noexcept { readReal(value, 7); }
    void readReal8(double& value) noexcept { readReal(value, 8); }
    void readReal9(double& value) noexcept { readReal(value, 9); }
    void readReal12(double& value) noexcept { readReal(value, 12); }
    // A 64-bit integer field of up to 18 characters; no digits give 0.
    void readInt64(int64_t& value, uint32_t width) noexcept;
    // A count or length field: leading blanks, then only digits (all blanks
    // give 0). A sign or any other character answers 51210; the value is
    // then 0. The cursor moves by the width either way.
    QXStatusCode readCount(int64_t& value, uint32_t width) noexcept;

    // Exactly the next n characters (blanks past the run). Throws
    // QXUtilException 8 when the text cannot be made.
    std::string readString(uint32_t n);
    // The next n bytes as they are, followed by one zero byte (zeros past the
    // run). Throws QXUtilException 8 when the buffer cannot be made.
    std::vector<uint8_t> readPaddedString(uint64_t n);
    // Consumes the literal when the bytes at the cursor equal it; otherwise
    // false and the cursor stays (a literal reaching past the run also marks
    // the overrun).
    bool matchLiteral(std::string_view literal) noexcept;

private:
    // Copies the field at the cursor into out (width bytes, blanks past the
    // run, then a NUL), moves the cursor and notes an overrun.
    void takeField(char* out, uint32_t width) noexcept;

    QXIOStreamInf* m_stream = nullptr;
    const uint8_t* m_memory = nullptr;
    uint64_t m_memorySize = 0;
    uint64_t m_offset = 0;
    uint64_t m_cursor = 0;
    std::vector<uint8_t> m_text;
    bool m_overran = false;
};

}  // namespace Nitf
