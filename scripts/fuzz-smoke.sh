#!/usr/bin/env bash
# A short libFuzzer run of every tests/fuzz target, seeded with files that the
# Release build's tools and GDAL write. Usage: fuzz-smoke.sh RELEASE_BUILD_DIR
# [SECONDS_PER_TARGET]. Any crash, leak, sanitizer report or timeout fails it.
set -euo pipefail
cd "$(dirname "$0")/.."
release_dir=$(cd "$1" && pwd)
seconds=${2:-20}
fuzz_dir=build/fuzz
jobs=$(nproc)

. scripts/configure.sh
CC=clang CXX=clang++ qxi_configure "$fuzz_dir" -DQXI_BUILD_FUZZERS=ON -DCMAKE_BUILD_TYPE=Release \
  "-DCMAKE_CXX_FLAGS_RELEASE=-O1" "-DCMAKE_C_FLAGS_RELEASE=-O1"
targets=$(cd tests/fuzz && ls *_fuzz.cpp | sed 's/\.cpp$//')
# shellcheck disable=SC2086
cmake --build "$fuzz_dir" -j"$jobs" --target $targets

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

seed_torvo_container() {
  local enc=$release_dir/tests/torvo-encode out=$1
  "$enc" --image 1,64,48,3,1,32 "$out/one.trvo"
  "$enc" --image 1,64,48,3,3,32 --image 2,40,40,2,1,16 --overview 2 --table "$out/two.trvo"
  "$enc" --image 7,300,200,4,3,64 --tag 7,IMAGE::NAME,seed --geo 7,1000,2000,0.5,0.5 --layout compact "$out/compact.trvo"
  "$enc" --image 1,33,17,2,1,16 --layout wide --version 3.0.26o "$out/old.trvo"
}

seed_torvo_open() {
  local enc=$release_dir/tests/torvo-encode out=$1 sample=tests/data/sample.ppm
  "$enc" --generation 4 --levels 3 --subblock 16 --geo 1000,2000,0.5,-0.5 "$sample" "$out/gen4.trvo"
  "$enc" --generation 3 --levels 2 --layout data-first --colour none "$sample" "$out/gen3.trvo"
  "$enc" --generation 4 --levels 2 --ordering simple --drop-planes 2 "$sample" "$out/lossy.trvo"
  "$enc" --generation 4 --levels 2 --subblock 16 --mosaic 32x24 --overview "$sample" "$out/composite.trvo"
  "$enc" --generation 3 --levels 2 --mosaic 36x24 --overlap 4 --tile-resolution 1 "$sample" "$out/tiles.trvo"
}

seed_tg2() {
  local enc=$release_dir/tests/torvo-encode out=$1 sample=tests/data/sample.ppm
  "$enc" --generation 2 --levels 3 --step 0.5 "$sample" "$out/levels3.tg2"
  "$enc" --generation 2 --levels 2 --block 16 --crop 3,2,50,40 --tag IMAGE::NAME=seed "$sample" "$out/crop.tg2"
  # Found by a long run: a declared height of INT32_MAX.
  echo 'dHJ2bwD4UwAAAAEAAAABAAAAgH////8AAAAAAAAAAAAAAAAAAAAA//8=' | base64 -d > "$out/tall.tg2"
}

