// jp2_data_references.h - the data reference box ("dtbl") of a JPX file:
// the URLs of the files that hold code-stream fragments, one "url " box per
// entry. Index 0 stands for the file itself.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class jp2_input_box;

class jp2_data_reference_table {
public:
    bool parse_dtbl_box(jp2_input_box& box);
    int get_num_urls() const { return int(m_urls.size()); }
    // "" for 0, the entry's text for 1 .. count, null otherwise.
    const char* get_url(int idx) const;

private:
    bool m_parsed = false;
    std::vector<std::string> m_urls;
};
