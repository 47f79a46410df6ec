#!/usr/bin/python3
"""Writes the NITF test fixtures into a directory.

Usage: nitf_fixtures.py OUTDIR NAME...

Some fixtures are GDAL's own NITF files (written through osgeo.gdal), others
are assembled here from field values, for what GDAL cannot write: NITF 02.00
files, all-nines streaming lengths, tagged extensions overflowed into a data
extension segment, reserved extension segments, and files patched to carry
invalid values. Next to a GDAL file the helper writes what GDAL reports of it:
NAME.expect holds the file's NITF_* metadata as KEY=VALUE lines, and for each
tagged extension TAG it writes NAME.TAG.tre (the extension's bytes as GDAL
lists them) and NAME.TAG.expect (GDAL's decoded fields; a repeated field as
FIELD[i]). Run with GDAL_PAM_ENABLED=NO so that no side files appear.
"""
import os
import sys
import xml.etree.ElementTree as ET

from osgeo import gdal

gdal.UseExceptions()

# ---------------------------------------------------------------- fields


def a(text, width):
    """Text left-justified and blank-padded to its width (never cut short)."""
    text = str(text)
    assert len(text) <= width, (text, width)
    return text.ljust(width)


def n(value, width):
    """Number zero-padded to its width."""
    text = str(value).rjust(width, "0")
    assert len(text) == width, (value, width)
    return text


def sec21(sclas="U", scode=""):
    """The 167 characters of 02.10 security fields."""
    s = a(sclas, 1) + a("", 2) + a(scode, 11) + a("", 2) + a("", 20) + a("", 2) + a("", 8)
    s += a("", 4) + a("", 1) + a("", 8) + a("", 43) + a("", 1) + a("", 40) + a("", 1)
    s += a("", 8) + a("", 15)
    assert len(s) == 167
    return s


def sec20(downgrade_event=False):
    """The 02.00 security block: 167 characters, 207 with a downgrade event."""
    s = "U" + a("CODE20", 40) + a("", 40) + a("", 40) + a("", 20) + a("", 20)
    s += "999998" + a("EVENT", 40) if downgrade_event else a("", 6)
    return s


def sec(version, **kw):
    return sec20(**kw) if version == "02.00" else sec21(**kw)


def area(payload, overflow=0):
    """An extension area: length of 5 (counting the overflow index), index of 3."""
    if not payload and not overflow:
        return "00000"
    return n(len(payload) + 3, 5) + n(overflow, 3) + payload


def tre(tag, data):
    return a(tag, 6) + n(len(data), 5) + data


# ---------------------------------------------------------------- subheaders


def image_subheader(version="02.10", ic="NC", iid1="IMAGE1", encryp="0", total=None,
                    rows=8, cols=8, ixshd="", pvtype="INT", irep="MONO", nbpp=8, abpp=None,
                    pjust="R", icords=None, igeolo="", icom=(), bands=(("M", b""),),
                    nbands_field=None, isync="0", imode="B", nbpr=1, nbpc=1, nppbh=None,
                    nppbv=None, ixsofl=0):
    """A complete image subheader, by default of one 8-bit band; padded to
    `total` bytes by a filler extension when asked. bands: (IREPBAND, LUT
    bytes) per band, the LUT given as one table."""
    if icords is None:
        icords = "N" if version == "02.00" else " "
    nppbh = cols if nppbh is None else nppbh
    nppbv = rows if nppbv is None else nppbv

    def build(ext):
        s = "IM" + a(iid1, 10) + "20200102030405" + a("", 17) + a("helper image", 80)
        s += sec(version) + encryp + a("helper", 42) + n(rows, 8) + n(cols, 8)
        s += a(pvtype, 3) + a(irep, 8) + a("VIS", 8) + n(nbpp if abpp is None else abpp, 2) + pjust
        s += icords + (igeolo if icords.strip() else "")
        s += str(len(icom)) + "".join(a(c, 80) for c in icom) + ic
        if ic not in ("NC", "NM"):
            s += a("", 4)
        if nbands_field is not None:
            s += nbands_field
        else:
            s += str(len(bands)) if len(bands) <= 9 else "0" + n(len(bands), 5)
        for irepband, lut in bands:
            s += a(irepband, 2) + a("", 6) + "N" + "   "
            s += "0" if not lut else "1" + n(len(lut), 5) + lut.decode("latin-1")
        s += isync + imode + n(nbpr, 4) + n(nbpc, 4) + n(nppbh, 4) + n(nppbv, 4) + n(nbpp, 2)
        s += "001" + "000" + "0000000000" + "1.0 " + "00000" + area(ext, ixsofl)
        return s
    s = build(ixshd)
    if total is not None:
        # The filler's own header is 11 bytes and the area's 8.
        extra = total - len(s) - (0 if ixshd else 3)
        assert extra >= 11
        s = build(ixshd + tre("PADIMG", "x" * (extra - 11)))
        assert len(s) == total, (len(s), total)
    return s


