// peer_grok.h - libgrokj2k's whole decode of a code-stream in memory on one
// thread, the peer figure several JPEG 2000 benchmarks set beside their own.
#pragma once

#include <grok.h>

#include <cstdint>
#include <vector>

inline bool bench_grok_decode(std::vector<uint8_t>& bytes) {
    static const bool initialised = grk_initialize(nullptr, 1);
    (void)initialised;
    grk_decompress_core_params core;
    grk_decompress_set_default_params(&core);
    grk_stream_params sp{};
    sp.buf = bytes.data();
    sp.len = bytes.size();
    grk_codec* codec = grk_decompress_init(&sp, &core);
    grk_header_info header{};
    const bool ok = codec && grk_decompress_read_header(codec, &header) && grk_decompress(codec, nullptr);
    if (codec) grk_object_unref(codec);
    return ok;
}
