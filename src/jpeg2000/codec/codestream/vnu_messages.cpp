// vnu_messages.cpp - message objects of the JPEG 2000 codec and the
// per-thread handler slots they report to.
#include "jpeg2000/codec/codestream/vnu_messages.h"

#include <cstdio>
#include <exception>

namespace {
// Each thread has its own pair of handler slots. A null slot means messages of that kind reach no
// handler: warnings are then dropped, and errors still throw from their destructor.
thread_local vnu_message* t_warning_handler = nullptr;
thread_local vnu_message* t_error_handler = nullptr;

void append_wide(std::string& out, const uint16_t* text) {
    // Messages are ASCII; anything wider is shown as '?'.
    for (; text && *text; ++text)
        out.push_back(*text < 0x80 ? static_cast<char>(*text) : '?');
}
}  // namespace

vnu_message& vnu_message::operator<<(const char* text) {
    add_text(text ? text : "");
    return *this;
}

// In hex mode the signed value is printed as its unsigned bit pattern, so -1 prints as ffffffff.
vnu_message& vnu_message::operator<<(int32_t value) {
    char buf[80];
    if (hex_mode)
        std::snprintf(buf, sizeof buf, "%x", static_cast<unsigned>(value));
    else
        std::snprintf(buf, sizeof buf, "%d", value);
    add_text(buf);
    return *this;
}

vnu_message& vnu_message::operator<<(uint32_t value) {
    char buf[80];
    std::snprintf(buf, sizeof buf, hex_mode ? "%x" : "%u", value);
    add_text(buf);
    return *this;
}

vnu_message& vnu_message::operator<<(float value) {
    char buf[80];
    std::snprintf(buf, sizeof buf, "%f", static_cast<double>(value));
    add_text(buf);
    return *this;
}

void vnu_set_warning_handler(vnu_message* handler) { t_warning_handler = handler; }
void vnu_set_error_handler(vnu_message* handler) { t_error_handler = handler; }
vnu_message* vnu_get_warning_handler() { return t_warning_handler; }
vnu_message* vnu_get_error_handler() { return t_error_handler; }

vnu_handler_scope::vnu_handler_scope(vnu_message* warning_handler, vnu_message* error_handler)
    : m_previous_warning(t_warning_handler), m_previous_error(t_error_handler) {
    t_warning_handler = warning_handler;
    t_error_handler = error_handler;
}

vnu_handler_scope::~vnu_handler_scope() {
    t_warning_handler = m_previous_warning;
    t_error_handler = m_previous_error;
}

// The handler is captured once, at construction, so a later handler change on this thread does not
// redirect a message already in progress. The uncaught-exception count taken here lets the
// destructor tell whether an exception started while the message was alive.
vnu_warning::vnu_warning(const char* lead_in)
    : m_handler(t_warning_handler), m_uncaught_at_start(std::uncaught_exceptions()) {
    if (m_handler)
        m_handler->begin_message();
    if (lead_in && *lead_in)
        add_text(lead_in);
}

vnu_warning::~vnu_warning() noexcept(false) {
    // The final flush is skipped if an exception began after construction, so a warning destroyed
    // during unwinding never calls into a handler that could throw a second exception.
    if (m_handler && std::uncaught_exceptions() <= m_uncaught_at_start)
        m_handler->flush(true);
}

void vnu_warning::add_text(const uint16_t* text) {
    if (m_handler)
        m_handler->add_text(text);
}

void vnu_warning::add_text(const char* text) {
    if (m_handler)
        m_handler->add_text(text);
}

// The argument is ignored and false is always forwarded; only the destructors send the
// end-of-message flush.
void vnu_warning::flush(bool) {
    if (m_handler)
        m_handler->flush(false);
}

// Set up as for a warning, except that the lead-in text is also kept in m_text, so the thrown
// exception carries the banner.
vnu_error::vnu_error(const char* lead_in)
    : m_handler(t_error_handler), m_uncaught_at_start(std::uncaught_exceptions()) {
    if (m_handler)
        m_handler->begin_message();
    if (lead_in && *lead_in)
        add_text(lead_in);
}

vnu_error::~vnu_error() noexcept(false) {
    // Already unwinding (a handler threw mid-message): let that exception go.
    if (std::uncaught_exceptions() > m_uncaught_at_start)
        return;
    if (m_handler)
        m_handler->flush(true);
    // Reached with or without a handler; a handler that throws from its final flush replaces this
    // exception.
    throw vnu_codec_exception(m_text);
}

void vnu_error::add_text(const uint16_t* text) {
    append_wide(m_text, text);
    if (m_handler)
        m_handler->add_text(text);
}

// A null text adds nothing to m_text but is still passed to the handler.
void vnu_error::add_text(const char* text) {
    if (text)
        m_text += text;
    if (m_handler)
        m_handler->add_text(text);
}

void vnu_error::flush(bool) {
    if (m_handler)
        m_handler->flush(false);
}
