// NitfVersion.h - the file versions the NITF reader tells apart; each
// segment carries its file's version and picks field layouts by it.
#pragma once

#include <cstdint>

namespace Nitf {

enum Version : int32_t {
    VERSION_UNKNOWN = 0,
    VERSION_1_1 = 1,  // NITF 01.10, refused
    VERSION_2_0 = 2,  // NITF 02.00
    VERSION_2_1 = 3,  // NITF 02.10 and NSIF 01.00
};

}  // namespace Nitf
