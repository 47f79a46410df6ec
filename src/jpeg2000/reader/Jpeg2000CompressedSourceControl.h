// Jpeg2000CompressedSourceControl.h - keeps a JPEG 2000 image's stream closed
// between accesses: every access is bracketed by openStream, which reopens
// the stream at the position it had when it was last closed, and closeStream,
// which remembers that position and closes it again.
#pragma once

#include <cstdint>

#include "framework/QXStatusCode.h"

class QXIOStreamInf;

class Jpeg2000CompressedSourceControlBase {
public:
    virtual int64_t getLength() = 0;
    virtual QXStatusCode openStream() = 0;
    virtual QXStatusCode closeStream() = 0;
    virtual bool keepsStreamOpen() const = 0;

protected:
    ~Jpeg2000CompressedSourceControlBase() = default;
};

class Jpeg2000CompressedSourceControl final : public Jpeg2000CompressedSourceControlBase {
public:
    Jpeg2000CompressedSourceControl(QXIOStreamInf* stream, bool keepOpen)
        : m_stream(stream), m_keepOpen(keepOpen) {}
    ~Jpeg2000CompressedSourceControl() = default;

    // Measured once, bracketed by open and close; -1 when unknown.
    int64_t getLength() override;
    // 0 when open already; otherwise the open's or the seek's failure.
    QXStatusCode openStream() override;
    // 0 with keep-open or a closed stream; otherwise the close's status.
    QXStatusCode closeStream() override;
    bool keepsStreamOpen() const override { return m_keepOpen; }

private:
    QXIOStreamInf* m_stream;
    int64_t m_position = 0;
    int64_t m_length = -1;
    bool m_keepOpen;
};
