// vnu_test_text.h - codec-test helpers around message text: a sink that
// collects what is written to it, and a runner that returns the text of the
// codec error an operation raises.
#pragma once

#include <functional>
#include <string>

#include "jpeg2000/codec/codestream/vnu_messages.h"

class vnu_text_sink : public vnu_message {
public:
    void add_text(const char* t) override { text += t ? t : ""; }
    std::string text;
};

// The full text (banner included) of the codec error `op` raises, or
// "<no error>" when it returns. Warnings are collected into *warnings.
std::string vnu_error_text(const std::function<void()>& op, std::string* warnings = nullptr);
