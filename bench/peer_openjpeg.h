// peer_openjpeg.h - libopenjp2's whole decode of a code-stream file on one
// thread, the peer figure several JPEG 2000 benchmarks set beside their own.
#pragma once

#include <openjpeg.h>

#include <string>

inline bool bench_openjpeg_decode_file(const std::string& path) {
    opj_codec_t* codec = opj_create_decompress(OPJ_CODEC_J2K);
    opj_dparameters_t params;
    opj_set_default_decoder_parameters(&params);
    opj_setup_decoder(codec, &params);
    opj_codec_set_threads(codec, 1);
    opj_stream_t* stream = opj_stream_create_default_file_stream(path.c_str(), OPJ_TRUE);
    opj_image_t* image = nullptr;
    const bool ok = opj_read_header(stream, codec, &image) && opj_decode(codec, stream, image) &&
                    opj_end_decompress(codec, stream);
    opj_image_destroy(image);
    opj_stream_destroy(stream);
    opj_destroy_codec(codec);
    return ok;
}
