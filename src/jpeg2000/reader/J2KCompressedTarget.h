// J2KCompressedTarget.h - a framework stream as the codec's compressed-data
// target, so the box writer can re-serialise kept boxes into memory.
#pragma once

#include <cstdint>

#include "jpeg2000/codec/codestream/vnu_compressed.h"

class QXIOStreamInf;

class J2KCompressedTarget : public vnu_compressed_target {
public:
    explicit J2KCompressedTarget(QXIOStreamInf* stream) : m_stream(stream) {}

    bool write(const uint8_t* buf, int32_t num_bytes) override;
    bool start_overwrite(int64_t num_bytes) override;
    bool end_overwrite() override;

private:
    QXIOStreamInf* m_stream;
    int64_t m_returnPosition = -1;
};
