/*
 * qxi-decode - the library's example program, written against the public C
 * header alone (and GDAL's C API to write its output).
 *
 *   qxi-decode --version
 *   qxi-decode FILE [--stream] [--all-mags]    print what the library tells of FILE
 *   qxi-decode FILE -o OUT [--mag M] [--window X,Y,W,H] [--stream]
 *                                              decode to GeoTIFF (.tif) or PNG (.png)
 *
 * The open is chosen by the first bytes: a Torvo file, a NITF file ("NITF" or
 * "NSIF"), a JP2/JPX file (the JP2 signature box) or a raw JPEG 2000
 * code-stream (FF 4F FF 51). --stream opens FILE through a callback stream
 * instead of by its path (not for NITF files). The
 * window is in pixels at the magnification (default: the whole image). The
 * info lists the sizes from the smallest magnification up to 1; --all-mags
 * lists them up to the largest.
 */
#include <math.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <gdal.h>

#include "qxi/qxic.h"

/* Rows decoded per call: big decodes report progress between them. */
#define BAND_ROWS 256

static int fail(QXStatusCode status, const char *what) {
    fprintf(stderr, "qxi-decode: %s: %s\n", what, getLastStatusString(status));
    return 1;
}

/* ---- a callback stream over a file ------------------------------------ */

/* One user-data word per stream; duplicates get their own FILE. The library
 * gives no notice when a duplicate is destroyed, so every one is kept on a
 * list and freed at exit. */
typedef struct FileSource {
    const char *path;
    FILE *file;
    struct FileSource *next;
} FileSource;

static FileSource *g_sources = NULL;
static pthread_mutex_t g_sourcesLock = PTHREAD_MUTEX_INITIALIZER;

static FileSource *newSource(const char *path) {
    FileSource *s = calloc(1, sizeof *s);
    if (!s) return NULL;
    s->path = path;
    pthread_mutex_lock(&g_sourcesLock);
    s->next = g_sources;
    g_sources = s;
    pthread_mutex_unlock(&g_sourcesLock);
    return s;
}

static void freeSources(void) {
    while (g_sources) {
        FileSource *next = g_sources->next;
        if (g_sources->file) fclose(g_sources->file);
        free(g_sources);
        g_sources = next;
    }
}

static QXStatusCode srcOpen(void *u) {
    FileSource *s = u;
    if (!s->file) s->file = fopen(s->path, "rb");
    return s->file ? 0 : 145000;
}
static QXStatusCode srcClose(void *u) {
    FileSource *s = u;
    if (s->file) fclose(s->file);
    s->file = NULL;
    return 0;
}
static uint32_t srcRead(void *u, void *buffer, uint32_t count) {
    FileSource *s = u;
    return s->file ? (uint32_t)fread(buffer, 1, count, s->file) : 0;
}
static QXStatusCode srcSeek(void *u, int64_t offset, int32_t origin) {
    FileSource *s = u;
    int whence = origin == 2 ? SEEK_SET : origin == 3 ? SEEK_CUR : SEEK_END;
    return s->file && fseeko(s->file, (off_t)offset, whence) == 0 ? 0 : 145011;
}
static int64_t srcTell(void *u) {
    FileSource *s = u;
    return s->file ? (int64_t)ftello(s->file) : -1;
}
static uint8_t srcIsEOF(void *u) {
    FileSource *s = u;
    return s->file && feof(s->file) ? 1 : 0;
}
static uint8_t srcIsOpen(void *u) { return ((FileSource *)u)->file ? 1 : 0; }
static void *srcDuplicate(void *u) { return newSource(((FileSource *)u)->path); }

/* The library reads the stream before opening it, so it starts open. */
static QXIOStreamInf *openFileAsStream(const char *path) {
    FileSource *s = newSource(path);
    if (!s || srcOpen(s) != 0) return NULL;
    return qx_ioCallbackStreamCreate(srcOpen, srcClose, srcRead, NULL, srcSeek, srcTell, srcIsEOF,
                                     srcIsOpen, srcDuplicate, s);
}

