#!/usr/bin/python3
"""Writes NITF files for the image reader tests with the samples a reader
must deliver.

Usage: nitf_reader_cases.py OUTDIR NAME...
       nitf_reader_cases.py --raw-copies SOURCE.ntf PREFIX BLOCK

For each NAME it writes NAME.ntf (made here, or for fd_ names copied from
the field files) and NAME.pix: the expected samples, band after band, rows
top to bottom, in host byte order. For files GDAL reads the
same way as the library, NAME.pix is GDAL's ReadAsArray; for masked files the
expectation is worked out here (GDAL shows the pad where the library shows
the file's background colour, and the pad where a block is absent).
Run with GDAL_PAM_ENABLED=NO.
"""
import os
import shutil
import struct
import subprocess
import sys

import numpy as np
from osgeo import gdal

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import nitf_fixtures as nf  # noqa: E402

gdal.UseExceptions()

RGB = nf.RGB


def noisy(width, height, bands, dtype="Byte", top=256, seed=1):
    rng = np.random.default_rng(seed)
    ds = gdal.GetDriverByName("MEM").Create("", width, height, bands, gdal.GetDataTypeByName(dtype))
    for b in range(1, bands + 1):
        if dtype == "Float32":
            arr = (rng.random((height, width)) * 1000 - 500).astype(np.float32)
        else:
            # A smooth ramp plus noise keeps JPEG close but exercises every value.
            y, x = np.mgrid[0:height, 0:width]
            arr = ((x * 5 + y * 3 + b * 40) % top + rng.integers(0, 8, (height, width))) % top
            if dtype == "Int16":
                arr = arr - top // 2
        ds.GetRasterBand(b).WriteArray(arr)
        if bands == 3:
            ds.GetRasterBand(b).SetColorInterpretation(
                (gdal.GCI_RedBand, gdal.GCI_GreenBand, gdal.GCI_BlueBand)[b - 1])
    return ds


# name: (bands, data type, GDAL creation options, value limit)
GDAL_CASES = {
    "rd_nc": (3, "Byte", [], 256),
    "rd_nc_b16": (3, "Byte", ["BLOCKSIZE=16"], 256),
    "rd_u16_abpp11": (1, "UInt16", ["ABPP=11", "BLOCKSIZE=16"], 2048),
    "rd_i16": (1, "Int16", ["BLOCKSIZE=16"], 4096),
    "rd_u32": (2, "UInt32", ["BLOCKSIZE=16"], 100000),
    "rd_f32": (1, "Float32", ["BLOCKXSIZE=10", "BLOCKYSIZE=8"], 0),
    "rd_f32_single": (1, "Float32", [], 0),
    "rd_c3_rgb": (3, "Byte", ["IC=C3", "IREP=RGB"], 256),
    "rd_c3_rgb_b16": (3, "Byte", ["IC=C3", "IREP=RGB", "BLOCKSIZE=16"], 256),
    "rd_c3_grey": (1, "Byte", ["IC=C3"], 256),
    "rd_m3_b16": (1, "Byte", ["IC=M3", "BLOCKSIZE=16"], 256),
    "rd_c3_12": (1, "UInt16", ["IC=C3", "ABPP=12"], 4096),
    "rd_nsif": (1, "Byte", ["FHDR=NSIF01.00", "BLOCKSIZE=16"], 256),
    "rd_c8_lossless": (3, "Byte", ["IC=C8", "PROFILE=NPJE_NUMERICALLY_LOSSLESS"], 256),
    "rd_c8": (3, "Byte", ["IC=C8"], 256),
    "rd_c8_b32": (1, "Byte", ["IC=C8", "BLOCKSIZE=32", "PROFILE=NPJE_NUMERICALLY_LOSSLESS"], 256),
    "rd_c8_u16": (1, "UInt16", ["IC=C8", "PROFILE=NPJE_NUMERICALLY_LOSSLESS"], 4096),
    "rd_c3_grey_45x37": (1, "Byte", ["IC=C3"], 256),
    "rd_c3_12_45x37": (1, "UInt16", ["IC=C3", "ABPP=12"], 4096),
}
# Sizes other than 37 x 29.
GDAL_SIZES = {"rd_c3_grey_45x37": (45, 37), "rd_c3_12_45x37": (45, 37)}

