// vnu_test_tools.cpp - the peer-tool runner of the codec tests.
#include "support/jpeg2000/vnu_test_tools.h"

#include <cstdio>

// Reads the command's standard output to its end; when popen fails the result is empty, and the
// exit status from pclose is not used.
std::string vnu_test_run(const std::string& command) {
    std::string out;
    if (FILE* p = popen(command.c_str(), "r")) {
        char buf[4096];
        for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;)
            out.append(buf, n);
        pclose(p);
    }
    return out;
}

bool vnu_test_have_tool(const char* name) {
    // Relies on `command -v` printing something only when the name is found, with its error output
    // discarded.
    return !vnu_test_run(std::string("command -v ") + name + " 2>/dev/null").empty();
}