/* ---- information ---------------------------------------------------------- */

static const char *dataTypeName(int32_t t) {
    static const char *names[] = {"mixed", "uint8", "int8", "uint16", "int16",
                                  "uint32", "int32", "float32", "float64"};
    return t >= 0 && t <= 8 ? names[t] : "unknown";
}

static const char *colorSpaceName(int32_t cs) {
    switch (cs & 0xFFFF) {
        case 0x101: return cs & 0x10000 ? "gray + alpha" : "gray";
        case 0x301: return cs & 0x10000 ? "RGB + alpha" : "RGB";
        case 0x402: return "CMYK";
        case 0xFF01: return cs & 0x10000 ? "multispectral + alpha" : "multispectral";
        default: return "unknown";
    }
}

static void printValue(int32_t type, const void *data, uint32_t i) {
    switch (type) {
        case 1: printf("%u", ((const uint8_t *)data)[i]); break;
        case 2: printf("%d", ((const int8_t *)data)[i]); break;
        case 3: printf("%u", ((const uint16_t *)data)[i]); break;
        case 4: printf("%d", ((const int16_t *)data)[i]); break;
        case 5: printf("%u", ((const uint32_t *)data)[i]); break;
        case 6: printf("%d", ((const int32_t *)data)[i]); break;
        case 9: printf("%g", ((const float *)data)[i]); break;
        case 10: printf("%.12g", ((const double *)data)[i]); break;
        default: printf("?");
    }
}

static void printRecord(QXIImageHandle image, uint32_t index) {
    const char *tag;
    int32_t type;
    uint32_t numDims, count = 1, i;
    const uint32_t *dims;
    const void *data;
    if (qxic_getMetadataRecord(image, index, &tag, &type, &numDims, &dims, &data) != 0) return;
    printf("  %s (type %d, dims", tag, (int)type);
    for (i = 0; i < numDims; ++i) {
        printf(" %u", dims[i]);
        count *= dims[i];
    }
    printf("): ");
    if (type == 11) {
        /* Text records hold one text pointer per element. */
        for (i = 0; i < count && i < 4; ++i) {
            const char *text = ((const char *const *)data)[i];
            size_t n = strlen(text);
            printf("%s\"%.*s%s\"", i ? " " : "", n > 60 ? 60 : (int)n, text, n > 60 ? "..." : "");
        }
        if (count > 4) printf(" ... (%u texts)", count);
    } else {
        for (i = 0; i < count && i < 8; ++i) {
            printValue(type, data, i);
            if (i + 1 < count) putchar(' ');
        }
        if (count > 8) printf("... (%u values)", count);
    }
    printf("\n");
}

/* 1 when the file begins with "NITF" or "NSIF"; header gets FHDR and FVER
 * (4 + 5 characters) when it is given. */
static int isNitfFile(const char *path, char header[10]) {
    char head[9];
    FILE *f = fopen(path, "rb");
    size_t got;
    if (!f) return 0;
    got = fread(head, 1, sizeof head, f);
    fclose(f);
    if (got < 4 || (memcmp(head, "NITF", 4) != 0 && memcmp(head, "NSIF", 4) != 0)) return 0;
    if (header) {
        memset(header, 0, 10);
        memcpy(header, head, got);
    }
    return 1;
}

/* 2 for a JP2-family file (JP2 signature box), 1 for a raw JPEG 2000
 * code-stream (SOC then SIZ), else 0. */
static int jpeg2000Kind(const char *path) {
    static const unsigned char signature[12] = {0x00, 0x00, 0x00, 0x0C, 0x6A, 0x50,
                                                0x20, 0x20, 0x0D, 0x0A, 0x87, 0x0A};
    static const unsigned char codestream[4] = {0xFF, 0x4F, 0xFF, 0x51};
    unsigned char head[12];
    size_t got;
    FILE *f = fopen(path, "rb");
    if (!f) return 0;
    got = fread(head, 1, sizeof head, f);
    fclose(f);
    if (got == 12 && memcmp(head, signature, 12) == 0) return 2;
    if (got >= 4 && memcmp(head, codestream, 4) == 0) return 1;
    return 0;
}

