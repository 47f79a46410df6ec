// TG2Decoder.h - decodes a region of a generation-2 image strip by strip:
// per strip a subband tree is built and filled (leaf rows shared with the
// previous strip are copied, blocks resume where they stopped), synthesised
// and converted into the caller's 8-bit, 16-bit or float samples. Every entry
// point turns exceptions into status codes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "framework/QXStatusCode.h"
#include "torvo/TG2Rect.h"
#include "torvo/TG2Subband.h"

class QXIInterruptDelegate;
class QXISceneBuffer;
class TG2DBInfo;

class TG2Decoder {
public:
    // The description is the reader's and must outlive the decoder.
    TG2Decoder(TG2DBInfo* description, QXIInterruptDelegate* interrupt)
        : m_description(description), m_interrupt(interrupt) {}
    TG2Decoder(const TG2Decoder&) = delete;
    TG2Decoder& operator=(const TG2Decoder&) = delete;
    ~TG2Decoder();

    void setInterruptDelegate(QXIInterruptDelegate* interrupt) { m_interrupt = interrupt; }

    // A region in the grid of a file level, read in strips of that height.
    QXStatusCode beginDecode(const TG2Rect& region, int32_t level, int32_t stripHeight);
    // The next strip into a buffer at least the strip's size.
    QXStatusCode decodeStrip(QXISceneBuffer& strip);
    QXStatusCode endDecode();

    // The body of decodeStrip; throws QXUtilException.
    QXStatusCode decodeStripRows(const TG2Rect& strip, QXISceneBuffer& buffer);
    // Converts float planes (rows stride apart) into the buffer: gray, YIQ to
    // RGB or four bands by the description's band count. 50001 for a sample
    // type other than unsigned 8-bit, unsigned 16-bit or float, 8118 for four
    // bands into floats.
    QXStatusCode convertOutput(QXISceneBuffer& buffer, uint32_t columns, uint32_t rows,
                               const float* const* planes, size_t stride) const;

    int32_t getStripCount() const { return m_stripCount; }
    int32_t getStripsDone() const { return m_stripsDone; }
    const TG2Rect& getClippedRegion() const { return m_clipped; }

private:
    TG2Rect stripRect(int64_t index) const;
    void freeState();

    TG2DBInfo* m_description;
    QXIInterruptDelegate* m_interrupt;
    int32_t m_level = 0;
    TG2Rect m_region;
    int32_t m_stripHeight = 1;
    int32_t m_stripCount = 0;
    int32_t m_stripsDone = 0;
    TG2Rect m_clipped;
    bool m_locked = false;

    std::unique_ptr<TG2Subband> m_current;
    std::unique_ptr<TG2Subband> m_next;
    TG2Rect m_nextRect;
    std::unique_ptr<TG2Subband> m_overlap;
    TG2BlockStateList m_blockStates;
};