def mask_header(n_blocks, bmr=None, tpx=0, pad=b"", tmr=False, imdatoff=None):
    """The mask header of a masked image: bmr lists block offsets (None for an
    absent block) or is None for no block table; tmr adds a pad mask table of
    zeros."""
    import struct
    head_len = 10 + len(pad) + (4 * n_blocks if bmr is not None else 0) + (4 * n_blocks if tmr else 0)
    h = struct.pack(">IHHH", head_len if imdatoff is None else imdatoff, 4 if bmr is not None else 0,
                    4 if tmr else 0, tpx) + pad
    if bmr is not None:
        h += b"".join(struct.pack(">I", 0xFFFFFFFF if v is None else v) for v in bmr)
    if tmr:
        h += b"\0" * (4 * n_blocks)
    return h.decode("latin-1")


RGB = (("R", b""), ("G", b""), ("B", b""))
# Hand-made image segments (subheader keywords, data) for the image tests.
IMAGE_CASES = {
    # Masked RGB by pixel, 2 x 2 blocks of 4 x 4, block 2 absent, a pad pixel.
    "img_nm_tpx8": (dict(ic="NM", irep="RGB", bands=RGB, imode="P", nbpr=2, nbpc=2, nppbh=4, nppbv=4),
                    mask_header(4, [0, 48, None, 96], 8, b"\x11") + "\x05" * 144),
    "img_nm_tpx12": (dict(ic="NM", irep="RGB", bands=RGB, imode="P", nbpr=2, nbpc=2, nppbh=4, nppbv=4),
                     mask_header(4, [0, 48, None, 96], 12, b"\x12\x34", tmr=True) + "\x05" * 144),
    "img_nm_tpx16": (dict(ic="NM", irep="RGB", bands=RGB, imode="P", nbpr=2, nbpc=2, nppbh=4, nppbv=4),
                     mask_header(4, [0, 48, None, 96], 16, b"\xab\xcd") + "\x05" * 144),
    # Without a block table the offsets are computed after IMDATOFF.
    "img_nm_nobmr": (dict(ic="NM", irep="RGB", bands=RGB, imode="P", nbpr=2, nbpc=2, nppbh=4, nppbv=4),
                     mask_header(4, None, 0, b"", tmr=True) + "\x05" * 192),
    "img_nm_long_table": (dict(ic="NM", imode="B", nbpr=2, nbpc=2, nppbh=4, nppbv=4),
                          mask_header(4, [0, 16, 32, 48])[:20]),
    "img_nc_p": (dict(irep="RGB", bands=RGB, imode="P", nbpr=2, nbpc=2, nppbh=4, nppbv=4), "\x01" * 192),
    "img_nc_s": (dict(irep="RGB", bands=RGB, imode="S", nbpr=2, nbpc=2, nppbh=4, nppbv=4), "\x01" * 192),
    "img_nc_r": (dict(imode="R"), "\x00" * 64),
    "img_bgr": (dict(irep="RGB", bands=(("B", b""), ("G", b""), ("R", b"")), imode="P"), "\x00" * 192),
    "img_mono2": (dict(bands=(("M", b""), ("M", b"")), imode="B"), "\x00" * 128),
    "img_r32": (dict(pvtype="R", nbpp=32), "\x00" * 256),
    "img_r64": (dict(pvtype="R", nbpp=64), "\x00" * 512),
    "img_si16": (dict(pvtype="SI", nbpp=16, abpp=12), "\x00" * 128),
    "img_c8_nbpp12": (dict(ic="C8", nbpp=12, abpp=11), "\x00" * 64),
    "img_nc_nbpp12": (dict(nbpp=12), "\x00" * 96),
    "img_nc_bits1": (dict(pvtype="B", nbpp=1), "\x00" * 8),
    "img_lut": (dict(bands=(("LU", b"\x00\x80\xff"),)), "\x00" * 64),
    "img_pjust_l": (dict(pjust="L"), "\x00" * 64),
    "img_xbands": (dict(irep="MULTI", bands=(("", b""),) * 5, nbands_field="000005"), "\x00" * 320),
    "img_c3_s": (dict(ic="C3", imode="S"), "\xff\xd8\xff\xd9"),
    # Two JPEG blocks whose data ends inside the first one's scan.
    "img_c3_cut": (dict(ic="C3", nbpr=2, nppbh=4), "\xff\xd8\xff\xda\x00\x02\x12\x34\xff\x00\x56"),
    # More bands than a pixel layout holds (XBANDS reaches 99999).
    "img_many_bands": (dict(irep="MULTI", rows=1, cols=1, bands=(("", b""),) * 70000), "\x00" * 70000),
    "img_ycbcr": (dict(ic="C3", irep="YCbCr601", bands=(("Y", b""), ("Cb", b""), ("Cr", b"")), imode="P"),
                  "\xff\xd8\xff\xd9"),
    "img_dms": (dict(icords="G", igeolo="322418N1173015W322418N1172915W322318N1172915W322318N1173015W",
                     icom=("first comment", "second comment")), "\x00" * 64),
}
IMAGE_CASES_20 = {
    "img20_nbands0": (dict(version="02.00", nbands_field="0", bands=()), "\x00" * 64),
    "img20_isync4": (dict(version="02.00", isync="4"), "\x00" * 64),
    "img21_isync4": (dict(isync="4"), "\x00" * 64),
}


