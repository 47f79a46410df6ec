// vnu_input_fixtures.h - where the code-stream input tests find the peer
// outputs that tests/jpeg2000/codec/make_input_fixtures.sh writes into the
// build tree; run outside CTest, the script is run on first use.
#pragma once

#include <string>

// Directory `dir_name` in the working directory, made once per process by
// tests/jpeg2000/codec/`script` unless it is complete already (CTest runs the
// scripts as fixtures); "" when it could not be made.
std::string vnu_script_fixture_dir(const std::string& dir_name, const std::string& script);
// Path of a fixture file, or "" when the fixtures could not be made.
std::string vnu_input_fixture(const std::string& name);
// Path of a conformance code-stream, or "" when the data are absent.
std::string vnu_conformance_stream(const std::string& name);
