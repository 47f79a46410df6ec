/*
 * ccheck.h - the one check macro of the plain C test programs: counts passed
 * and failed checks, names each failure on stderr. Each program prints
 * "N passed, N failed" with ccheck_report() and exits non-zero on a failure.
 */
#ifndef QXI_TESTS_CCHECK_H
#define QXI_TESTS_CCHECK_H

#include <stdio.h>

static int ccheck_passed = 0;
static int ccheck_failed = 0;

#define CHECK(cond)                                                                  \
    do {                                                                             \
        if (cond) {                                                                  \
            ++ccheck_passed;                                                         \
        } else {                                                                     \
            ++ccheck_failed;                                                         \
            fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
        }                                                                            \
    } while (0)

static int ccheck_report(void) {
    printf("%d passed, %d failed\n", ccheck_passed, ccheck_failed);
    return ccheck_failed == 0 ? 0 : 1;
}

#endif
