// vnu_tile_fixtures.h - where the tile tests find the peer streams and tile
// decodes that tests/jpeg2000/codec/make_tile_fixtures.sh writes into the
// build tree; run outside CTest, the script is run on first use.
#pragma once

#include <string>
#include <vector>

// Path of a fixture file, or "" when the fixtures could not be made.
std::string vnu_tile_fixture(const std::string& name);

// Names (without extension) of the peer-made streams of the fixture set.
std::vector<std::string> vnu_tile_fixture_streams();

struct vnu_tile_decode_dims {
    std::string stream;
    int tile = 0, reduction = 0, component = 0, width = 0, height = 0;
};
// The component sizes of every peer tile decode the script recorded.
std::vector<vnu_tile_decode_dims> vnu_tile_decodes();
