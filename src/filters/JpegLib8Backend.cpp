// JpegLib8Backend.cpp - the 8-bit back end over the system's libjpeg (6b
// interface): our data source over the reader's stream, warnings counted and
// never shown, and an error exit that jumps back out of the library. Every
// library call runs inside one of the small guarded functions below, which
// hold no object with a destructor between setjmp and the longjmp, so the
// jump skips nothing; the decompressor is destroyed exactly once afterwards.
#include <csetjmp>
#include <cstdio>
#include <new>
#include <vector>

// jpeglib.h needs size_t and FILE declared before it.
#include <jerror.h>
#include <jpeglib.h>

#include "filters/JpegDecoderBackend.h"

namespace {

// The library's error manager followed by the jump point and the text of the
// last error.
struct JpegErrorRecord {
    jpeg_error_mgr pub;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

// The library's source manager and the shared source state behind it.
struct Jpeg8Source {
    jpeg_source_mgr pub;
    JpegStreamSource* state;
};

enum GuardResult : int { kGuardOk = 0, kGuardFailed = 1, kGuardSuspended = 2 };

extern "C" {

void jpegErrorExit(j_common_ptr cinfo) {
    auto* err = reinterpret_cast<JpegErrorRecord*>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, err->message);
    std::longjmp(err->jump, 1);
}

void jpegOutputMessage(j_common_ptr) {}

void jpegInitSource8(j_decompress_ptr cinfo) {
    jpegInitSource(*reinterpret_cast<Jpeg8Source*>(cinfo->src)->state);
}

boolean jpegFillInputBuffer8(j_decompress_ptr cinfo) {
    auto* src = reinterpret_cast<Jpeg8Source*>(cinfo->src);
    const uint8_t* next = nullptr;
    size_t count = 0;
    switch (jpegFillInputBuffer(*src->state, next, count)) {
        case JpegFillResult::Unavailable:
            return FALSE;
        case JpegFillResult::EmptyInput:
            cinfo->err->msg_code = JERR_INPUT_EMPTY;
            (*cinfo->err->error_exit)(reinterpret_cast<j_common_ptr>(cinfo));
            return FALSE;
        case JpegFillResult::EndOfData:
            cinfo->err->msg_code = JWRN_JPEG_EOF;
            (*cinfo->err->emit_message)(reinterpret_cast<j_common_ptr>(cinfo), -1);
            break;
        case JpegFillResult::Filled:
            break;
    }
    src->pub.next_input_byte = next;
    src->pub.bytes_in_buffer = count;
    return TRUE;
}

void jpegSkipInputData8(j_decompress_ptr cinfo, long count) {
    auto* src = reinterpret_cast<Jpeg8Source*>(cinfo->src);
    const uint8_t* next = src->pub.next_input_byte;
    size_t inBuffer = src->pub.bytes_in_buffer;
    const bool within = jpegSkipInputData(*src->state, count, next, inBuffer);
    src->pub.next_input_byte = next;
    src->pub.bytes_in_buffer = inBuffer;
    if (!within) jpegFillInputBuffer8(cinfo);
}

void jpegTermSource8(j_decompress_ptr) {}

}  // extern "C"

// --- Guarded library calls: plain C, nothing to unwind. ---

int guardedCreate(j_decompress_ptr cinfo, JpegErrorRecord* err) {
    if (setjmp(err->jump)) return kGuardFailed;
    jpeg_CreateDecompress(cinfo, JPEG_LIB_VERSION, sizeof(struct jpeg_decompress_struct));
    // Whole-image buffers of multi-scan data beyond this fail instead of
    // taking whatever a header asks for.
    cinfo->mem->max_memory_to_use = static_cast<long>(JpegDecoderBackend::kMaxDecoderMemory);
    return kGuardOk;
}

void applyRgbHint(j_decompress_ptr cinfo) {
    if (cinfo->num_components != 3) return;
    const int ids[3] = {cinfo->comp_info[0].component_id, cinfo->comp_info[1].component_id,
                        cinfo->comp_info[2].component_id};
    if (jpegHintSaysRgb(cinfo->num_components, cinfo->jpeg_color_space == JCS_YCbCr, ids))
        cinfo->jpeg_color_space = JCS_RGB;
}

int guardedStart(j_decompress_ptr cinfo, JpegErrorRecord* err, int rgbHint, int restart) {
    if (setjmp(err->jump)) return kGuardFailed;
    if (restart) {
        jpeg_abort_decompress(cinfo);
        cinfo->src->bytes_in_buffer = 0;
        cinfo->src->next_input_byte = nullptr;
    }
    if (jpeg_read_header(cinfo, TRUE) != JPEG_HEADER_OK) return kGuardSuspended;
    if (rgbHint) applyRgbHint(cinfo);
    if (!jpeg_start_decompress(cinfo)) return kGuardSuspended;
    return kGuardOk;
}

int guardedRead(j_decompress_ptr cinfo, JpegErrorRecord* err, JSAMPARRAY rows, JDIMENSION maxRows,
                JDIMENSION* rowsRead) {
    if (setjmp(err->jump)) return kGuardFailed;
    *rowsRead = jpeg_read_scanlines(cinfo, rows, maxRows);
    return kGuardOk;
}

void guardedDestroy(j_decompress_ptr cinfo, JpegErrorRecord* err) {
    if (setjmp(err->jump)) return;
    jpeg_destroy_decompress(cinfo);
}

class JpegLib8Backend final : public JpegDecoderBackend {
public:
    explicit JpegLib8Backend(JpegStreamSource& state) { m_source.state = &state; }
    ~JpegLib8Backend() override { close(); }

