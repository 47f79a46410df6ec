#!/usr/bin/python3
"""Writes small NITF files with GDAL and prints what GDAL reads back from
them, one "key=value" line each, for the image data layout and corner
coordinate tests.

  geo OUT EPSG NCOLS NROWS GT0..GT5 [CREATION_OPTION...]
      a one-band raster with that geotransform and CRS, written as NITF;
      prints icords, igeolo, gt (GDAL's geotransform of OUT) and the
      BLOCKA locations blocka_frfc, _frlc, _lrlc, _lrfc when there are any
  gcps OUT NCOLS NROWS X0 Y0 X1 Y1 X2 Y2 X3 Y3
      corners at the pixel centres of the four corner pixels, EPSG:4326,
      ICORDS D; prints icords, igeolo, gt and lstsq (numpy's least-squares
      geotransform over the corners as GCPs at those pixel centres)
  patch OUT ICORDS IGEOLO
      replaces ICORDS and IGEOLO of OUT's first image subheader in place
      (IGEOLO is found by its text, ICORDS is the byte before it); prints
      what GDAL reads back as for geo
  samecrs OUT WKTFILE [OUT WKTFILE...]
      prints same_I=1 when the CRS of the I-th OUT IsSame the WKT in its
      WKTFILE, else same_I=0
  blocks OUT NCOLS NROWS NBANDS [CREATION_OPTION...]
      a raster of random bytes written as NITF; prints the first image
      segment's data offset and length from the file header, and for masked
      codings imdatoff and bmr (the block mask table, absent as -1)
  jpegblocks OUT BLOCKSIZE START OFFSETS...
      decodes the bytes between consecutive offsets (relative to the
      absolute position START) as one JPEG each and compares it with GDAL's
      read of that block; prints ok=1 when every block matches
"""
import os
import struct
import sys

import numpy as np
from osgeo import gdal, osr

gdal.UseExceptions()
gdal.SetConfigOption('GDAL_PAM_ENABLED', 'NO')


def srs_wkt(epsg):
    s = osr.SpatialReference()
    s.ImportFromEPSG(epsg)
    return s.ExportToWkt()


def fresh(path):
    if os.path.exists(path):
        os.remove(path)
    return path


def report(path):
    info = gdal.Info(path, options=['-json', '-mdd', 'all'])
    md = info['metadata']['']
    print('icords=' + md.get('NITF_ICORDS', ''))
    print('igeolo=' + md.get('NITF_IGEOLO', ''))
    for corner in ('FRFC', 'FRLC', 'LRLC', 'LRFC'):
        key = 'NITF_BLOCKA_%s_LOC_01' % corner
        if key in md:
            print('blocka_%s=%s' % (corner.lower(), md[key]))
    gt = info.get('geoTransform')
    if gt:
        print('gt=' + ' '.join(repr(float(v)) for v in gt))
    return info


def geo(out, epsg, ncols, nrows, gt, options):
    ds = gdal.GetDriverByName('MEM').Create('', ncols, nrows, 1, gdal.GDT_Byte)
    ds.SetProjection(srs_wkt(epsg))
    ds.SetGeoTransform(gt)
    gdal.Translate(fresh(out), ds, format='NITF', creationOptions=options)
    report(out)


def gcps(out, ncols, nrows, xy):
    ds = gdal.GetDriverByName('MEM').Create('', ncols, nrows, 1, gdal.GDT_Byte)
    pixels = [(0.5, 0.5), (ncols - 0.5, 0.5), (ncols - 0.5, nrows - 0.5), (0.5, nrows - 0.5)]
    ds.SetGCPs([gdal.GCP(xy[2 * i], xy[2 * i + 1], 0, p[0], p[1]) for i, p in enumerate(pixels)],
               srs_wkt(4326))
    gdal.Translate(fresh(out), ds, format='NITF', creationOptions=['ICORDS=D'])
    report(out)
    a = np.array([[1.0, p[0], p[1]] for p in pixels])
    gx = np.linalg.lstsq(a, np.array(xy[0::2]), rcond=None)[0]
    gy = np.linalg.lstsq(a, np.array(xy[1::2]), rcond=None)[0]
    print('lstsq=' + ' '.join(repr(float(v)) for v in list(gx) + list(gy)))