# Public NITF test files from the field, copied as they are; GDAL's decode is
# the expectation. Their directory: QXI_NITF_FIELD_DIR, else the shared test
# data beside the checkout.
FIELD_FILES = {"fd_i_3025b": "i_3025b.ntf"}
FIELD_DIR = os.environ.get("QXI_NITF_FIELD_DIR") or os.path.join(
    os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "..", "shared", "testdata", "nitf-regressions")


def c8_around(name, path, jp2_options, cols=24, rows=20):
    """A one-band 8-bit C8 segment over the JP2 file GDAL writes of a small
    noisy raster placed in UTM zone 11; the JP2 bytes are returned too."""
    tmp = path + ".tmp.jp2"
    src = noisy(cols, rows, 1)
    src.SetGeoTransform((500000.0, 4.0, 0.0, 4200080.0, 0.0, -4.0))
    from osgeo import osr
    srs = osr.SpatialReference()
    srs.ImportFromEPSG(32611)
    src.SetProjection(srs.ExportToWkt())
    gdal.GetDriverByName("JP2OpenJPEG").CreateCopy(tmp, src, options=jp2_options)
    jp2 = open(tmp, "rb").read()
    os.remove(tmp)
    sub = nf.image_subheader(ic="C8", rows=rows, cols=cols)
    open(path, "wb").write(nf.nitf_file("02.10", [("IM", sub, jp2.decode("latin-1"))]))
    return jp2


def blocked_data(big, imode, bw, bh):
    """The blocked data of a (bands, rows, columns) array whose size is a
    whole number of bw x bh blocks, big-endian, in image mode imode."""
    bands, height, width = big.shape
    nbpr, nbpc = width // bw, height // bh
    be = big.astype(big.dtype.newbyteorder(">"))
    out = bytearray()
    if imode == "S":
        for k in range(bands):
            for r in range(nbpc):
                for c in range(nbpr):
                    out += be[k, r * bh:(r + 1) * bh, c * bw:(c + 1) * bw].tobytes()
    else:
        for r in range(nbpc):
            for c in range(nbpr):
                blk = be[:, r * bh:(r + 1) * bh, c * bw:(c + 1) * bw]
                if imode == "B":
                    out += blk.tobytes()
                elif imode == "P":
                    out += np.ascontiguousarray(blk.transpose(1, 2, 0)).tobytes()
                else:  # R
                    out += np.ascontiguousarray(blk.transpose(1, 0, 2)).tobytes()
    return out