    QXStatusCode open(bool rgbHint) override {
        close();
        setFramePrecision(0);
        m_cinfo = jpeg_decompress_struct{};
        m_err = JpegErrorRecord{};
        m_cinfo.err = jpeg_std_error(&m_err.pub);
        m_err.pub.error_exit = jpegErrorExit;
        m_err.pub.output_message = jpegOutputMessage;
        // Destroying a record whose creation failed part way is safe: it
        // frees only the memory manager that exists.
        m_created = true;
        if (guardedCreate(&m_cinfo, &m_err) != kGuardOk) return libraryFailure();
        m_source.pub = jpeg_source_mgr{};
        m_source.pub.init_source = jpegInitSource8;
        m_source.pub.fill_input_buffer = jpegFillInputBuffer8;
        m_source.pub.skip_input_data = jpegSkipInputData8;
        m_source.pub.resync_to_restart = jpeg_resync_to_restart;
        m_source.pub.term_source = jpegTermSource8;
        m_cinfo.src = &m_source.pub;
        return start(rgbHint, false);
    }

    QXStatusCode restart(bool rgbHint) override {
        if (!m_created) return notReady();
        return start(rgbHint, true);
    }

    using JpegDecoderBackend::readScanlines;
    QXStatusCode readScanlines(uint8_t* const* rows, uint32_t maxRows,
                               uint32_t& rowsRead) override {
        rowsRead = 0;
        if (!m_created || !m_started) return notReady();
        JDIMENSION got = 0;
        if (guardedRead(&m_cinfo, &m_err, const_cast<JSAMPARRAY>(rows), maxRows, &got) != kGuardOk)
            return libraryFailure();
        rowsRead = got;
        return qxs::kSuccess;
    }

    void close() noexcept override {
        if (!m_created) return;
        m_created = false;
        m_started = false;
        guardedDestroy(&m_cinfo, &m_err);
    }

    bool isOpen() const noexcept override { return m_created; }
    bool isStarted() const noexcept override { return m_created && m_started; }
    uint32_t width() const noexcept override { return m_cinfo.image_width; }
    uint32_t height() const noexcept override { return m_cinfo.image_height; }
    int numComponents() const noexcept override { return m_cinfo.num_components; }
    int recOutbufHeight() const noexcept override { return m_cinfo.rec_outbuf_height; }
    uint32_t outputScanline() const noexcept override { return m_cinfo.output_scanline; }
    bool sawAdobeMarker() const noexcept override { return m_cinfo.saw_Adobe_marker != 0; }
    uint32_t sampleBytes() const noexcept override { return 1; }
    uint32_t maxSampleValue() const noexcept override { return 255; }

private:
    QXStatusCode start(bool rgbHint, bool restart) {
        m_started = false;
        const int result = guardedStart(&m_cinfo, &m_err, rgbHint ? 1 : 0, restart ? 1 : 0);
        // The library has read the frame header by now unless it failed before it.
        setFramePrecision(m_cinfo.data_precision);
        if (result == kGuardFailed) return libraryFailure();
        if (result == kGuardSuspended) {
            setMessage("JPEG data could not be read from the stream");
            return qxs::kJpegInternalError;
        }
        m_started = true;
        return qxs::kSuccess;
    }

    // After a library error: keep its text and release the decompressor once.
    QXStatusCode libraryFailure() {
        m_err.message[sizeof m_err.message - 1] = '\0';
        setMessage(m_err.message);
        close();
        return qxs::kJpegInternalError;
    }

    QXStatusCode notReady() {
        setMessage("JPEG decompressor not ready");
        return qxs::kJpegInternalError;
    }

    jpeg_decompress_struct m_cinfo{};
    JpegErrorRecord m_err{};
    Jpeg8Source m_source{};
    bool m_created = false;
    bool m_started = false;
};

}  // namespace

std::unique_ptr<JpegDecoderBackend> createJpeg8Backend(JpegStreamSource& source) {
    return std::unique_ptr<JpegDecoderBackend>(new (std::nothrow) JpegLib8Backend(source));
}