def patch(out, icords, igeolo):
    old = gdal.Info(out, options=['-json', '-mdd', 'all'])['metadata']['']
    raw = bytearray(open(out, 'rb').read())
    at = raw.find(old['NITF_IGEOLO'].encode())
    assert at > 0 and raw[at - 1:at] == old['NITF_ICORDS'].encode() and len(igeolo) == 60
    raw[at - 1:at + 60] = (icords + igeolo).encode()
    open(out, 'wb').write(raw)
    report(out)


def samecrs(pairs):
    for i in range(0, len(pairs), 2):
        ours = osr.SpatialReference()
        ours.ImportFromWkt(open(pairs[i + 1]).read())
        theirs = osr.SpatialReference()
        theirs.ImportFromWkt(gdal.Open(pairs[i]).GetProjection())
        print('same_%d=%d' % (i // 2, 1 if ours.IsSame(theirs) else 0))


def segment_window(raw):
    # NITF 02.10 file header: HL at 354 (6), NUMI (3), then LISH (6) and LI (10).
    hl = int(raw[354:360])
    lish = int(raw[363:369])
    li = int(raw[369:379])
    return hl + lish, li


def blocks(out, ncols, nrows, nbands, options):
    ds = gdal.GetDriverByName('MEM').Create('', ncols, nrows, nbands, gdal.GDT_Byte)
    rng = np.random.RandomState(7)
    for b in range(nbands):
        # Smooth gradients plus noise: real-looking JPEG data of varied length.
        base = (np.add.outer(np.arange(nrows) * 3, np.arange(ncols) * (b + 2)) % 256).astype(np.float64)
        ds.GetRasterBand(b + 1).WriteArray(np.clip(base + rng.normal(0, 20, base.shape), 0, 255).astype(np.uint8))
    gdal.Translate(fresh(out), ds, format='NITF', creationOptions=options)
    raw = open(out, 'rb').read()
    offset, length = segment_window(raw)
    print('offset=%d' % offset)
    print('length=%d' % length)
    ic = gdal.Open(out).GetMetadataItem('NITF_IC')
    if ic and 'M' in ic:
        imdatoff, bmrlnth, tmrlnth, tpxcdlnth = struct.unpack('>IHHH', raw[offset:offset + 10])
        print('imdatoff=%d' % imdatoff)
        n = (imdatoff - 10 - (tpxcdlnth + 7) // 8) // 4 if bmrlnth and not tmrlnth else 0
        at = offset + 10 + (tpxcdlnth + 7) // 8
        table = struct.unpack('>%dI' % n, raw[at:at + 4 * n])
        print('bmr=' + ' '.join(str(-1 if v == 0xFFFFFFFF else v) for v in table))


def jpegblocks(out, blocksize, start, offsets):
    raw = open(out, 'rb').read()
    ds = gdal.Open(out)
    nbpr = (ds.RasterXSize + blocksize - 1) // blocksize
    ok = True
    for i in range(len(offsets) - 1):
        name = '/vsimem/block%d.jpg' % i
        gdal.FileFromMemBuffer(name, raw[start + offsets[i]:start + offsets[i + 1]])
        block = gdal.Open(name)
        col, row = i % nbpr, i // nbpr
        w = min(blocksize, ds.RasterXSize - col * blocksize)
        h = min(blocksize, ds.RasterYSize - row * blocksize)
        got = block.ReadAsArray()[..., :h, :w]
        want = ds.ReadAsArray(col * blocksize, row * blocksize, w, h)
        if got.shape != want.shape or not np.array_equal(got, want):
            print('mismatch=%d' % i)
            ok = False
        block = None
        gdal.Unlink(name)
    print('ok=%d' % (1 if ok else 0))


def main(argv):
    cmd, out = argv[1], argv[2]
    if cmd == 'geo':
        geo(out, int(argv[3]), int(argv[4]), int(argv[5]), [float(v) for v in argv[6:12]], argv[12:])
    elif cmd == 'gcps':
        gcps(out, int(argv[3]), int(argv[4]), [float(v) for v in argv[5:13]])
    elif cmd == 'patch':
        patch(out, argv[3], argv[4])
    elif cmd == 'samecrs':
        samecrs(argv[2:])
    elif cmd == 'blocks':
        blocks(out, int(argv[3]), int(argv[4]), int(argv[5]), argv[6:])
    elif cmd == 'jpegblocks':
        jpegblocks(out, int(argv[3]), int(argv[4]), [int(v) for v in argv[5:]])
    else:
        sys.exit('unknown command ' + cmd)


if __name__ == '__main__':
    main(sys.argv)
