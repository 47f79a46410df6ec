// vnu_test_source.h - a compressed-data source over a byte buffer for codec
// tests: its capabilities (sequential, seekable, memory-resident) and the
// largest read it delivers are chosen by the test, so one fixture checks
// that the codec works with short reads and without seeking.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "jpeg2000/codec/codestream/vnu_codestream.h"
#include "jpeg2000/codec/codestream/vnu_compressed.h"

class vnu_test_source : public vnu_compressed_source {
public:
    // flags: any mix of VNU_SOURCE_CAP_SEQUENTIAL (always on), _SEEKABLE and
    // _IN_MEMORY; max_read 0 means no limit.
    explicit vnu_test_source(std::vector<uint8_t> bytes,
                             uint32_t flags = VNU_SOURCE_CAP_SEQUENTIAL, int32_t max_read = 0);

    uint32_t get_capability_flags() override { return m_flags; }
    int32_t read(uint8_t* buf, int32_t num_bytes) override;
    bool seek(int64_t offset) override;
    int64_t get_pos() override;
    const uint8_t* get_memory_block(int64_t& pos, const uint8_t*& lim) override;

    const std::vector<uint8_t>& bytes() const { return m_bytes; }
    int64_t position() const { return m_pos; }
    // Calls made so far, to show what the codec relied on.
    int64_t reads = 0, seeks = 0, bytes_delivered = 0;

private:
    std::vector<uint8_t> m_bytes;
    uint32_t m_flags;
    int32_t m_max_read;
    int64_t m_pos = 0;
};

// A code-stream created over its own test source and destroyed with the
// object, so a test that throws out of its decode leaves nothing behind.
struct vnu_open_codestream {
    explicit vnu_open_codestream(std::vector<uint8_t> bytes, uint32_t flags = VNU_SOURCE_CAP_SEQUENTIAL)
        : source(std::move(bytes), flags) {
        cs.create(&source);
    }
    ~vnu_open_codestream() { cs.destroy(); }
    vnu_open_codestream(const vnu_open_codestream&) = delete;
    vnu_open_codestream& operator=(const vnu_open_codestream&) = delete;

    vnu_test_source source;
    vnu_codestream cs;
};
