#!/usr/bin/env python3
"""Builds JPX test files from a JP2 file (standard library only).

Usage: make_jpx.py INPUT.jp2 OUTDIR

Takes the JP2 header and the code-stream of INPUT and writes, into OUTDIR:
the contiguous code-stream (codestream.j2c), JPX files exercising the
header and metadata boxes, and fragmented forms of the code-stream (in the
same file, across files beside it, merging and one-byte fragments) plus
files whose fragment URLs must be refused. A manifest (manifest.txt) names
every file with what the reader should make of it.
"""
import os
import struct
import sys


def box(t, body):
    return struct.pack(">I", 8 + len(body)) + t.encode("latin-1") + body


def top_boxes(data):
    pos, out = 0, []
    while pos + 8 <= len(data):
        length, t = struct.unpack(">I4s", data[pos:pos + 8])
        hdr = 8
        if length == 1:
            length = struct.unpack(">Q", data[pos + 8:pos + 16])[0]
            hdr = 16
        elif length == 0:
            length = len(data) - pos
        out.append((t.decode("latin-1"), data[pos + hdr:pos + length]))
        pos += length
    return out


def sub_boxes(body):
    return top_boxes(body)


SIG = box("jP  ", b"\r\n\x87\n")


def ftyp(brand="jpx ", compat=("jpx ", "jp2 ")):
    return box("ftyp", brand.encode() + b"\0\0\0\0" + b"".join(c.encode() for c in compat))


def rreq():
    # ML 1; FUAM, DCM; two standard features (one is 16); no vendor feature.
    return box("rreq", bytes([1, 0xC0, 0x80]) + struct.pack(">H", 2) +
               struct.pack(">HB", 5, 0x80) + struct.pack(">HB", 16, 0x40) + struct.pack(">H", 0))


def flst(frags):
    body = struct.pack(">H", len(frags))
    for off, length, dr in frags:
        body += struct.pack(">QIH", off, length, dr)
    return box("flst", body)


def url(path):
    return box("url ", b"\0\0\0\0" + path.encode() + b"\0")


def dtbl(urls):
    return box("dtbl", struct.pack(">H", len(urls)) + b"".join(url(u) for u in urls))


def write(outdir, name, data):
    with open(os.path.join(outdir, name), "wb") as f:
        f.write(data)


def fragmented_same_file(head, cs, cuts, shuffle):
    """ftbl listing pieces of cs stored (possibly out of order) in a free box."""
    pieces = [cs[a:b] for a, b in zip(cuts[:-1], cuts[1:])]
    order = list(range(len(pieces)))
    if shuffle:
        order = order[1::2] + order[0::2]
    # Offsets depend on where the free box lands: ftbl size is fixed by the count.
    ftbl_size = 8 + 8 + 2 + 14 * len(pieces)
    free_contents_start = len(head) + ftbl_size + 8
    stored, where = b"", {}
    for i in order:
        where[i] = free_contents_start + len(stored)
        stored += pieces[i]
    frags = [(where[i], len(pieces[i]), 0) for i in range(len(pieces))]
    return head + box("ftbl", flst(frags)) + box("free", stored)