def text_subheader(version="02.10", encryp="0", title="helper text"):
    s = "TE" + a("TXT01", 7) + "000" + "20200102030405" + a(title, 80)
    s += sec(version) + encryp + "STA" + "00000"
    return s


def graphic_subheader(version="02.10", stype="C", colours=0):
    """colours: entries of a 02.00 bitmap symbol's colour table (3 bytes each)."""
    s = "SY" + a("SYM1", 10) + a("helper graphic", 20) + sec(version) + "0" + stype
    if version == "02.00":
        s += "0000" + "0000" + "0000" + "0"
        s += "001" + "000" + "00000" + "00000" + a("", 10) + "C" + "000001" + "000"
        s += n(colours, 3) + "\x01\x02\x03" * colours
    else:
        s += a("", 13) + "001" + "000" + "00000" + "00000" + "0000000000" + "C"
        s += "0000000000" + "00"
    return s + "00000"


def label_subheader():
    s = "LA" + a("LAB1", 10) + sec20() + "0" + " " + "00" + "00" + "001" + "000"
    s += "0000000000" + "\x00\x00\x00" + "\xff\xff\xff" + "00000"
    return s


def des_subheader(version="02.10", desid="TRE_OVERFLOW", desoflw="XHD", desitem=0, desshf=""):
    s = "DE" + a(desid, 25) + "01" + sec(version)
    if desid in ("TRE_OVERFLOW", "Registered Extensions", "Controlled Extensions"):
        s += a(desoflw, 6) + n(desitem, 3)
    return s + n(len(desshf), 4) + desshf