static void printInfo(QXIImageHandle image, const char *path, int allMags) {
    char nitfHeader[10];
    int32_t generation, raster;
    uint32_t i, n = qxic_getNumMetadataRecords(image);
    double minMag = qxic_getMinMagnification(image), maxMag = qxic_getMaxMagnification(image), m;
    if (qxic_getTorvoGeneration(path, &generation, &raster) == 0)
        printf("kind: Torvo file, generation %d\n", (int)generation);
    else if (isNitfFile(path, nitfHeader))
        printf("kind: NITF file, FHDR %.4s, FVER %.5s\n", nitfHeader, nitfHeader + 4);
    else if (jpeg2000Kind(path) == 2)
        printf("kind: JP2 family file\n");
    else if (jpeg2000Kind(path) == 1)
        printf("kind: JPEG 2000 code-stream\n");
    printf("size: %u x %u\nbands: %u\n", qxic_getWidth(image), qxic_getHeight(image),
           qxic_getNumBands(image));
    printf("data type: %s\n", dataTypeName(qxic_getDataType(image)));
    printf("colour space: %s (0x%x)\n", colorSpaceName(qxic_getColorSpace(image)),
           (unsigned)qxic_getColorSpace(image));
    /* Enlargements are rarely decoded: like overviews, the sizes stop at 1. */
    double lastListed = allMags || minMag > 1 ? maxMag : 1;
    printf("magnification: %.10g to %.10g\n", minMag, maxMag);
    printf("sizes%s:", allMags ? "" : " up to 1 (--all-mags for all)");
    for (m = minMag, i = 0; m <= lastListed; m *= 2, ++i) {
        uint32_t w, h;
        printf(i % 4 ? "; " : "\n  ");
        if (qxic_getDimsAtMag(image, m, &w, &h) == 0) printf("at %.10g: %u x %u", m, w, h);
        else printf("at %.10g: too large", m);
    }
    printf("\n");
    printf("position: origin %.10g, %.10g; resolution %.10g, %.10g; rotation %.10g, %.10g\n",
           qxic_getGeoXOrigin(image), qxic_getGeoYOrigin(image), qxic_getGeoXResolution(image),
           qxic_getGeoYResolution(image), qxic_getGeoXRotation(image), qxic_getGeoYRotation(image));
    printf("metadata: %u records\n", n);
    for (i = 0; i < n; ++i) printRecord(image, i);
}

/* ---- decoding --------------------------------------------------------------- */

static GDALDataType gdalType(int32_t t) {
    static const GDALDataType types[] = {GDT_Unknown, GDT_Byte,   GDT_Byte,  GDT_UInt16, GDT_Int16,
                                         GDT_UInt32,  GDT_Int32, GDT_Float32, GDT_Float64};
    return t >= 1 && t <= 8 ? types[t] : GDT_Unknown;
}

/* Pixel (0, 0) of the output is column x, row y at magnification m; the
 * library's origin is the centre of the first full-size pixel, GDAL's the
 * corner. */
static void geoTransform(QXIImageHandle image, double m, double x, double y, double gt[6]) {
    double a = qxic_getGeoXResolution(image), e = qxic_getGeoYResolution(image);
    double b = qxic_getGeoXRotation(image), d = qxic_getGeoYRotation(image);
    double c0 = floor(x + 0.5), r0 = floor(y + 0.5);
    gt[0] = qxic_getGeoXOrigin(image) - 0.5 * (a + b) + (c0 * a + r0 * b) / m;
    gt[1] = a / m;
    gt[2] = b / m;
    gt[3] = qxic_getGeoYOrigin(image) - 0.5 * (d + e) + (c0 * d + r0 * e) / m;
    gt[4] = d / m;
    gt[5] = e / m;
}

