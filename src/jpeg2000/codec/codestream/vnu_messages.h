// vnu_messages.h - how the JPEG 2000 codec reports warnings and errors.
//
// A reporting site builds a vnu_warning or vnu_error on its stack, streams
// text and numbers into it and lets it go out of scope. The text goes to the
// handlers installed on the current thread. A warning then carries on; an
// error never returns to its site: when no handler is installed, or the
// handler's final flush returns, the message throws vnu_codec_exception with
// the composed text, so a bad code-stream can never end the host process.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

// Banners that open every message of the codec.
inline constexpr const char* kVnuCoreErrorBanner = "Vantle Core Error:\n";
inline constexpr const char* kVnuCoreWarningBanner = "Vantle Core Warning:\n";
inline constexpr const char* kVnuFormatErrorBanner = "Error in Vantle File Format Support:\n";
inline constexpr const char* kVnuFormatWarningBanner = "Warning in Vantle File Format Support:\n";
inline constexpr const char* kVnuStripeErrorBanner = "Error in Vantle Stripe Decompressor:\n";

// Base of handlers and message objects alike. Handlers override what they
// need; every body here does nothing.
class vnu_message {
public:
    vnu_message() = default;
    // Not noexcept: an error message throws from its destructor.
    virtual ~vnu_message() noexcept(false) {}
    virtual void add_text(const uint16_t* /*text*/) {}
    virtual void add_text(const char* /*text*/) {}
    virtual void flush(bool /*end_of_message*/ = false) {}
    virtual void begin_message() {}

    vnu_message& operator<<(const char* text);
    vnu_message& operator<<(int32_t value);
    vnu_message& operator<<(uint32_t value);
    vnu_message& operator<<(float value);

    // While set, integers print as lower-case hexadecimal.
    bool hex_mode = false;
};

// What an error throws when nobody else ends the failing operation.
class vnu_codec_exception : public std::runtime_error {
public:
    explicit vnu_codec_exception(const std::string& text) : std::runtime_error(text) {}
};

// Handlers are per thread, so images decoded on different threads never see
// each other's messages. Neither call takes ownership.
void vnu_set_warning_handler(vnu_message* handler);
void vnu_set_error_handler(vnu_message* handler);
vnu_message* vnu_get_warning_handler();
vnu_message* vnu_get_error_handler();

// Installs both handlers on the current thread for its scope and restores
// the previous ones afterwards.
class vnu_handler_scope {
public:
    vnu_handler_scope(vnu_message* warning_handler, vnu_message* error_handler);
    ~vnu_handler_scope();
    vnu_handler_scope(const vnu_handler_scope&) = delete;
    vnu_handler_scope& operator=(const vnu_handler_scope&) = delete;

private:
    vnu_message* m_previous_warning;
    vnu_message* m_previous_error;
};

class vnu_warning : public vnu_message {
public:
    explicit vnu_warning(const char* lead_in = "");
    // A handler's exception from the final flush passes through.
    ~vnu_warning() noexcept(false) override;
    void add_text(const uint16_t* text) override;
    void add_text(const char* text) override;
    void flush(bool end_of_message = false) override;

private:
    vnu_message* m_handler;
    int m_uncaught_at_start;
};

class vnu_error : public vnu_message {
public:
    explicit vnu_error(const char* lead_in = "");
    // Throws: the handler's own exception, or vnu_codec_exception. Does
    // nothing while another exception is already unwinding through it.
    ~vnu_error() noexcept(false) override;
    void add_text(const uint16_t* text) override;
    void add_text(const char* text) override;
    void flush(bool end_of_message = false) override;

    // The text composed so far, banner included.
    const std::string& text() const { return m_text; }

private:
    vnu_message* m_handler;
    int m_uncaught_at_start;
    std::string m_text;
};