def res_subheader(version="02.10", resid="HELPER_RES", resshf="abc"):
    return "RE" + a(resid, 25) + "01" + sec(version) + n(len(resshf), 4) + resshf


# ---------------------------------------------------------------- files

WIDTHS = {"IM": ("LISH", 6, "LI", 10), "SY": ("LSSH", 4, "LS", 6),
          "LA": ("LLSH", 4, "LL", 3), "TE": ("LTSH", 4, "LT", 5),
          "DE": ("LDSH", 4, "LD", 9), "RE": ("LRESH", 4, "LRE", 7)}
COUNTS = {"IM": "NUMI", "SY": "NUMS", "LA": "NUML", "TE": "NUMT", "DE": "NUMDES",
          "RE": "NUMRES"}


def nitf_file(version="02.10", segments=(), fhdr="NITF", encryp="0", oname="HELPER",
              udhd="", udhofl=0, xhd="", xhdlofl=0, fl=None, header_length=None,
              patch=None, long_security=False):
    """A whole file as bytes. segments: (code, subheader, data) in file order;
    patch: {field name: text} replaces fields of the header (FL, HL, LISH1...)."""
    fver = {"02.10": "02.10", "02.00": "02.00"}.get(version, version)
    layout = "02.00" if version == "02.00" else "02.10"
    segments = list(segments)

    def fields(xhd_text):
        f = [("FHDR", fhdr if fhdr != "NSIF" else "NSIF"), ("FVER", fver), ("CLEVEL", "03"),
             ("STYPE", "BF01"), ("OSTAID", a("HELPER", 10)), ("FDT", "20200102030405"),
             ("FTITLE", a("helper file", 80)), ("SEC", sec20(True) if long_security else sec(layout)), ("FSCOP", "00000"),
             ("FSCPYS", "00000"), ("ENCRYP", encryp)]
        if layout != "02.00":
            f.append(("FBKGC", "\x10\x20\x30"))
        f.append(("ONAME", a(oname, 27 if layout == "02.00" else 24)))
        f += [("OPHONE", a("555", 18)), ("FL", "0" * 12), ("HL", "0" * 6)]
        for code in ("IM", "SY", "LA", "TE", "DE", "RE"):
            mine = [s for s in segments if s[0] == code]
            f.append((COUNTS[code], n(len(mine), 3)))
            ln, lw, dn, dw = WIDTHS[code]
            for i, (_, sub, data) in enumerate(mine, 1):
                f.append((f"{ln}{i}", n(len(sub), lw)))
                f.append((f"{dn}{i}", n(len(data), dw)))
        f.append(("UDH", area(udhd, udhofl)))
        f.append(("XH", area(xhd_text, xhdlofl)))
        return f

    f = fields(xhd)
    if header_length is not None:
        # Pad the header to an exact length with a filler extension.
        base = sum(len(v) for _, v in f)
        extra = header_length - base - (0 if xhd else 3)
        f = fields(xhd + tre("PADHDR", "p" * (extra - 11)))
    hl = sum(len(v) for _, v in f)
    body = "".join(sub + data for _, sub, data in segments)
    total = hl + len(body)
    values = dict(f)
    values["HL"] = n(hl, 6)
    values["FL"] = n(total if fl is None else fl, 12)
    for key, text in (patch or {}).items():
        assert len(text) == len(values[key]), key
        values[key] = text
    header = "".join(values[k] for k, _ in f)
    assert header_length is None or len(header) == header_length
    return (header + body).encode("latin-1")


# ---------------------------------------------------------------- GDAL files