static int decodeTo(QXIImageHandle image, const char *out, double mag, const double *window) {
    const char *ext = strrchr(out, '.');
    int png = ext && (strcmp(ext, ".png") == 0 || strcmp(ext, ".PNG") == 0);
    uint16_t b, bands = qxic_getNumBands(image);
    int32_t type = qxic_getDataType(image);
    GDALDataType gt = gdalType(type);
    double x = 0, y = 0, w, h, transform[6];
    uint32_t cols, rows, row, fullW, fullH;
    size_t sampleBytes;
    void **planes;
    GDALDriverH driver, mem;
    GDALDatasetH ds;
    QXStatusCode status = qxic_getDimsAtMag(image, mag, &fullW, &fullH);
    int result = 0;

    if (status != 0) return fail(status, "magnification");
    if (gt == GDT_Unknown) {
        fprintf(stderr, "qxi-decode: bands of different sample types cannot be written\n");
        return 1;
    }
    w = fullW;
    h = fullH;
    if (window) {
        x = window[0];
        y = window[1];
        w = window[2];
        h = window[3];
    }
    if (!(x >= 0 && y >= 0 && w > 0 && h > 0 && x + w <= fullW + 1.0 && y + h <= fullH + 1.0)) {
        fprintf(stderr, "qxi-decode: the window is empty or outside the image (%u x %u)\n", fullW, fullH);
        return 1;
    }
    cols = (uint32_t)(floor(x + w + 0.5) - floor(x + 0.5));
    rows = (uint32_t)(floor(y + h + 0.5) - floor(y + 0.5));
    if (cols == 0 || rows == 0) {
        fprintf(stderr, "qxi-decode: empty window\n");
        return 1;
    }
    sampleBytes = (size_t)GDALGetDataTypeSizeBytes(gt);

    GDALAllRegister();
    driver = GDALGetDriverByName(png ? "PNG" : "GTiff");
    mem = GDALGetDriverByName("MEM");
    if (!driver || !mem) {
        fprintf(stderr, "qxi-decode: GDAL lacks the %s driver\n", png ? "PNG" : "GTiff");
        return 1;
    }
    {
        /* PNG can only be copied from a finished dataset. */
        char *options[] = {(char *)"PIXELTYPE=SIGNEDBYTE", NULL};
        ds = png ? GDALCreate(mem, "", (int)cols, (int)rows, bands, gt, NULL)
                 : GDALCreate(driver, out, (int)cols, (int)rows, bands, gt, type == 2 ? options : NULL);
    }
    if (!ds) {
        fprintf(stderr, "qxi-decode: cannot create %s\n", out);
        return 1;
    }
    geoTransform(image, mag, x, y, transform);
    GDALSetGeoTransform(ds, transform);

    /* One plane per band, BAND_ROWS rows of the output each. */
    planes = calloc(bands, sizeof *planes);
    for (b = 0; planes && b < bands; ++b) planes[b] = malloc(sampleBytes * cols * BAND_ROWS);
    for (b = 0; planes && b < bands; ++b)
        if (!planes[b]) result = 1;
    if (!planes || result) {
        fprintf(stderr, "qxi-decode: out of memory\n");
        result = 1;
    }

    for (row = 0; result == 0 && row < rows; row += BAND_ROWS) {
        uint32_t n = rows - row < BAND_ROWS ? rows - row : BAND_ROWS;
        /* Whole output rows from the first one, whatever the window's fraction. */
        status = qxic_decode(image, floor(x + 0.5), floor(y + 0.5) + row, cols, n, mag, planes);
        if (status != 0) {
            result = fail(status, "decode");
            break;
        }
        for (b = 0; b < bands; ++b)
            if (GDALRasterIO(GDALGetRasterBand(ds, b + 1), GF_Write, 0, (int)row, (int)cols, (int)n,
                             planes[b], (int)cols, (int)n, gt, 0, 0) != CE_None)
                result = 1;
        if (rows > BAND_ROWS) fprintf(stderr, "\rdecoding: %3u%%", (unsigned)((row + n) * 100ull / rows));
    }
    if (rows > BAND_ROWS) fprintf(stderr, "\n");
    if (result == 0 && png) {
        GDALDatasetH copy = GDALCreateCopy(driver, out, ds, FALSE, NULL, NULL, NULL);
        if (!copy) result = 1;
        else GDALClose(copy);
    }
    GDALClose(ds);
    for (b = 0; planes && b < bands; ++b) free(planes[b]);
    free(planes);
    if (result == 0) printf("wrote %s: %u x %u, %u bands at magnification %g\n", out, cols, rows, bands, mag);
    else fprintf(stderr, "qxi-decode: writing %s failed\n", out);
    return result;
}

