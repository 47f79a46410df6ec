// QXIOStreamUtils.h - small helpers over any QXIOStreamInf: copying all or a
// counted part of one stream into another, making an open memory stream,
// measuring a stream and duplicating a stream at its current position.
#pragma once

#include <cstdint>

#include "framework/QXIOStreamInf.h"

class QXIODynamicMemStream;

// Copies from the source's position until a read answers 0, in blocks of
// 65536 bytes. 0, or 1 when a write moves fewer bytes than were read;
// 145011 for a null stream.
QXStatusCode copyStream(QXIOStreamInf* destination, QXIOStreamInf* source);

// Copies count bytes, or up to the source's end (then 0). A short read before
// the end answers the source's error (1 when it has none); a short write is
// retried while the destination reports would-block or interrupted and
// otherwise answers the destination's error. 145011 for a null stream.
QXStatusCode copyStreamBytes(QXIOStreamInf* destination, QXIOStreamInf* source, uint64_t count);

// A new memory stream (4096 bytes, growth 1.6), opened; null on failure.
QXIODynamicMemStream* createDynamicMemStream();

// The size of the stream's data; the position is left where it was. -1 when
// the stream cannot tell or seek, or is null.
int64_t getStreamSize(QXIOStreamInf* stream);

// A closed stream: its duplicate as it comes. An open one: its duplicate,
// opened and sought to the same position. Null on any failure or a null
// stream.
QXIOStreamInf* duplicateStreamAtPosition(QXIOStreamInf* stream);