def mem_raster(bands=1, size=8, value=7, dtype="Byte"):
    ds = gdal.GetDriverByName("MEM").Create("", size, size, bands, gdal.GetDataTypeByName(dtype))
    for b in range(1, bands + 1):
        ds.GetRasterBand(b).Fill(value + b)
    return ds


def gdal_nitf(path, options=(), bands=1, src=None):
    gdal.GetDriverByName("NITF").CreateCopy(path, src or mem_raster(bands), options=list(options))


def write_expect(path, ds_path):
    ds = gdal.Open(ds_path)
    md = ds.GetMetadata()
    with open(path, "w", encoding="latin-1") as out:
        for key in sorted(md):
            if key.startswith("NITF_"):
                out.write(f"{key}={md[key]}\n")


def write_tres(out_dir, name, ds_path):
    """Every extension GDAL lists, raw and decoded."""
    ds = gdal.Open(ds_path)
    raw = ds.GetMetadata("TRE") or {}
    xml = ds.GetMetadata("xml:TRE")
    decoded = {}
    if xml:
        for t in ET.fromstring(xml[0]).findall("tre"):
            lines = []
            for child in t:
                if child.tag == "field":
                    lines.append(f"{child.get('name')}={child.get('value')}")
                elif child.tag == "repeated":
                    for g in child.findall("group"):
                        fs = g.findall("field")
                        if len(fs) == 1:
                            lines.append(f"{fs[0].get('name')}[{g.get('index')}]={fs[0].get('value')}")
            decoded[t.get("name")] = lines
    with open(os.path.join(out_dir, f"{name}.tres"), "w", encoding="latin-1") as out:
        for tag in sorted(raw):
            out.write(tag + "\n")
    for tag, data in raw.items():
        with open(os.path.join(out_dir, f"{name}.{tag.strip()}.tre"), "wb") as out:
            out.write(data.encode("latin-1"))
        with open(os.path.join(out_dir, f"{name}.{tag.strip()}.expect"), "w") as out:
            for line in decoded.get(tag.strip(), []):
                out.write(line + "\n")


GDAL_SUBHEADER_CASES = {
    "nc": (["IC=NC"], 1, "Byte", False),
    "c3": (["IC=C3"], 1, "Byte", False),
    "m3": (["IC=M3"], 1, "Byte", False),
    "c8": (["IC=C8"], 1, "Byte", False),
    "uint16": ([], 1, "UInt16", False),
    "int16": ([], 1, "Int16", False),
    "uint32": ([], 1, "UInt32", False),
    "int32": ([], 1, "Int32", False),
    "float32": ([], 1, "Float32", False),
    "abpp11": (["ABPP=11"], 1, "UInt16", False),
    "c3_ycbcr": (["IC=C3"], 3, "Byte", False),
    "c3_rgb": (["IC=C3", "IREP=RGB"], 3, "Byte", False),
    "lut": ([], 1, "Byte", True),
    "ids": (["IID1=MYIMAGE", "TGTID=TARGET", "ISORCE=A SOURCE", "ICOM=" + "c" * 80 + "second comment",
             "TRE=STDIDC=" + "x" * 89], 1, "Byte", False),
}

FUZZ_SEEDS = {
    "fuzz_c3_blocks": (["IC=C3", "IREP=RGB", "BLOCKSIZE=16"], 40, 3, 0, None),
    "fuzz_c3_restart": (["IC=C3", "BLOCKSIZE=16", "RESTART_INTERVAL=1"], 32, 1, 0, None),
    "fuzz_m3_blocks": (["IC=M3", "BLOCKSIZE=16"], 40, 1, 0, None),
    "fuzz_nc_blocks": (["BLOCKSIZE=16"], 40, 3, 0, None),
    "fuzz_geo_g": ([], 8, 1, 4326, [-117.5, 0.001, 0.0002, 32.5, 0.0001, -0.002]),
    "fuzz_geo_n": ([], 8, 1, 32611, [500000, 30, 0, 3600000, 0, -30]),
}

