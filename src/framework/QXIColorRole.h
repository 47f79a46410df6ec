// QXIColorRole.h - the colour role of one sample of a pixel layout, and the
// roles that each fixed colour model gives its colour bands.
#pragma once

#include <cstdint>

#include "framework/QXIColorSpace.h"

enum QXIColorRole : int32_t {
    QXI_COLORROLE_NONE = 0,
    QXI_COLORROLE_RED = 1,
    QXI_COLORROLE_GREEN = 2,
    QXI_COLORROLE_BLUE = 3,
    QXI_COLORROLE_CYAN = 4,
    QXI_COLORROLE_MAGENTA = 5,
    QXI_COLORROLE_YELLOW = 6,
    QXI_COLORROLE_BLACK = 7,
    QXI_COLORROLE_GRAY = 8,
    QXI_COLORROLE_OTHER = 9,  // a band of a model without specific roles
    QXI_COLORROLE_ALPHA = 10,
    QXI_COLORROLE_PREMULTIPLIED_ALPHA = 11,
};

// The roles that a colour space (flags ignored) gives its first colour bands:
// writes up to 4 roles into `roles` and answers how many (0 for models whose
// bands all take QXI_COLORROLE_OTHER).
uint32_t colorSpaceRoles(QXIColorSpace space, QXIColorRole roles[4]) noexcept;