seed_jpeg12() {
  local out=$1
  # A small 12-bit ramp as raw samples, then GDAL's 12-bit JPEG of it.
  /usr/bin/python3 - "$work/ramp.raw" <<'PY'
import struct, sys
w, h = 37, 23
with open(sys.argv[1], "wb") as f:
    for y in range(h):
        for x in range(w):
            f.write(struct.pack("<H", (x * 97 + y * 173) % 4096))
PY
  printf 'ENVI\nsamples = 37\nlines = 23\nbands = 1\nheader offset = 0\nfile type = ENVI Standard\ndata type = 12\ninterleave = bsq\nbyte order = 0\n' > "$work/ramp.hdr"
  gdal_translate -q -ot UInt16 -of JPEG -co QUALITY=80 "$work/ramp.raw" "$out/grey.jpg"
  gdal_translate -q -ot UInt16 -of JPEG -co QUALITY=95 -b 1 -b 1 -b 1 "$work/ramp.raw" "$out/rgb.jpg"
  rm -f "$out"/*.aux.xml
}

seed_nitf_layout() {
  local out=$1
  # GDAL's blocked JPEG, masked JPEG and uncompressed segment data behind the
  # target's 8-byte prefix of subheader values, and corner texts.
  GDAL_PAM_ENABLED=NO /usr/bin/python3 - "$out" <<'PY'
import os, sys
import numpy as np
from osgeo import gdal
out = sys.argv[1]
def segment(opts, size, block, bands):
    ds = gdal.GetDriverByName('MEM').Create('', size, size, bands, gdal.GDT_Byte)
    for b in range(bands):
        ds.GetRasterBand(b + 1).WriteArray((np.random.RandomState(b).rand(size, size) * 255).astype(np.uint8))
    path = os.path.join(out, 'tmp.ntf')
    gdal.Translate(path, ds, format='NITF', creationOptions=opts + ['BLOCKSIZE=%d' % block])
    raw = open(path, 'rb').read()
    os.remove(path)
    hl, lish, li = int(raw[354:360]), int(raw[363:369]), int(raw[369:379])
    return raw[hl + lish:hl + lish + li]
nb = lambda size, block: (size + block - 1) // block
def seed(name, flags, size, block, bands, data, icords=0):
    prefix = bytes([flags, nb(size, block) - 1, nb(size, block) - 1, block, bands - 1, 0, 0, icords])
    open(os.path.join(out, name), 'wb').write(prefix + data)
seed('c3', 2, 40, 16, 3, segment(['IC=C3', 'IREP=RGB'], 40, 16, 3))
seed('c3restart', 2, 64, 32, 3, segment(['IC=C3', 'IREP=RGB', 'RESTART_INTERVAL=1'], 64, 32, 3))
seed('m3', 3, 64, 16, 1, segment(['IC=M3'], 64, 16, 1))
seed('nc', 8, 40, 16, 3, segment([], 40, 16, 3))
for name, icords, text in [('g', 0, '322956N1172958W322956N1172937W322928N1172937W322928N1172958W'),
                           ('d', 2, '+32.499-117.499+32.499-117.493+32.491-117.493+32.491-117.499'),
                           ('n', 3, '115000153599985115001953599985115001953599865115000153599865'),
                           ('u', 5, '11SMS000000000011SMS000600000011SMS000600004011SMS0000000040')]:
    open(os.path.join(out, 'corners_' + name), 'wb').write(bytes([0, 0, 0, 1, 0, 0, 0, icords]) + text.encode())
open(os.path.join(out, 'blocka'), 'wb').write(bytes(8) + b'N322959.80W1172500.19')
PY
}

seed_nitf_header() {
  # The NITF test fixtures: GDAL's files and the fixture helper's own.
  GDAL_PAM_ENABLED=NO /usr/bin/python3 tests/support/nitf/nitf_fixtures.py "$1" \
    gdal_21 gdal_nsif gdal_filetre gdal_two_images gdal_text gdal_cgm tre_stdidc tre_blocka \
    h20 h20_long h20_graphic h21_all placement two_tres overflow overflow_missing \
    img_nm_tpx8 img_nm_tpx12 img_nm_nobmr img_nc_s img_lut img_xbands img_dms img_blocka \
    img_overflow gsub_c3_rgb gsub_m3 gsub_c8 fuzz_c3_blocks fuzz_c3_restart fuzz_m3_blocks \
    fuzz_nc_blocks fuzz_geo_g fuzz_geo_n
  # Small images of every reader kind, for the decodes.
  GDAL_PAM_ENABLED=NO /usr/bin/python3 tests/support/nitf/nitf_reader_cases.py "$1" \
    rd_nc_b16 rd_p rd_s rd_r16 rd_b32 rd_mask_rgb rd_mask_u16 rd_c3_rgb rd_c3_rgb_b16 rd_m3_b16 \
    rd_c3_12 rd_c3_12_b16 rd_f32 rd_oversized rd_short_block rd_s_single rd_c8 rd_c8_b32 rd_c8_geojp2
  find "$1" -type f ! -name '*.ntf' -delete
}

seed_j2k_params() {
  local out=$1 input=../shared/testdata/j2k-conformance/input
  # Conformance main headers (and the start of their first tile-part).
  if [ -d "$input" ]; then
    for f in "$input"/p0_*.j2k "$input"/p1_*.j2k "$input"/*.j2c; do
      head -c 2048 "$f" > "$out/$(basename "$f").hdr"
    done
  fi
  # ISO/IEC 15444-2 headers: CBD, MCT arrays in each element type and as a series,
  # MCC stages, MCO lists and ATK kernels, in the main header and a tile.
  /usr/bin/python3 - "$out" <<'PY'
import struct, sys
out = sys.argv[1]
def seg(code, body): return struct.pack(">HH", code, len(body) + 2) + body
def siz(ncomp=3, tiles=32):
    b = struct.pack(">H8I", 0x8100 | 0x40, 64, 48, 0, 0, tiles, tiles, 0, 0)
    return seg(0xFF51, b + struct.pack(">H", ncomp) + bytes([7, 1, 1]) * ncomp)
def mct(z, kind, etype, idx, y, vals):
    fmt = {0: ">h", 1: ">i", 2: ">f", 3: ">d"}[etype]
    b = struct.pack(">HH", z, (etype << 10) | (kind << 8) | idx)
    if z == 0: b += struct.pack(">H", y)
    return seg(0xFF74, b + b"".join(struct.pack(fmt, v) for v in vals))
def mcc(idx, cols):
    b = struct.pack(">HBHH", 0, idx, 0, len(cols))
    for kind, ins, outs, t, origin in cols:
        b += bytes([kind]) + struct.pack(">H", len(ins)) + bytes(ins)
        b += struct.pack(">H", len(outs)) + bytes(outs) + bytes(t)
        if kind == 3: b += struct.pack(">I", origin)
    return seg(0xFF75, b)
def mco(stages): return seg(0xFF77, bytes([len(stages)] + stages))
atk53 = seg(0xFF79, struct.pack(">HB", 0x5902, 2) + bytes([2]) + struct.pack(">h", 2) +
            bytes([1]) + struct.pack(">h", 1) + bytes([1]) + struct.pack(">h", 1) + bytes([1]) +
            struct.pack(">h", -1))
atk97 = seg(0xFF79, struct.pack(">Hf", 0x4A03, 1.2301741) + bytes([4]) +
            b"".join(bytes([1]) + struct.pack(">f", v) for v in
                     (0.4435068, 0.8829110, -0.0529801, -1.5861343)))
cbd = seg(0xFF78, struct.pack(">HB", 0x8003, 0x87))
def tile(idx, body): return struct.pack(">HHHIBB", 0xFF90, 10, idx, 12 + len(body) + 4, 0, 1) + body + b"\xff\x93\x00\x00"
main = (b"\xff\x4f" + siz() + cbd + mct(0, 1, 0, 1, 1, [1, 2, 3, 4, 5]) + mct(1, 1, 0, 1, 0, [6, 7, 8, 9]) +
        mct(0, 2, 3, 2, 0, [0.5, -128.0, 3.0]) + mct(0, 0, 2, 3, 0, [0.25, 0.5, 0.75]) +
        mcc(1, [(1, [0, 1, 2], [0, 1, 2], [0, 2, 1], 0)]) + mcc(2, [(3, [0], [0], [2, 0, 5], 0), (0, [1, 2], [1, 2], [1, 0, 3], 0)]) +
        mco([1, 2]) + atk53 + atk97)
tiles = tile(0, mct(0, 1, 1, 4, 0, [1, -1, 2, -2]) + mcc(4, [(1, [0, 1], [0], [0, 0, 4], 0)]) + mco([4])) + tile(3, atk53 + mco([]))
open(out + "/part2.j2k", "wb").write(main + tiles + b"\xff\xd9")
open(out + "/part2-main.j2k", "wb").write(main + b"\xff\x90")
# Wavelet blocks over the 5/3 and 9/7 kernels by id and by ATK index, with
# origins near 2^32.
dwt = [0, 1, 2, 3]
dwt_tiles = b"".join(tile(t, mcc(1, [(3, dwt, dwt, [lv, 0, k], org)]) + mco([1]))
                     for t, (lv, k, org) in enumerate([(2, 1, 5), (3, 0, 0xFFFFFFF0), (5, 2, 1), (1, 3, 7)]))
open(out + "/part2-dwt.j2k", "wb").write(b"\xff\x4f" + siz(4, 16) + atk53 + atk97 + dwt_tiles + b"\xff\xd9")
open(out + "/many-tiles.j2k", "wb").write(b"\xff\x4f" + siz(2, 1) + mct(0, 1, 0, 7, 0, [1]) + tile(9, mco([7]) + mcc(7, [(1, [0], [1], [0, 0, 7], 0)])))
# Coding styles: COD/COC with precincts, every mode, ATK kernels and
# levels taken from DFS/ADS tables; QCD/QCC in each style; RGN, POC, CRG.
def cod(scod=1, levels=3, xform=1, modes=0x3F, prec=True):
    b = bytes([scod, 2, 0, 3, 1, levels, 4, 4, modes, xform])
    return seg(0xFF52, b + (bytes([0x77, 0x88, 0x99, 0xAA]) if prec else b""))
def coc(c, level_byte, xform=0, n=1):
    return seg(0xFF53, c.to_bytes(n, "big") + bytes([0, level_byte, 3, 3, 0, xform]))
def qcd(style, vals, c=None, n=1):
    body = (c.to_bytes(n, "big") if c is not None else b"") + bytes([0x40 | style])
    body += bytes(v << 3 for v in vals) if style == 0 else b"".join(struct.pack(">H", v) for v in vals)
    return seg(0xFF5C if c is None else 0xFF5D, body)
dfs = seg(0xFF72, bytes([0, 1, 4, 0x6C, 0x40]))
ads = seg(0xFF73, bytes([1, 3, 0xE4, 6, 0x6C, 0x90]))
rgn = seg(0xFF5E, bytes([1, 0, 9]))
poc = seg(0xFF5F, bytes([0, 0, 0, 3, 4, 3, 1, 1, 1, 0, 2, 5, 0, 4]))
crg = seg(0xFF63, struct.pack(">6H", 0x8000, 0x4000, 0, 0xFFFF, 1, 2))
coding = (b"\xff\x4f" + siz() + atk53 + atk97 + dfs + cod() + coc(1, 0x81, 2) + coc(2, 2, 3) +
          qcd(2, list(range(0x4000, 0x4000 + 10))) + qcd(0, [9, 10, 10, 11, 9, 10, 10, 11], 1) +
          qcd(1, [0x5000], 2) + rgn + poc + crg)
coding_tiles = (tile(0, ads + coc(0, 0x81, 0) + cod(6, 0x81, 1, 1, False) + qcd(0, [8] * 16) + poc) +
                tile(1, cod(0, 2, 7, 0, False) + qcd(1, [0x4800], 1)))
open(out + "/coding.j2k", "wb").write(coding + coding_tiles + b"\xff\xd9")
open(out + "/coding-wide.j2k", "wb").write(b"\xff\x4f" + siz(300, 64) + cod(0, 5, 0, 0, False) +
    coc(299, 2, 1, 2) + qcd(2, [0x4000] * 16) + qcd(0, [9] * 7, 257, 2) +
    seg(0xFF5E, bytes([1, 0x2B, 0, 7])) + seg(0xFF5F, bytes([0, 0, 0, 0, 1, 5, 1, 0x2C, 2])) + b"\xff\x90")
# Main-header COCs for many components under tile CODs spread over the grid
# (ten of them: the database's cost grows with every tile, and the budget
# test of cod_params_test takes the thousands).
forged = b"\xff\x4f" + siz(255, 1) + cod(0, 5, 0, 0, False) + b"".join(coc(c, 32, 1) for c in range(255))
forged += b"".join(tile(t, cod(0, 32, 1, 0, False) + qcd(0, [9] * 97)) for t in range(0, 3000, 300))
open(out + "/forged-cocs.j2k", "wb").write(forged + b"\xff\xd9")
PY
  # A high-throughput header, refused on its block coder mode.
  if command -v grk_compress >/dev/null; then
    grk_compress -i tests/data/sample.ppm -o "$work/ht.j2k" -M 64 >/dev/null 2>&1 &&
      head -c 2048 "$work/ht.j2k" > "$out/ht.j2k.hdr"
  fi
}

seed_jp2_boxes() {
  local out=$1 sample=tests/data/sample.ppm conf=../shared/testdata/j2k-conformance/input
  local gdal="gdal_translate -q --config GDAL_PAM_ENABLED NO -of JP2OpenJPEG"
  local geo="-a_srs EPSG:4326 -a_ullr 10 50 11 49"
  # The headers lead the conformance files; their long code-streams only slow the fuzzer.
  if [ -d "$conf" ]; then
    for f in "$conf"/file[1-9].jp2; do head -c 32768 "$f" > "$out/$(basename "$f")"; done
  fi
  opj_compress -i "$sample" -o "$out/opj.jp2" >/dev/null
  $gdal $geo -co GeoJP2=YES -co GMLJP2=YES "$sample" "$out/geo.jp2"
  $gdal $geo -co GeoJP2=NO -co GMLJP2=YES "$sample" "$out/gml.jp2"
  $gdal -ot UInt16 -co NBITS=12 "$sample" "$out/u12.jp2"
  $gdal -ot Int16 "$sample" "$out/i16.jp2"
  gdal_translate -q --config GDAL_PAM_ENABLED NO -of PNG -b 1 -b 2 -b 3 -b 1 -colorinterp_4 alpha \
    "$sample" "$work/rgba.png"
  $gdal -co ALPHA=YES "$work/rgba.png" "$out/alpha.jp2"
  if GDAL_PAM_ENABLED=NO rgb2pct.py -n 16 "$sample" "$work/pct.tif" >/dev/null 2>&1; then
    $gdal "$work/pct.tif" "$out/pct.jp2"
  fi
  rm -f "$out"/*.aux.xml
  # JPX forms of the peer file: fragment tables in the same file, layers,
  # composition and associations.
  if /usr/bin/python3 tests/jpeg2000/jp2/make_jpx.py "$out/opj.jp2" "$work/jpx" >/dev/null; then
    for f in frag_same frag_ends three_jp2c creg comp asoc jpch_no_ihdr; do
      cp "$work/jpx/$f.jpx" "$out/$f.jpx"
    done
  fi
}

seed_jp2_open() {
  local out=$1 sample=tests/data/sample.ppm conf=../shared/testdata/j2k-conformance/input
  local gdal="gdal_translate -q --config GDAL_PAM_ENABLED NO -of JP2OpenJPEG"
  local utm="-a_srs EPSG:32633 -a_ullr 500000 4200096 500128 4200000"
  $gdal $utm -co GeoJP2=YES -co GMLJP2=YES "$sample" "$out/geo.jp2"
  $gdal $utm -co GeoJP2=NO -co GMLJP2V2_DEF=YES "$sample" "$out/gml2.jp2"
  $gdal -ot UInt16 -co NBITS=12 "$sample" "$out/u12.jp2"
  $gdal -ot Int16 "$sample" "$out/i16.jp2"
  rm -f "$out"/*.aux.xml
  opj_compress -i "$sample" -o "$out/sample.j2k" -n 3 >/dev/null
  opj_compress -i "$sample" -o "$out/tiles.j2k" -t 32,16 -p RPCL -n 2 -SOP -EPH >/dev/null
  opj_compress -i "$sample" -o "$out/opj.jp2" -r 20 >/dev/null
  if /usr/bin/python3 tests/jpeg2000/jp2/make_jpx.py "$out/opj.jp2" "$work/jpx2" >/dev/null; then
    for f in frag_same three_jp2c asoc; do cp "$work/jpx2/$f.jpx" "$out/$f.jpx"; done
  fi
  if [ -d "$conf" ]; then
    for f in p0_01.j2k p0_03.j2k p1_02.j2k; do [ -f "$conf/$f" ] && cp "$conf/$f" "$out/$f"; done
  fi
  # Box types and markers.
  local dict=$work/jp2_open_fuzz.dict
  : > "$dict"
  for t in "jP  " ftyp jp2h ihdr bpcc colr pclr cmap cdef res\  resc jp2c asoc "lbl " "xml " uuid nlst \
           rreq jpch jplh cgrp ftbl flst dtbl "url " creg opct; do
    printf '"%s"\n' "$t" >> "$dict"
  done
  for m in 4F 51 52 53 5C 5D 5E 5F 55 57 60 63 64 90 91 92 93 D9; do printf '"\\xFF\\x%s"\n' "$m" >> "$dict"; done
  printf '"TVWR"\n"\\x96\\xa9\\xf1\\xf1"\n"gml.data"\n"\\xb1\\x4b\\xf8\\xbd"\n"\\xa3\\x59\\x96\\x99"\n' >> "$dict"
}

seed_j2k_block() {
  # The code-blocks of small peer-encoded streams under several modes.
  (cd "$work" && "$release_dir/tests/j2k-block-seeds" "$1" >/dev/null)
}

seed_j2k_codestream() {
  local out=$1 input=../shared/testdata/j2k-conformance/input
  # Control bytes (source kind and read size, restrictions), then the stream:
  # conformance streams under 64 KB and peer streams with TLM, PLT and PPM data.
  local n=0
  add() { printf "\\x$(printf %02x $(( (n * 5) % 256 )))\\x$(printf %02x $(( (n * 37) % 256 )))" > "$out/$2"; cat "$1" >> "$out/$2"; n=$((n + 1)); }
  if [ -d "$input" ]; then
    for f in "$input"/*.j2k "$input"/*.j2c; do
      [ "$(stat -c %s "$f")" -lt 65536 ] && add "$f" "$(basename "$f")"
    done
    # Main headers of the larger streams with packed headers.
    for f in p1_05.j2k g3_colr.j2c; do
      [ -f "$input/$f" ] && head -c 65536 "$input/$f" > "$work/$f.head" && add "$work/$f.head" "$f.head"
    done
  fi
  opj_compress -i tests/data/sample.ppm -o "$work/tlm.j2k" -TLM -t 32,32 -TP R >/dev/null && add "$work/tlm.j2k" tlm.j2k
  opj_compress -i tests/data/sample.ppm -o "$work/plt.j2k" -PLT -t 64,64 -p RPCL -c '[16,16]' -n 3 >/dev/null && add "$work/plt.j2k" plt.j2k
  opj_compress -i tests/data/sample.ppm -o "$work/small.j2k" -r 40 >/dev/null && add "$work/small.j2k" small.j2k
  # Packet data: SOP/EPH, tile-parts, POC progressions, precincts in a position order.
  opj_compress -i tests/data/sample.ppm -o "$work/sop.j2k" -SOP -EPH -r 40,20,10 -n 3 >/dev/null && add "$work/sop.j2k" sop.j2k
  opj_compress -i tests/data/sample.ppm -o "$work/tpl.j2k" -t 32,32 -TP L -r 40,20 -n 3 >/dev/null && add "$work/tpl.j2k" tpl.j2k
  opj_compress -i tests/data/sample.ppm -o "$work/cprl.j2k" -p CPRL -c '[16,16],[8,8]' -n 3 -r 40,20 >/dev/null && add "$work/cprl.j2k" cprl.j2k
  if command -v grk_compress >/dev/null; then
    grk_compress -i tests/data/sample.ppm -o "$work/poc.j2k" -P 'T0=0,0,1,3,3,RLCP/T0=0,0,3,6,3,LRCP' -r 40,20,10 >/dev/null 2>&1 && add "$work/poc.j2k" poc.j2k
  fi
  # Tiles: tile-parts per layer, and image and tile origins off zero.
  opj_compress -i tests/data/sample.ppm -o "$work/tp_l.j2k" -t 32,32 -TP L -r 20,10,1 -n 3 >/dev/null && add "$work/tp_l.j2k" tp_l.j2k
  opj_compress -i tests/data/sample.ppm -o "$work/origin.j2k" -d 7,5 -T 3,2 -t 64,64 -n 3 >/dev/null && add "$work/origin.j2k" origin.j2k
}

# Seed every corpus first, then fuzz the targets side by side: each libFuzzer
# run is single-threaded, so running them one after another leaves cores idle.
for target in $targets; do
  corpus=$work/$target
  mkdir -p "$corpus"
  case $target in
    torvo_container_fuzz) seed_torvo_container "$corpus" ;;
    torvo_open_fuzz) seed_torvo_open "$corpus" ;;
    jpeg12_fuzz) seed_jpeg12 "$corpus" ;;
    nitf_layout_fuzz) seed_nitf_layout "$corpus" ;;
    nitf_header_fuzz) seed_nitf_header "$corpus" ;;
    j2k_params_fuzz) seed_j2k_params "$corpus" ;;
    jp2_boxes_fuzz) seed_jp2_boxes "$corpus" ;;
    jp2_open_fuzz) seed_jp2_open "$corpus" ;;
    j2k_block_fuzz) seed_j2k_block "$corpus" ;;
    tg2_fuzz) seed_tg2 "$corpus" ;;
    j2k_codestream_fuzz) seed_j2k_codestream "$corpus" ;;
  esac
done

fuzzers=$PWD/$fuzz_dir/tests/fuzz
run_target() {
  local target=$1 status=0 dict_opt=()
  [ -f "$work/$target.dict" ] && dict_opt=(-dict="$work/$target.dict")
  (cd "$work" && "$fuzzers/$target" -max_total_time="$seconds" -timeout=10 \
      -rss_limit_mb=2048 -print_final_stats=1 "${dict_opt[@]}" "$work/$target" > "$work/$target.log" 2>&1) || status=$?
  echo "$status" > "$work/$target.status"
}
running=0
for target in $targets; do
  echo "== fuzzing $target for ${seconds}s"
  run_target "$target" &
  running=$((running + 1))
  if [ "$running" -ge "$jobs" ]; then
    wait -n
    running=$((running - 1))
  fi
done
wait

failed=0
for target in $targets; do
  status=$(cat "$work/$target.status")
  echo "== $target"
  tail -n 12 "$work/$target.log"
  if [ "$status" -ne 0 ]; then
    echo "fuzzer $target failed (exit $status); its log:"
    tail -n 80 "$work/$target.log"
    failed=1
  fi
done
[ "$failed" -eq 0 ] || exit 1
echo "fuzz smoke run: every target ran clean"