STDIDC = ("20200102030405" + "MISSION_ABCDE " + "01" + "123" + "AA" + "05" + "000" + " "
          + "001" + "00001" + "AB" + "002" + "00100" + "US" + "1234" + "3456N07890W" + " " * 13)
USE00A = ("270" + "012.5" + " " + "02047" + " " * 7 + "10.50" + "-02.25" + " " * 37 + "00"
          + "12345" + "001" + "000123" + " " * 12 + "045.5" + "123.4")
PIAIMC = ("050" + "Y" + a("WHISKBROOM", 12) + a("SENSOR", 18) + a("SOURCE TEXT", 255) + "03"
          + "P" + a("MSN", 7) + a("CAM", 32) + "XY" + "5" + "Y" + "  " + "00012.5" + "WGE"
          + "WE " + "02" + "UT" + "0123" + "0456")
J2KLRA_ORIG1 = ("1" + "05" + "00001" + "002" + "000" + "00.500000" + "001" + "01.000000"
                + "03" + "00001" + "001")
RPC = {"LINE_OFF": "100", "SAMP_OFF": "200", "LAT_OFF": "32.5", "LONG_OFF": "-117.25",
       "HEIGHT_OFF": "50", "LINE_SCALE": "1000", "SAMP_SCALE": "2000", "LAT_SCALE": "0.05",
       "LONG_SCALE": "0.06", "HEIGHT_SCALE": "500", "ERR_BIAS": "1.5", "ERR_RAND": "0.5",
       "LINE_NUM_COEFF": " ".join(str(0.001 * (i + 1)) for i in range(20)),
       "LINE_DEN_COEFF": " ".join(["1"] + ["0"] * 19),
       "SAMP_NUM_COEFF": " ".join(str(-0.002 * (i + 1)) for i in range(20)),
       "SAMP_DEN_COEFF": " ".join(["1"] + ["0.0001"] * 19)}
BLOCKA = ["BLOCKA_BLOCK_COUNT=1", "BLOCKA_N_GRAY_01=00012", "BLOCKA_L_LINES_01=00008",
          "BLOCKA_LAYOVER_ANGLE_01=045", "BLOCKA_SHADOW_ANGLE_01=090",
          "BLOCKA_FRLC_LOC_01=N322959.80W1172400.19", "BLOCKA_LRLC_LOC_01=N322959.00W1172400.19",
          "BLOCKA_LRFC_LOC_01=N322959.00W1172401.19", "BLOCKA_FRFC_LOC_01=N322959.80W1172401.19"]


