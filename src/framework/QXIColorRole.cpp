// QXIColorRole.cpp - the roles of the colour bands of each fixed colour model.
#include "framework/QXIColorRole.h"

uint32_t colorSpaceRoles(QXIColorSpace space, QXIColorRole roles[4]) noexcept {
    switch (colorSpaceWithoutAlpha(space)) {
        case QXI_COLORSPACE_GRAYSCALE:
            roles[0] = QXI_COLORROLE_GRAY;
            return 1;
        case QXI_COLORSPACE_RGB:
        case QXI_COLORSPACE_RGBK:
            roles[0] = QXI_COLORROLE_RED;
            roles[1] = QXI_COLORROLE_GREEN;
            roles[2] = QXI_COLORROLE_BLUE;
            roles[3] = QXI_COLORROLE_BLACK;
            return colorSpaceWithoutAlpha(space) == QXI_COLORSPACE_RGB ? 3 : 4;
        case QXI_COLORSPACE_CMY:
        case QXI_COLORSPACE_CMYK:
            roles[0] = QXI_COLORROLE_CYAN;
            roles[1] = QXI_COLORROLE_MAGENTA;
            roles[2] = QXI_COLORROLE_YELLOW;
            roles[3] = QXI_COLORROLE_BLACK;
            return colorSpaceWithoutAlpha(space) == QXI_COLORSPACE_CMY ? 3 : 4;
        default:
            return 0;
    }
}
