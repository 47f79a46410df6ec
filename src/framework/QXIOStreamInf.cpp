// QXIOStreamInf.cpp - anchors the stream interface's virtual table in one
// translation unit.
#include "framework/QXIOStreamInf.h"

QXIOStreamInf::~QXIOStreamInf() = default;