def helper_blocked(imode, nbpp, dtype, cols=50, rows=45, bw=24, bh=20, bands=3):
    """An uncompressed blocked RGB image stored in mode imode; blocks past
    the image edge carry filler."""
    nbpr, nbpc = -(-cols // bw), -(-rows // bh)
    rng = np.random.default_rng(7)
    big = rng.integers(0, 1 << min(nbpp, 16), (bands, nbpc * bh, nbpr * bw)).astype(dtype)
    out = blocked_data(big, imode, bw, bh)
    sub = nf.image_subheader(rows=rows, cols=cols, irep="RGB", bands=RGB, imode=imode, nbpr=nbpr,
                             nbpc=nbpc, nppbh=bw, nppbv=bh, nbpp=nbpp)
    data = nf.nitf_file("02.10", [("IM", sub, out.decode("latin-1"))])
    return data, big[:, :rows, :cols]


def raw_copies(source, prefix, block):
    """Copies of an 8-bit RGB file's samples as uncompressed NITF in image
    modes P, R and S with square blocks: PREFIX_P.ntf, PREFIX_R.ntf and
    PREFIX_S.ntf (for the benchmark)."""
    src = gdal.Open(source).ReadAsArray()
    bands, rows, cols = src.shape
    nbpr, nbpc = -(-cols // block), -(-rows // block)
    big = np.zeros((bands, nbpc * block, nbpr * block), np.uint8)
    big[:, :rows, :cols] = src
    del src
    for imode in "PRS":
        sub = nf.image_subheader(rows=rows, cols=cols, irep="RGB", bands=RGB, imode=imode, nbpr=nbpr,
                                 nbpc=nbpc, nppbh=block, nppbv=block, nbpp=8)
        data = nf.nitf_file("02.10", [("IM", sub, blocked_data(big, imode, block, block).decode("latin-1"))])
        with open("%s_%s.ntf" % (prefix, imode), "wb") as out:
            out.write(data)


def jpeg12_blocked(cols=37, rows=29, block=16, quality=90):
    """A blocked 12-bit JPEG image (IC C3, one band) assembled from one
    12-bit JPEG file per block, since GDAL cannot write it as NITF; blocks
    past the image edge repeat its last row and column."""
    src = noisy(cols, rows, 1, "UInt16", 4096).ReadAsArray()
    nbpr, nbpc = -(-cols // block), -(-rows // block)
    full = np.pad(src, ((0, nbpc * block - rows), (0, nbpr * block - cols)), mode="edge")
    data = bytearray()
    for r in range(nbpc):
        for c in range(nbpr):
            blk = gdal.GetDriverByName("MEM").Create("", block, block, 1, gdal.GDT_UInt16)
            blk.GetRasterBand(1).WriteArray(full[r * block:(r + 1) * block, c * block:(c + 1) * block])
            name = "/vsimem/block12.jpg"
            gdal.Translate(name, blk, format="JPEG", outputType=gdal.GDT_UInt16,
                           creationOptions=["QUALITY=%d" % quality])
            f = gdal.VSIFOpenL(name, "rb")
            gdal.VSIFSeekL(f, 0, 2)
            size = gdal.VSIFTellL(f)
            gdal.VSIFSeekL(f, 0, 0)
            data += gdal.VSIFReadL(1, size, f)
            gdal.VSIFCloseL(f)
            gdal.Unlink(name)
    sub = nf.image_subheader(ic="C3", rows=rows, cols=cols, nbpp=12, imode="B", nbpr=nbpr, nbpc=nbpc,
                             nppbh=block, nppbv=block)
    return nf.nitf_file("02.10", [("IM", sub, data.decode("latin-1"))])


def masked(nbpp, dtype, pad, pad_value, pixels, bands=1):
    """NM, 2 x 2 blocks of 4 x 4 in mode B, block 2 absent, the pad pixel
    given; pixels: values of the three blocks present."""
    arr = np.zeros((bands, 8, 8), dtype=dtype)
    present = {0: (0, 0), 1: (0, 4), 3: (4, 4)}
    offsets, body = [], bytearray()
    for i in range(4):
        if i not in present:
            offsets.append(None)
            continue
        r, c = present[i]
        blk = pixels[i][:bands].astype(dtype)
        arr[:, r:r + 4, c:c + 4] = blk
        offsets.append(len(body))
        body += blk.astype(blk.dtype.newbyteorder(">")).tobytes()
    bandspec = RGB if bands == 3 else (("M", b""),)
    sub = nf.image_subheader(ic="NM", irep="RGB" if bands == 3 else "MONO", bands=bandspec, imode="B",
                             nbpr=2, nbpc=2, nppbh=4, nppbv=4, nbpp=nbpp,
                             pvtype="INT")
    head = nf.mask_header(4, offsets, len(pad) * 8, pad)
    data = nf.nitf_file("02.10", [("IM", sub, head + body.decode("latin-1"))])
    # What the reader shows: pixels equal to the pad in every band take the
    # background (FBKGC 10 20 30 for 8-bit RGB, 0x10 x 256 for 16-bit grey,
    # none otherwise), an absent block zeros.
    expect = arr.copy()
    bg = {("uint8", 3): [0x10, 0x20, 0x30], ("uint16", 1): [0x1000]}.get((np.dtype(dtype).name, bands))
    is_pad = np.all(arr == pad_value, axis=0)
    for k in range(bands):
        expect[k][is_pad] = bg[k] if bg else 0
    expect[:, 4:8, 0:4] = 0
    return data, expect


def make(out, name):
    path = os.path.join(out, name + ".ntf")
    expect = None
    if name in GDAL_CASES:
        bands, dtype, opts, top = GDAL_CASES[name]
        cols, rows = GDAL_SIZES.get(name, (37, 29))
        src = noisy(cols, rows, bands, dtype, top)
        gdal.GetDriverByName("NITF").CreateCopy(path, src, options=opts)
    elif name in FIELD_FILES:
        shutil.copyfile(os.path.join(FIELD_DIR, FIELD_FILES[name]), path)
    elif name == "rd_c8_geojp2":
        # The segment's data is a whole JP2 file with a GeoJP2 position.
        c8_around(name, path, ["GeoJP2=YES", "GMLJP2=NO", "REVERSIBLE=YES", "QUALITY=100"])
    elif name == "rd_c8_plainjp2":
        c8_around(name, path, ["GeoJP2=NO", "GMLJP2=NO", "REVERSIBLE=YES", "QUALITY=100"])
    elif name == "rd_c8_half":
        # Three resolution levels; the expectation at magnification 1/2 is
        # OpenJPEG's decode of the same reversible JP2 file at reduction 1.
        c8_around(name, path, ["GeoJP2=NO", "GMLJP2=NO", "REVERSIBLE=YES", "QUALITY=100",
                               "RESOLUTIONS=3"], cols=58, rows=31)
        tmp, pgm = path + ".tmp.jp2", path + ".tmp.pgm"
        jp2 = open(path, "rb").read()
        open(tmp, "wb").write(jp2[jp2.index(b"jP  ") - 4:])
        subprocess.run(["opj_decompress", "-quiet", "-i", tmp, "-o", pgm, "-r", "1"], check=True,
                       stdout=subprocess.DEVNULL)
        half = gdal.Open(pgm).ReadAsArray()
        os.remove(tmp)
        os.remove(pgm)
        open(os.path.join(out, name + ".half.pix"), "wb").write(np.ascontiguousarray(half).tobytes())
    elif name in ("rd_c8_cut_codestream", "rd_c8_bad_size", "rd_c8_two_bands"):
        # Damaged or mismatched code-streams inside a valid subheader.
        jp2 = c8_around(name, path, ["CODEC=J2K", "GeoJP2=NO", "GMLJP2=NO", "REVERSIBLE=YES",
                                     "QUALITY=100"])
        if name == "rd_c8_cut_codestream":
            data, sub = jp2[:60], nf.image_subheader(ic="C8", rows=20, cols=24)
        elif name == "rd_c8_bad_size":
            data, sub = jp2, nf.image_subheader(ic="C8", rows=20, cols=25)
        else:
            data = jp2
            sub = nf.image_subheader(ic="C8", rows=20, cols=24, irep="MULTI",
                                     bands=(("M", b""), ("M", b"")))
        open(path, "wb").write(nf.nitf_file("02.10", [("IM", sub, data.decode("latin-1"))]))
        expect = np.zeros(0, np.uint8)
    elif name == "rd_c3_12_b16":
        open(path, "wb").write(jpeg12_blocked())
    elif name == "rd_iloc":
        src = noisy(20, 12, 1)
        gdal.GetDriverByName("NITF").CreateCopy(path, src, options=["ILOCROW=00100", "ILOCCOL=00050"])
    elif name in ("rd_p", "rd_p16", "rd_r16", "rd_s", "rd_b32"):
        mode, nbpp, dtype = {"rd_p": ("P", 8, "uint8"), "rd_p16": ("P", 16, "uint16"),
                             "rd_r16": ("R", 16, "uint16"),
                             "rd_s": ("S", 8, "uint8"), "rd_b32": ("B", 32, "uint32")}[name]
        data, expect = helper_blocked(mode, nbpp, dtype)
        open(path, "wb").write(data)
    elif name == "rd_s_single":
        # Band sequential in one block is laid out as by block.
        data, expect = helper_blocked("S", 8, "uint8", cols=24, rows=20)
        open(path, "wb").write(data)
    elif name == "rd_oversized":
        # One block larger than the image (GDAL reads it).
        rng = np.random.default_rng(3)
        big = rng.integers(0, 256, (8, 12)).astype(np.uint8)
        sub = nf.image_subheader(rows=7, cols=10, nppbh=12, nppbv=8)
        open(path, "wb").write(nf.nitf_file("02.10", [("IM", sub, big.tobytes().decode("latin-1"))]))
    elif name == "rd_h20":
        rng = np.random.default_rng(5)
        sub = nf.image_subheader("02.00", rows=8, cols=8)
        px = rng.integers(0, 256, 64).astype(np.uint8)
        open(path, "wb").write(nf.nitf_file("02.00", [("IM", sub, px.tobytes().decode("latin-1"))]))
    elif name == "rd_mask_rgb":
        p = [np.full((3, 4, 4), v, np.uint8) for v in (9, 9, 9, 9)]
        p[0][:, 0, 0] = 0x11          # pad in every band
        p[0][:, 0, 1] = (0x11, 0x11, 0x12)  # not pad
        p[3][:, 3, 3] = 0x11
        data, expect = masked(8, "uint8", b"\x11", 0x11, p, bands=3)
        open(path, "wb").write(data)
    elif name == "rd_mask_u16":
        p = [np.full((1, 4, 4), 700, np.uint16) for _ in range(4)]
        p[0][0, 1, 1] = 258            # pad 01 02 read big-endian
        p[1][0, 2, 2] = 513            # its byte-swapped twin is data
        data, expect = masked(16, "uint16", b"\x01\x02", 258, p)
        open(path, "wb").write(data)
    elif name == "rd_mask_u32":
        p = [np.full((1, 4, 4), 70000, np.uint32) for _ in range(4)]
        p[0][0, 0, 3] = 0x01020304
        p[3][0, 1, 0] = 0x01020305
        data, expect = masked(32, "uint32", b"\x01\x02\x03\x04", 0x01020304, p)
        open(path, "wb").write(data)
    elif name == "rd_noimage":
        open(path, "wb").write(nf.nitf_file("02.10", [("TE", nf.text_subheader(), "text only")]))
    elif name == "rd_c1_then_nc":
        px = bytes(range(64)).decode("latin-1")
        open(path, "wb").write(nf.nitf_file("02.10", [
            ("IM", nf.image_subheader(ic="C1", nbpp=1), "\x00" * 8),
            ("IM", nf.image_subheader(iid1="IMAGE2"), px)]))
        expect = np.arange(64, dtype=np.uint8).reshape(1, 8, 8)
    elif name == "rd_short_block":
        # The last block's recorded offset is inside the data, its bytes run
        # past the end.
        sub = nf.image_subheader(ic="NM", imode="B", nbpr=2, nbpc=2, nppbh=4, nppbv=4)
        head = nf.mask_header(4, [0, 16, 32, 40])
        open(path, "wb").write(nf.nitf_file("02.10", [("IM", sub, head + "\x07" * 48)]))
        expect = np.full((1, 8, 8), 7, np.uint8)
    elif name == "rd_jpeg_other_size":
        # 16 x 16 blocks announced over JPEG data of 8 x 8 blocks.
        tmp = path + ".tmp.ntf"
        gdal.GetDriverByName("NITF").CreateCopy(tmp, noisy(32, 16, 1), options=["IC=C3", "BLOCKSIZE=8"])
        raw = open(tmp, "rb").read()
        os.remove(tmp)
        assert raw.count(b"B0004000200080008") == 1
        open(path, "wb").write(raw.replace(b"B0004000200080008", b"B0002000100160016"))
        expect = np.zeros(0, np.uint8)
    elif name == "rd_c3_short_jpeg":
        # One JPEG block whose frame holds 20 of the subheader's 29 rows.
        tmp = path + ".tmp.ntf"
        gdal.GetDriverByName("NITF").CreateCopy(tmp, noisy(37, 29, 1), options=["IC=C3"])
        raw = bytearray(open(tmp, "rb").read())
        os.remove(tmp)
        sof = raw.index(b"\xff\xc0")
        assert raw[sof + 5:sof + 9] == struct.pack(">HH", 29, 37)
        raw[sof + 5:sof + 7] = struct.pack(">H", 20)
        open(path, "wb").write(raw)
        expect = np.zeros(0, np.uint8)
    else:
        raise SystemExit(f"unknown case {name}")
    if expect is None and name == "rd_noimage":  # nothing for GDAL to read
        expect = np.zeros(0, np.uint8)
    if expect is None:
        ds = gdal.Open(path)
        expect = ds.ReadAsArray()
        if expect.ndim == 2:
            expect = expect[np.newaxis]
        ds = None
    open(os.path.join(out, name + ".pix"), "wb").write(np.ascontiguousarray(expect).tobytes())


def main():
    if len(sys.argv) == 5 and sys.argv[1] == "--raw-copies":
        raw_copies(sys.argv[2], sys.argv[3], int(sys.argv[4]))
        return
    if len(sys.argv) < 3:
        raise SystemExit(__doc__)
    os.makedirs(sys.argv[1], exist_ok=True)
    for name in sys.argv[2:]:
        make(sys.argv[1], name)


if __name__ == "__main__":
    main()