/* ---- main ---------------------------------------------------------------------- */

static int usage(void) {
    fprintf(stderr,
            "usage: qxi-decode --version\n"
            "       qxi-decode FILE [--stream] [--all-mags]\n"
            "       qxi-decode FILE -o OUT.tif|OUT.png [--mag M] [--window X,Y,W,H] [--stream]\n");
    return 2;
}

static int printVersion(void) {
    int32_t major, minor, revision, build;
    const char *branch;
    QXStatusCode status = qxic_getVersion(&major, &minor, &revision, &build, &branch);
    if (status != 0) return fail(status, "version query");
    printf("qxi %d.%d.%d build %d (%s)\n", (int)major, (int)minor, (int)revision, (int)build, branch);
    return 0;
}

int main(int argc, char **argv) {
    const char *path = NULL, *out = NULL;
    double mag = 1.0, window[4];
    int haveWindow = 0, useStream = 0, allMags = 0, i, result;
    QXIImageHandle image = NULL;
    QXIOStreamInf *stream = NULL;
    QXStatusCode status;

    initializeStatusStrings();
    if (argc == 2 && strcmp(argv[1], "--version") == 0) return printVersion();
    for (i = 1; i < argc; ++i) {
        if (strcmp(argv[i], "-o") == 0 && i + 1 < argc) out = argv[++i];
        else if (strcmp(argv[i], "--mag") == 0 && i + 1 < argc) mag = atof(argv[++i]);
        else if (strcmp(argv[i], "--window") == 0 && i + 1 < argc)
            haveWindow = sscanf(argv[++i], "%lf,%lf,%lf,%lf", &window[0], &window[1], &window[2],
                                &window[3]) == 4 ? 1 : -1;
        else if (strcmp(argv[i], "--stream") == 0) useStream = 1;
        else if (strcmp(argv[i], "--all-mags") == 0) allMags = 1;
        else if (argv[i][0] != '-' && !path) path = argv[i];
        else return usage();
    }
    if (!path || haveWindow < 0 || !(mag > 0)) return usage();

    if (isNitfFile(path, NULL)) {
        if (useStream) {
            fprintf(stderr, "qxi-decode: NITF files open by path only, not with --stream\n");
            freeSources();
            terminateStatusStrings();
            return 1;
        }
        status = qxic_openNITFImageFile(&image, path);
    } else {
        int32_t generation, raster;
        const int isTorvo = qxic_getTorvoGeneration(path, &generation, &raster) == 0;
        const int j2k = isTorvo ? 0 : jpeg2000Kind(path);
        if (useStream) {
            stream = openFileAsStream(path);
            if (!stream) {
                fprintf(stderr, "qxi-decode: cannot open %s\n", path);
                freeSources();
                return 1;
            }
            status = j2k ? qxic_openJP2ImageStream(&image, stream) : qxic_openTorvoImageStream(&image, stream);
        } else {
            status = j2k ? qxic_openJP2ImageFile(&image, path) : qxic_openTorvoImageFile(&image, path);
        }
    }
    if (status != 0) {
        result = fail(status, path);
    } else {
        result = out ? decodeTo(image, out, mag, haveWindow ? window : NULL) : (printInfo(image, path, allMags), 0);
        qxic_closeImage(image);
    }
    qx_ioCStreamDestroy(stream);
    freeSources();
    terminateStatusStrings();
    return result;
}
