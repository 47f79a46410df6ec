// StatusData.cpp - the status detail stack and the formatting of a status code
// with its detail. One mutex guards the stack; the formatted text goes into a
// per-thread buffer so one thread's result is never overwritten by another's.
#include "framework/StatusData.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>

#include "framework/QXFileSpec.h"
#include "framework/QXStatusTable.h"

namespace {

using Stack = std::deque<StatusDataRecord>;  // front is the top

std::mutex g_mutex;
std::unique_ptr<Stack> g_stack;  // null while the stack does not exist

// The helpers below expect g_mutex to be held.
StatusDataRecord* topRecord() noexcept {
    if (!g_stack || g_stack->empty()) return nullptr;
    return &g_stack->front();
}

// The new record, or null when there is no stack or no memory for it (the
// failure then keeps no detail).
StatusDataRecord* pushRecord(QXStatusCode code) noexcept {
    if (!g_stack) return nullptr;
    try {
        return &g_stack->emplace_front(code);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

// Appends to a fixed buffer without ever passing its limit; the text stays
// NUL-terminated after every call.
class BoundedWriter {
public:
    BoundedWriter(char* buffer, std::size_t size) noexcept
        : m_buffer(buffer), m_max(size - 1), m_limit(size - 1) {
        m_buffer[0] = '\0';
    }
    // Caps the length that later appends may reach (never above the buffer).
    void setLimit(std::size_t limit) noexcept { m_limit = limit < m_max ? limit : m_max; }
    void put(char c) noexcept {
        if (m_length >= m_limit) return;
        m_buffer[m_length++] = c;
        m_buffer[m_length] = '\0';
    }
    void append(const char* text) noexcept { append(text, std::strlen(text)); }
    void append(const char* text, std::size_t n) noexcept {
        const std::size_t room = m_limit > m_length ? m_limit - m_length : 0;
        if (n > room) n = room;
        std::memcpy(m_buffer + m_length, text, n);
        m_length += n;
        m_buffer[m_length] = '\0';
    }

private:
    char* m_buffer;
    std::size_t m_max;
    std::size_t m_limit;
    std::size_t m_length = 0;
};

bool isPlaceholderLetter(char c) noexcept {
    return c == 'd' || c == 'u' || c == 'f' || c == 'F' || c == 's';
}

// Copies the raw text, filling each placeholder with the record's next
// argument text as it stands (the letter selects no conversion).
void expandPlaceholders(const char* raw, StatusDataRecord& record, BoundedWriter& out) noexcept {
    std::string argument;
    for (const char* p = raw; *p != '\0'; ++p) {
        if (*p != '%') {
            out.put(*p);
            continue;
        }
        const char next = p[1];
        if (next == '\0') break;  // a trailing "%" is dropped
        ++p;
        if (isPlaceholderLetter(next) && record.popArgument(argument)) {
            out.append(argument.data(), argument.size());
        } else {
            if (isPlaceholderLetter(next)) out.put('%');  // no argument left: as written
            out.put(next);                                // "%%" gives "%"
        }
    }
}

}  // namespace

void expandStatusText(const char* raw, StatusDataRecord& record, char* out,
                      std::size_t outSize) noexcept {
    BoundedWriter writer(out, outSize);
    expandPlaceholders(raw, record, writer);
}

void StatusDataRecord::setLocation(const char* text) noexcept {
    if (text == nullptr || *text == '\0') return;
    try {
        m_location.emplace(text);
    } catch (const std::bad_alloc&) {
        m_location.reset();
    }
}

QXStatusCode StatusDataRecord::addArgument(const char* text) noexcept {
    if (text == nullptr || *text == '\0') return qxs::kFailure;
    try {
        m_arguments.emplace_back(text);
    } catch (const std::bad_alloc&) {
        return qxs::kOutOfMemory;
    }
    return qxs::kSuccess;
}

bool StatusDataRecord::popArgument(std::string& text) noexcept {
    if (m_arguments.empty()) return false;
    text = std::move(m_arguments.front());
    m_arguments.pop_front();
    return true;
}

int StatusData::initialize() noexcept {
    try {
        std::lock_guard<std::mutex> lock(g_mutex);
        if (!g_stack) g_stack = std::make_unique<Stack>();
    } catch (const std::bad_alloc&) {
        return qxs::kOutOfMemory;
    } catch (...) {
        return qxs::kFailure;  // the lock itself failed
    }
    return qxs::kSuccess;
}

int StatusData::terminate() noexcept {
    std::unique_ptr<Stack> doomed;
    try {
        std::lock_guard<std::mutex> lock(g_mutex);
        doomed = std::move(g_stack);
    } catch (...) {
    }
    return qxs::kSuccess;  // the records are freed here, outside the lock
}

const char* StatusData::formatLastStatusString(QXStatusCode code) noexcept {
    thread_local char buffer[kBufferSize];
    BoundedWriter out(buffer, kBufferSize);

    char suffix[24];
    std::snprintf(suffix, sizeof suffix, " [%d]", static_cast<int>(code));
    const char* raw = QXStatusTable::getRawStatusString(code);

    std::unique_lock<std::mutex> lock(g_mutex, std::defer_lock);
    try {
        lock.lock();
    } catch (...) {
        out.append(raw);
        out.append(suffix);
        return buffer;
    }

    StatusDataRecord* top = topRecord();
    if (top == nullptr || top->getCode() != code) {
        out.append(raw);
        out.append(suffix);
        return buffer;
    }

    // Keep room for the code and location (up to half the buffer) so that a
    // long argument is what gets shortened; a huge location is cut at the end.
    const char* location = top->getLocation();
    const std::size_t tail = std::min(
        std::strlen(suffix) + (location != nullptr ? std::strlen(location) + 3 : 0),
        kBufferSize / 2);
    out.setLimit(kBufferSize - 1 - tail);
    expandPlaceholders(raw, *top, out);
    out.setLimit(kBufferSize - 1);
    out.append(suffix);
    if (location != nullptr) {
        out.append(" (");
        out.append(location);
        out.append(")");
    }
    g_stack->pop_front();  // unused arguments go with the record
    return buffer;
}

void pushStatusData(QXStatusCode code) noexcept {
    try {
        std::lock_guard<std::mutex> lock(g_mutex);
        pushRecord(code);
    } catch (...) {
    }
}

void pushStatusDataString(QXStatusCode code, const char* text) noexcept {
    try {
        std::lock_guard<std::mutex> lock(g_mutex);
        if (StatusDataRecord* record = pushRecord(code)) record->addArgument(text);
    } catch (...) {
    }
}

void pushStatusDataFileSpec(QXStatusCode code, const QXFileSpec& fileSpec) noexcept {
    pushStatusDataString(code, fileSpec.getPath());
}

void setStatusDataLocation(QXStatusCode code, const char* text) noexcept {
    try {
        std::lock_guard<std::mutex> lock(g_mutex);
        if (!g_stack) return;
        if (g_stack->empty()) pushRecord(code);
        if (StatusDataRecord* top = topRecord()) top->setLocation(text);
    } catch (...) {
    }
}

void addStatusDataString(const char* text) noexcept {
    try {
        std::lock_guard<std::mutex> lock(g_mutex);
        if (StatusDataRecord* top = topRecord()) top->addArgument(text);
    } catch (...) {
    }
}

void addStatusDataFileSpec(const QXFileSpec& fileSpec) noexcept {
    addStatusDataString(fileSpec.getPath());
}

QXStatusCode getStatusDataCode(QXStatusCode& code) noexcept {
    try {
        std::lock_guard<std::mutex> lock(g_mutex);
        const StatusDataRecord* top = topRecord();
        if (top == nullptr) return qxs::kStatusDataInit;
        code = top->getCode();
        return qxs::kSuccess;
    } catch (...) {
        return qxs::kStatusDataInit;
    }
}

QXStatusCode getStatusDataLocation(std::optional<std::string>& location) noexcept {
    try {
        std::lock_guard<std::mutex> lock(g_mutex);
        const StatusDataRecord* top = topRecord();
        if (top == nullptr) return qxs::kStatusDataInit;
        location.reset();
        if (const char* text = top->getLocation()) {
            try {
                location.emplace(text);
            } catch (const std::bad_alloc&) {
                // Swallowed like every allocation failure here: no location.
            }
        }
        return qxs::kSuccess;
    } catch (...) {
        return qxs::kStatusDataInit;
    }
}

QXStatusCode popStatusDataArgument(std::string& text) noexcept {
    try {
        std::lock_guard<std::mutex> lock(g_mutex);
        StatusDataRecord* top = topRecord();
        if (top == nullptr) return qxs::kStatusDataInit;
        return top->popArgument(text) ? qxs::kSuccess : qxs::kFailure;
    } catch (...) {
        return qxs::kStatusDataInit;
    }
}

QXStatusCode popStatusData() noexcept {
    try {
        std::lock_guard<std::mutex> lock(g_mutex);
        if (topRecord() == nullptr) return qxs::kStatusDataInit;
        g_stack->pop_front();
        return qxs::kSuccess;
    } catch (...) {
        return qxs::kStatusDataInit;
    }
}
