// StatusData.h - status detail: a process-wide stack of StatusDataRecord
// entries on which a failing site leaves the arguments of its message and the
// name of the failing source, so that a status code can later be turned into a
// complete line ("text with arguments [code] (location)"). The newest record is
// the top. The stack exists only between StatusData::initialize and
// StatusData::terminate; without it every adding operation does nothing and
// failures simply carry no detail. All operations are safe to call from
// several threads at once: one mutex guards the stack.
#pragma once

#include <cstddef>
#include <deque>
#include <optional>
#include <string>

#include "framework/QXStatusCode.h"

class QXFileSpec;

// One entry of the stack: the code it explains, where the failure happened
// (unset until given) and the argument texts, consumed first in, first out.
class StatusDataRecord {
public:
    explicit StatusDataRecord(QXStatusCode code) noexcept : m_code(code) {}

    QXStatusCode getCode() const noexcept { return m_code; }
    // The location, or null while none is set. Owned by the record.
    const char* getLocation() const noexcept { return m_location ? m_location->c_str() : nullptr; }
    // A null or empty text changes nothing; otherwise the location becomes a
    // copy of the text (unset when the copy cannot be made).
    void setLocation(const char* text) noexcept;
    // 0 and a copy appended; 1 for a null or empty text; 8 when out of memory.
    QXStatusCode addArgument(const char* text) noexcept;
    // Moves the first remaining argument into text and removes it; false when
    // none is left (text untouched).
    bool popArgument(std::string& text) noexcept;

private:
    QXStatusCode m_code;
    std::optional<std::string> m_location;
    std::deque<std::string> m_arguments;
};

// Lifetime of the process-wide stack and the formatting of a code.
class StatusData {
public:
    // Size of the text getLastStatusString returns, the NUL included.
    static constexpr std::size_t kBufferSize = 4096;

    // Creates an empty stack unless one exists (which keeps its records).
    // 0, or 8 when the stack cannot be allocated.
    static int initialize() noexcept;
    // Frees every record and the stack; nothing when there is none. Always 0.
    static int terminate() noexcept;
    // The code's text for display. When the top record carries the code, its
    // placeholders (%d %u %f %F %s) take the record's arguments in order, the
    // text ends " [code]" and, with a location, " (location)", and the record
    // is removed; otherwise the raw text and " [code]" and the stack is left
    // alone. The result is at most kBufferSize - 1 characters (long arguments
    // are shortened first so that the code and location still fit) and lives
    // in a buffer of the calling thread, valid until that thread's next call.
    static const char* formatLastStatusString(QXStatusCode code) noexcept;
};

// Copies a status text into out (at most outSize - 1 characters and a NUL;
// outSize > 0), taking the record's next argument text unchanged for each
// %d %u %f %F %s; a placeholder without an argument stays as written, "%"
// and any other character give that character ("%%" gives "%"), and a "%" at
// the very end is dropped.
void expandStatusText(const char* raw, StatusDataRecord& record, char* out,
                      std::size_t outSize) noexcept;

// Operations for the library's failing sites. They report nothing (beyond the
// results listed) and swallow allocation failures.

// Puts a new record (the code, no location, no arguments) on top.
void pushStatusData(QXStatusCode code) noexcept;
// Puts a new record with the code and a copy of the text as its argument on
// top in one step, so that another thread's failure cannot come between the
// two and take the text (a null or empty text adds no argument).
void pushStatusDataString(QXStatusCode code, const char* text) noexcept;
// The same with the file spec's UTF-8 path (the argument of a %F).
void pushStatusDataFileSpec(QXStatusCode code, const QXFileSpec& fileSpec) noexcept;
// On an empty stack first pushes a record with the code; then sets the top
// record's location to a copy of the text whatever that record's code. A null
// or empty text leaves the location unchanged.
void setStatusDataLocation(QXStatusCode code, const char* text) noexcept;
// Appends a copy of the text to the top record's arguments; nothing for a
// null or empty text or a missing or empty stack.
void addStatusDataString(const char* text) noexcept;
// The same with the file spec's UTF-8 path (the argument of a %F).
void addStatusDataFileSpec(const QXFileSpec& fileSpec) noexcept;
// 0 and the top record's code; 3070 when the stack is missing or empty.
QXStatusCode getStatusDataCode(QXStatusCode& code) noexcept;
// 0 and a copy of the top record's location (empty optional when unset);
// 3070 when the stack is missing or empty.
QXStatusCode getStatusDataLocation(std::optional<std::string>& location) noexcept;
// 0 and the top record's first remaining argument, moved out of the record
// into text (the caller owns it from then on); 1 when no argument is left;
// 3070 when the stack is missing or empty.
QXStatusCode popStatusDataArgument(std::string& text) noexcept;
// Removes the top record with its texts. 0, or 3070 when missing or empty.
QXStatusCode popStatusData() noexcept;
