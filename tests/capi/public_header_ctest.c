/*
 * public_header_ctest.c - a plain C99 program that uses the public header
 * alone and links the shared library: the C interface as a C caller sees it.
 * Prints "N passed, N failed" and exits non-zero on any failure.
 */
#include <stdio.h>
#include <string.h>

#include "qxi/qxic.h"
#include "ccheck.h"


static void check_version(void) {
    int32_t major, minor, revision, build;
    const char *branch = NULL;
    CHECK(qxic_getVersion(&major, &minor, &revision, &build, &branch) == 0);
    CHECK(major == 9 && minor == 0 && revision == 0 && build == 3864);
    CHECK(branch != NULL && strcmp(branch, "default") == 0);
    CHECK(qxic_getVersion(NULL, &minor, &revision, &build, &branch) == 52001);
}

static void check_status_texts(void) {
    static const struct {
        QXStatusCode code;
        const char *text;
    } raw[] = {
        {0, "Success"},
        {8, "out of memory"},
        {914, "status test uint=%u uint=%u double=%f string=%s string=%s string=%s foo"},
        {3070, "StatusData initialization error"},
        {7801, "Images have incompatible widths"},
        {50015, "scene magnification out of range"},
        {50613, "can't open file: %F"},
        {51203, "error opening file"},
        {145011, "invalid arguments"},
        {52001, "unknown status"},
    };
    size_t i;
    const char *first50000;
    for (i = 0; i < sizeof raw / sizeof raw[0]; ++i) {
        const char *text = getRawStatusString(raw[i].code);
        CHECK(text != NULL && strcmp(text, raw[i].text) == 0);
    }
    /* 50000 opens and closes its family: the opening row is the one seen. */
    first50000 = getRawStatusString(50000);
    CHECK(first50000 != NULL && strcmp(first50000, "unknown status") != 0);
    CHECK(first50000 != NULL && strstr(first50000, "(end)") == NULL);

    /* Without detail: the raw text as written and the code. */
    CHECK(initializeStatusStrings() == 0);
    CHECK(initializeStatusStrings() == 0);
    CHECK(strcmp(getLastStatusString(50613), "can't open file: %F [50613]") == 0);
    CHECK(strcmp(getLastStatusString(915), "status test filespec=%F [915]") == 0);
    CHECK(strcmp(getLastStatusString(52001), "unknown status [52001]") == 0);
    CHECK(strcmp(getLastStatusString(-3), "unknown status [-3]") == 0);
    CHECK(terminateStatusStrings() == 0);
    CHECK(terminateStatusStrings() == 0);
    CHECK(strcmp(getLastStatusString(50015), "scene magnification out of range [50015]") == 0);
}

/* A caller's stream made of C callbacks over a memory buffer. */
struct mem_source {
    const uint8_t *data;
    int64_t size;
    int64_t position;
    int open;
    int eof;
    int opens;
};

static QXStatusCode mem_open(void *user) {
    struct mem_source *s = (struct mem_source *)user;
    s->open = 1;
    ++s->opens;
    return 0;
}
static QXStatusCode mem_close(void *user) {
    ((struct mem_source *)user)->open = 0;
    return 0;
}
static uint32_t mem_read(void *user, void *buffer, uint32_t count) {
    struct mem_source *s = (struct mem_source *)user;
    int64_t left = s->size - s->position;
    uint32_t n = left <= 0 ? 0u : (left < (int64_t)count ? (uint32_t)left : count);
    if (n != 0) memcpy(buffer, s->data + s->position, n);
    s->position += n;
    s->eof = n < count;
    return n;
}
static uint32_t mem_write(void *user, const void *buffer, uint32_t count) {
    (void)user;
    (void)buffer;
    (void)count;
    return 0;
}
static QXStatusCode mem_seek(void *user, int64_t offset, int32_t origin) {
    struct mem_source *s = (struct mem_source *)user;
    int64_t base;
    if (origin == 2) base = 0;
    else if (origin == 3) base = s->position;
    else if (origin == 4) base = s->size;
    else return 145011;
    if (base + offset < 0) return 145011;
    s->position = base + offset;
    s->eof = 0;
    return 0;
}
static int64_t mem_tell(void *user) { return ((struct mem_source *)user)->position; }
static uint8_t mem_is_eof(void *user) { return (uint8_t)(((struct mem_source *)user)->eof ? 1 : 0); }
static uint8_t mem_is_open(void *user) { return (uint8_t)(((struct mem_source *)user)->open ? 1 : 0); }
static void *mem_duplicate(void *user) { return user; }

static void check_callback_stream(void) {
    static const uint8_t bytes[6] = {'Q', 'X', 0x01, 0x02, 0x03, 0x04};
    struct mem_source source = {bytes, 6, 0, 0, 0, 0};
    uint8_t buf[8] = {0};
    QXIOStreamInf *stream = qx_ioCallbackStreamCreate(mem_open, mem_close, mem_read, mem_write, mem_seek,
                                                      mem_tell, mem_is_eof, mem_is_open, mem_duplicate,
                                                      &source);
    CHECK(stream != NULL);
    if (stream == NULL) return;
    /* Read and positioned before it is opened. */
    CHECK(qx_ioCStreamSeek(stream, 0, 2) == 0);
    CHECK(qx_ioCStreamRead(stream, buf, 2) == 2 && buf[0] == 'Q' && buf[1] == 'X');
    CHECK(qx_ioCStreamIsOpen(stream) == 0 && source.opens == 0);
    CHECK(qx_ioCStreamOpen(stream) == 0 && source.opens == 1);
    CHECK(qx_ioCStreamOpen(stream) == 0 && source.opens == 1);
    CHECK(qx_ioCStreamSeek(stream, -2, 4) == 0 && qx_ioCStreamTell(stream) == 4);
    CHECK(qx_ioCStreamRead(stream, buf, 8) == 2 && buf[0] == 0x03 && buf[1] == 0x04);
    CHECK(qx_ioCStreamIsEOF(stream) == 1);
    CHECK(qx_ioCStreamSeek(stream, -3, 3) == 0 && qx_ioCStreamTell(stream) == 3);
    CHECK(qx_ioCStreamIsEOF(stream) == 0);
    CHECK(qx_ioCStreamSeek(stream, -1, 2) == 145011);
    CHECK(qx_ioCStreamClose(stream) == 0 && qx_ioCStreamIsOpen(stream) == 0);
    CHECK(qx_ioCStreamSeek(NULL, 0, 2) == 52001);
    CHECK(qx_ioCStreamOpen(NULL) == 52001);
    CHECK(qx_ioCStreamDestroy(stream) == 0);
    CHECK(qx_ioCStreamDestroy(NULL) == 0);
}

int main(void) {
    check_version();
    check_status_texts();
    check_callback_stream();
    return ccheck_report();
}
