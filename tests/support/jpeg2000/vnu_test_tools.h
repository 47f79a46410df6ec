// vnu_test_tools.h - runs the peer command-line tools (opj_dump and alike)
// from codec tests and tells whether a tool is installed.
#pragma once

#include <string>

// Standard output of a shell command; empty when it could not start.
std::string vnu_test_run(const std::string& command);
bool vnu_test_have_tool(const char* name);