def main():
    src, outdir = sys.argv[1], sys.argv[2]
    os.makedirs(outdir, exist_ok=True)
    data = open(src, "rb").read()
    boxes = top_boxes(data)
    jp2h = next(b for t, b in boxes if t == "jp2h")
    cs = next(b for t, b in boxes if t == "jp2c")
    subs = sub_boxes(jp2h)
    ihdr = next(b for t, b in subs if t == "ihdr")
    colr = next(b for t, b in subs if t == "colr")
    nc = struct.unpack(">H", ihdr[8:10])[0]
    write(outdir, "codestream.j2c", cs)
    manifest = []

    def emit(name, content, note):
        write(outdir, name, content)
        manifest.append("%s %s" % (name, note))

    jpx_head = SIG + ftyp() + rreq()
    JP2H = box("jp2h", jp2h)
    JP2C = box("jp2c", cs)
    ihdr_box = box("ihdr", ihdr)
    colr_box = box("colr", colr)

    # Edge cases of the walk.
    emit("jpch_before.jpx", jpx_head + JP2H + box("jpch", ihdr_box) + JP2C, "streams=1")
    emit("jpch_after.jpx", jpx_head + JP2H + JP2C + box("jpch", ihdr_box), "streams=1")
    emit("jpch_no_ihdr.jpx", jpx_head + box("jpch", box("lbl ", b"x")) + JP2C + JP2H, "streams=1")
    pclr = box("pclr", struct.pack(">HB", 2, 1) + bytes([7]) + bytes([0, 255]))
    emit("pclr_no_cmap.jpx", jpx_head + JP2H + box("jpch", ihdr_box + pclr) + JP2C,
         "error=no-cmap")
    emit("three_jp2c.jpx", jpx_head + JP2H + JP2C + JP2C + JP2C, "streams=3 layers=3")
    emit("jplh_in_jp2.jp2", SIG + ftyp("jp2 ", ("jp2 ",)) + JP2H + box("jplh", colr_box) + JP2C,
         "streams=1 layers=1")
    creg = box("creg", struct.pack(">HH", 2, 2) + struct.pack(">HBBBB", 0, 2, 2, 1, 0))
    emit("creg.jpx", jpx_head + JP2H + JP2C + box("jplh", creg + box("cgrp", colr_box)),
         "streams=1 layers=1")
    emit("colr_outside_cgrp.jpx", jpx_head + JP2H + JP2C + box("jplh", colr_box),
         "streams=1 layers=1 warning=colr")
    # A chroma key: one byte per 8-bit colour channel.
    opct = box("opct", bytes([2, nc, 1, 2, 3][:2 + nc]))
    emit("opct.jpx", jpx_head + JP2H + JP2C + box("jplh", opct + box("cgrp", colr_box)),
         "streams=1 layers=1")
    copt = box("copt", struct.pack(">IIB", 48, 64, 255))
    inst = box("inst", struct.pack(">HHI", 4, 3, 10) + struct.pack(">II", 1, 0))
    emit("comp.jpx", jpx_head + JP2H + JP2C + box("comp", copt + inst), "streams=1")
    nlst = box("nlst", struct.pack(">III", 0x01000000, 0x01000000, 0x02000000))
    roid = box("roid", bytes([1, 0, 1, 5]) + struct.pack(">IIII", 50, 60, 10, 20))
    asoc = box("asoc", box("lbl ", b"label") + nlst + box("asoc", nlst + roid))
    emit("asoc.jpx", jpx_head + JP2H + asoc + JP2C, "streams=1")
    emit("jpxb_only.jpx", SIG + ftyp("jpx ", ("jpxb",)) + JP2H + JP2C, "streams=1")
    emit("no_rreq.jpx", SIG + ftyp() + JP2H + JP2C, "streams=1")
    emit("jp2_brand_list.jpx", SIG + ftyp("jpx ", ("jp2 ",)) + JP2H + JP2C, "streams=1")

    # Fragment tables.
    n = len(cs)
    cuts = [0, n // 5, 2 * n // 5, 3 * n // 5, 4 * n // 5, n]
    emit("frag_same.jpx", fragmented_same_file(jpx_head + JP2H, cs, cuts, True), "fragments")
    write(outdir, "frag_b_1.bin", b"\xAA" * 7 + cs[:n // 2])
    write(outdir, "frag_b_2.bin", cs[n // 2:])
    two = [(7, n // 2, 1), (0, n - n // 2, 2)]
    emit("frag_two.jpx", jpx_head + JP2H + dtbl(["frag_b_1.bin", "frag_b_2.bin"]) +
         box("ftbl", flst(two)), "fragments")
    emit("frag_merge.jpx", fragmented_same_file(jpx_head + JP2H, cs, cuts, False), "fragments=1")
    emit("frag_ends.jpx",
         fragmented_same_file(jpx_head + JP2H, cs, [0, 1, n // 2, n - 1, n], True), "fragments")

    # Refused URLs: the fragment exists, but only where it may not be read.
    parent = os.path.dirname(os.path.abspath(outdir))
    write(parent, "frag_copy.bin", cs)
    refused = [("refused_abs.jpx", os.path.join(parent, "frag_copy.bin")),
               ("refused_dotdot.jpx", "../frag_copy.bin"),
               ("refused_decoy.jpx", "decoy_frag.bin")]
    for name, u in refused:
        emit(name, jpx_head + JP2H + dtbl([u]) + box("ftbl", flst([(0, n, 1)])), "refused")
    with open(os.path.join(outdir, "manifest.txt"), "w") as f:
        f.write("\n".join(manifest) + "\n")


if __name__ == "__main__":
    main()
