/*
 * public_header_ctest.c - a plain C99 program that uses the public header
 * alone and links the shared library: the C interface as a C caller sees it.
 * Prints "N passed, N failed" and exits non-zero on any failure.
 */
#include <stdio.h>
#include <string.h>

#include "qxi/qxic.h"

static int passed = 0;
static int failed = 0;

#define CHECK(cond)                                                        \
    do {                                                                   \
        if (cond) {                                                        \
            ++passed;                                                      \
        } else {                                                           \
            ++failed;                                                      \
            fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
        }                                                                  \
    } while (0)

static void check_version(void) {
    int32_t major, minor, revision, build;
    const char *branch = NULL;
    CHECK(qxic_getVersion(&major, &minor, &revision, &build, &branch) == 0);
    CHECK(major == 9 && minor == 0 && revision == 0 && build == 3864);
    CHECK(branch != NULL && strcmp(branch, "default") == 0);
    CHECK(qxic_getVersion(NULL, &minor, &revision, &build, &branch) == 52001);
}

int main(void) {
    check_version();
    printf("%d passed, %d failed\n", passed, failed);
    return failed == 0 ? 0 : 1;
}
