/*
 * qxi-decode - the library's example program, written against the public C
 * header alone. For now it reports the library version and a status line.
 */
#include <stdio.h>

#include "qxi/qxic.h"

int main(void) {
    int32_t major, minor, revision, build;
    const char *branch;
    QXStatusCode status = qxic_getVersion(&major, &minor, &revision, &build, &branch);
    if (status != 0) {
        fprintf(stderr, "qxi-decode: version query failed with status %d\n", (int)status);
        return 1;
    }
    printf("qxi %d.%d.%d build %d (%s)\n", (int)major, (int)minor, (int)revision, (int)build, branch);
    return 0;
}