def make(out_dir, name):
    path = os.path.join(out_dir, name + ".ntf")

    def put(data):
        with open(path, "wb") as out:
            out.write(data)

    one_image = [("IM", image_subheader(), "\x00" * 64)]
    if name == "gdal_21":
        gdal_nitf(path)
        write_expect(os.path.join(out_dir, name + ".expect"), path)
    elif name == "gdal_nsif":
        gdal_nitf(path, ["FHDR=NSIF01.00"])
        write_expect(os.path.join(out_dir, name + ".expect"), path)
    elif name == "gdal_filetre":
        gdal_nitf(path, ["FILE_TRE=XYZABC=file tre", "OSTAID=STATION", "FTITLE=a title",
                         "ONAME=operator", "OPHONE=5551234", "FSCLAS=R", "FSCODE=CODEWORD"])
        write_expect(os.path.join(out_dir, name + ".expect"), path)
        write_tres(out_dir, name, path)
    elif name == "gdal_two_images":
        gdal_nitf(path, ["NUMI=2", "WRITE_ONLY_FIRST_IMAGE=YES"])
        gdal.GetDriverByName("NITF").CreateCopy(path, mem_raster(1, 6, 20),
                                                options=["APPEND_SUBDATASET=YES", "IC=NC"])
    elif name == "gdal_text":
        gdal_nitf(path, ["TEXT=DATA_0=hello text"])
    elif name == "gdal_cgm":
        gdal_nitf(path, ["CGM=SEGMENT_COUNT=1", "CGM=SEGMENT_0_SLOC_ROW=0",
                         "CGM=SEGMENT_0_SLOC_COL=0", "CGM=SEGMENT_0_SDLVL=2",
                         "CGM=SEGMENT_0_SALVL=1", "CGM=SEGMENT_0_CCS_ROW=0",
                         "CGM=SEGMENT_0_CCS_COL=0", "CGM=SEGMENT_0_DATA=abc"])
    elif name in ("tre_stdidc", "tre_use00a", "tre_piaimc", "tre_j2klra_orig1"):
        value = {"tre_stdidc": "STDIDC=" + STDIDC, "tre_use00a": "USE00A=" + USE00A,
                 "tre_piaimc": "PIAIMC=" + PIAIMC,
                 "tre_j2klra_orig1": "J2KLRA=" + J2KLRA_ORIG1}[name]
        gdal_nitf(path, ["TRE=" + value])
        write_tres(out_dir, name, path)
    elif name == "tre_rpc":
        src = mem_raster()
        src.SetMetadata(RPC, "RPC")
        gdal_nitf(path, src=src)
        write_tres(out_dir, name, path)
    elif name == "tre_j2klra":
        gdal_nitf(path, ["IC=C8", "PROFILE=NPJE_NUMERICALLY_LOSSLESS", "J2KLRA=YES"])
        write_tres(out_dir, name, path)
    elif name == "tre_blocka":
        gdal_nitf(path, BLOCKA)
        write_tres(out_dir, name, path)
    elif name == "h20":
        put(nitf_file("02.00", [("IM", image_subheader("02.00"), "\x00" * 64),
                                ("LA", label_subheader(), "label"),
                                ("TE", text_subheader("02.00"), "old text")],
                      oname="OLD OPERATOR NAME 27 CHARS"))
    elif name == "h20_graphic":
        put(nitf_file("02.00", [("IM", image_subheader("02.00"), "\x00" * 64),
                                ("SY", graphic_subheader("02.00", "B", colours=2), "bits")]))
    elif name == "h20_long":
        put(nitf_file("02.00", [("IM", image_subheader("02.00"), "\x00" * 64)], oname="OLD",
                      long_security=True))
    elif name == "h21_all":
        # One segment of every kind the 02.10 layout knows, lengths streamed
        # as all nines in FL only.
        put(nitf_file("02.10", one_image + [("SY", graphic_subheader(), "cgm"),
                                            ("TE", text_subheader(), "some text"),
                                            ("DE", des_subheader(desid="CSSHPA DES", desshf="xy"),
                                             "des data"),
                                            ("RE", res_subheader(), "reserved")],
                      fl=999999999999, udhd=tre("UDHTRE", "user area")))
    elif name == "placement":
        put(nitf_file("02.10", [("IM", image_subheader(total=500), "\x00" * 600),
                                ("IM", image_subheader(iid1="IMAGE2", total=600), "\x00" * 1600),
                                ("TE", text_subheader(), "T" * 100)], header_length=500))
    elif name == "big_header":
        # A header longer than the first load, with an extension at its end.
        put(nitf_file("02.10", one_image,
                      xhd=tre("PADHDR", "p" * 45000) + tre("FARTRE", "far away")))
    elif name == "two_tres":
        put(nitf_file("02.10", one_image,
                      xhd=tre("TWOTRE", "first") + tre("OTHERT", "mid") + tre("TWOTRE", "second!")))
    elif name in ("overflow", "overflow_missing"):
        overflow = tre("OFLWA1", "overflowed one") + tre("OFLWB2", "overflowed two")
        put(nitf_file("02.10", one_image + [("DE", des_subheader(desoflw="XHD"), overflow)],
                      xhd=tre("INLINE", "inline tre"),
                      xhdlofl=1 if name == "overflow" else 5))
        write_tres(out_dir, name, path)
    elif name in IMAGE_CASES or name in IMAGE_CASES_20:
        kw, data = IMAGE_CASES.get(name) or IMAGE_CASES_20[name]
        version = kw.get("version", "02.10")
        put(nitf_file(version, [("IM", image_subheader(**kw), data)]))
    elif name == "img_blocka":
        # DMS corners under G and a BLOCKA that moves them.
        blocka = ("01" + "00000" + "00008" + "000" + "000" + " " * 16 + "N322959.80W1172400.19"
                  + "N322859.80W1172400.19" + "N322859.80W1172500.19" + "N322959.80W1172500.19"
                  + "010.0")
        kw = dict(icords="G", igeolo="322418N1173015W322418N1172915W322318N1172915W322318N1173015W",
                  ixshd=tre("BLOCKA", blocka))
        put(nitf_file("02.10", [("IM", image_subheader(**kw), "\x00" * 64)]))
    elif name == "img_overflow":
        # Image extensions overflowed into a data extension segment.
        overflow = tre("OFLWA1", "overflowed one") + tre("STDIDC", STDIDC)
        put(nitf_file("02.10", [("IM", image_subheader(ixshd=tre("INLINE", "inline tre"), ixsofl=1),
                                 "\x00" * 64),
                                ("DE", des_subheader(desoflw="IXSHD", desitem=1), overflow)]))
        write_tres(out_dir, name, path)
    elif name.startswith("gsub_"):
        # GDAL files for the subheader table: options, bands, data type, palette.
        opts, bands, dtype, palette = GDAL_SUBHEADER_CASES[name[5:]]
        src = mem_raster(bands, 8, 7, dtype)
        if bands == 3:
            # GDAL writes three JPEG bands of RGB colour as YCbCr601 unless told IREP=RGB.
            for b, ci in enumerate((gdal.GCI_RedBand, gdal.GCI_GreenBand, gdal.GCI_BlueBand), 1):
                src.GetRasterBand(b).SetColorInterpretation(ci)
        if palette:
            ct = gdal.ColorTable()
            for i in range(4):
                ct.SetColorEntry(i, (i * 60, 255 - i * 60, 10, 255))
            src.GetRasterBand(1).SetRasterColorTable(ct)
        gdal_nitf(path, opts, src=src)
        write_expect(os.path.join(out_dir, name + ".expect"), path)
        write_tres(out_dir, name, path)
    elif name in FUZZ_SEEDS:
        # Blocked and geo-located GDAL files that seed the header fuzz target.
        opts, size, bands, epsg, gt = FUZZ_SEEDS[name]
        src = mem_raster(bands, size)
        for b in range(bands):
            src.GetRasterBand(b + 1).WriteRaster(
                0, 0, size, size, bytes((i * 7 + b * 31 + (i * i) % 13) % 256 for i in range(size * size)))
        if epsg:
            from osgeo import osr
            srs = osr.SpatialReference()
            srs.ImportFromEPSG(epsg)
            src.SetProjection(srs.ExportToWkt())
            src.SetGeoTransform(gt)
        gdal_nitf(path, opts, src=src)
    elif name == "reserved_big":
        # A reserved extension of 9999999 bytes: no streaming marker for this kind.
        put(nitf_file("02.10", one_image + [("RE", res_subheader(), "\x00" * 9999999)]))
    else:
        raise SystemExit(f"unknown fixture {name}")


def main():
    if len(sys.argv) < 3:
        raise SystemExit(__doc__)
    os.makedirs(sys.argv[1], exist_ok=True)
    for name in sys.argv[2:]:
        make(sys.argv[1], name)


if __name__ == "__main__":
    main()
