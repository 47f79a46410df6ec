// Jpeg2000CompressedSource.h - the codec's view of a framework stream: the
// compressed-data source the family source and the code-stream read from.
// Offsets are counted from the stream's first byte.
#pragma once

#include "jpeg2000/codec/codestream/vnu_compressed.h"

class QXIOStreamInf;

class Jpeg2000CompressedSource : public vnu_compressed_source {
public:
    explicit Jpeg2000CompressedSource(QXIOStreamInf* stream) : m_stream(stream) {}

    uint32_t get_capability_flags() override {
        return VNU_SOURCE_CAP_SEQUENTIAL | VNU_SOURCE_CAP_SEEKABLE;
    }
    // Negative counts are refused with 0; a closed stream delivers nothing.
    int32_t read(uint8_t* buf, int32_t num_bytes) override;
    // True only when the stream reached the offset.
    bool seek(int64_t offset) override;
    int64_t get_pos() override;

private:
    QXIOStreamInf* m_stream;
};
