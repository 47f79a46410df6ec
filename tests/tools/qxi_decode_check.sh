#!/usr/bin/env bash
# Runs qxi-decode on sample Torvo files (and GDAL NITF and JP2 files and an
# opj_compress code-stream) made from the
# committed sample image:
# prints their info, decodes them to GeoTIFF (by path and through a callback
# stream, whole and as a window at a lower magnification) and checks with
# `gdalinfo -json` that size, bands and geotransform are what the C interface
# reported in the info.
# Usage: qxi_decode_check.sh QXI_DECODE TORVO_ENCODE SAMPLE.ppm
set -euo pipefail
decode=$1 encode=$2 sample=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

"$encode" --generation 4 --levels 3 --subblock 16 --geo 500000,4200000,2,-2 "$sample" "$work/single.trvo"
"$encode" --generation 3 --levels 2 --geo 10.5,20.25,0.25,-0.5 "$sample" "$work/gen3.trvo"
files="single gen3"
# A composite of tiles with an overview, where the encoder makes composites.
if "$encode" --generation 4 --levels 2 --subblock 16 --mosaic 32x24 --overview --geo 1000,2000,1,-1 \
     "$sample" "$work/composite.trvo" 2> "$work/encode.txt"; then
  files="$files composite"
elif grep -q -- "--mosaic" "$work/encode.txt"; then
  echo "note: torvo-encode makes no composites yet; checking single images only"
else
  cat "$work/encode.txt"; exit 1
fi

# check FILE OUT [qxi-decode options]: decode, then compare gdalinfo with the info.
check() {
  local file=$1 out=$2
  shift 2
  "$decode" "$file" > "$work/info.txt"
  "$decode" "$file" -o "$out" "$@" > /dev/null
  gdalinfo -json "$out" > "$work/gdal.json"
  /usr/bin/python3 - "$work/info.txt" "$work/gdal.json" "$@" <<'PY'
import json, math, re, sys
info = open(sys.argv[1]).read()
gdal = json.load(open(sys.argv[2]))
args = sys.argv[3:]
mag = float(args[args.index("--mag") + 1]) if "--mag" in args else 1.0
w, h = map(int, re.search(r"size: (\d+) x (\d+)", info).groups())
bands = int(re.search(r"bands: (\d+)", info).group(1))
nums = r"(-?[\d.e+-]+)"
m = re.search(r"origin %s, %s; resolution %s, %s; rotation %s, %s" % ((nums,) * 6), info)
x0, y0, a, e, b, d = map(float, m.groups())
dims = dict((float(k), (int(cw), int(ch))) for k, cw, ch in re.findall(r"at ([\d.e+-]+): (\d+) x (\d+)", info))
if "--window" in args:
    wx, wy, ww, wh = map(float, args[args.index("--window") + 1].split(","))
else:
    wx, wy, (ww, wh) = 0.0, 0.0, dims[mag]
cols = math.floor(wx + ww + 0.5) - math.floor(wx + 0.5)
rows = math.floor(wy + wh + 0.5) - math.floor(wy + 0.5)
c0, r0 = math.floor(wx + 0.5), math.floor(wy + 0.5)
want = [x0 - 0.5 * (a + b) + (c0 * a + r0 * b) / mag, a / mag, b / mag,
        y0 - 0.5 * (d + e) + (c0 * d + r0 * e) / mag, d / mag, e / mag]
got = gdal["geoTransform"]
problems = []
if gdal["size"] != [cols, rows]:
    problems.append("size %s, want %s" % (gdal["size"], [cols, rows]))
if len(gdal["bands"]) != bands:
    problems.append("%d bands, want %d" % (len(gdal["bands"]), bands))
if any(abs(g - t) > 1e-9 * max(1.0, abs(t)) for g, t in zip(got, want)):
    problems.append("geotransform %s, want %s" % (got, want))
if problems:
    sys.exit("%s: %s" % (sys.argv[2], "; ".join(problems)))
print("ok: %d x %d, %d bands, geotransform %s" % (cols, rows, bands, got))
PY
}

# check_mags FILE: the range on one line; sizes from the smallest magnification
# up to 1, or with --all-mags up to the largest, each the double of the last.
check_mags() {
  "$decode" "$1" > "$work/short.txt"
  "$decode" "$1" --all-mags > "$work/all.txt"
  /usr/bin/python3 - "$work/short.txt" "$work/all.txt" <<'PY'
import re, sys
def listed(path):
    text = open(path).read()
    lo, hi = map(float, re.search(r"^magnification: ([\d.e+-]+) to ([\d.e+-]+)$", text, re.M).groups())
    return lo, hi, [float(m) for m in re.findall(r"at ([\d.e+-]+): ", text)]
lo, hi, short = listed(sys.argv[1])
_, _, full = listed(sys.argv[2])
problems = []
if short != [lo * 2 ** k for k in range(len(short))] or not short or short[-1] != min(1.0, hi):
    problems.append("sizes listed at %s for range %g to %g" % (short, lo, hi))
if full != [lo * 2 ** k for k in range(len(full))] or full[-1] != hi:
    problems.append("--all-mags lists %s for range %g to %g" % (full, lo, hi))
if problems:
    sys.exit("; ".join(problems))
print("ok: sizes at %d magnifications up to 1, %d with --all-mags" % (len(short), len(full)))
PY
}

for f in $files; do
  echo "== $f"
  "$decode" "$work/$f.trvo"
  check_mags "$work/$f.trvo"
  check "$work/$f.trvo" "$work/$f.tif"
  check "$work/$f.trvo" "$work/$f-stream.tif" --stream
  check "$work/$f.trvo" "$work/$f-part.tif" --mag 0.5 --window 3,2,20,13
  # The PNG holds the same samples as the GeoTIFF.
  "$decode" "$work/$f.trvo" -o "$work/$f.png" > /dev/null
  diff <(gdalinfo -checksum "$work/$f.tif" | grep Checksum) <(gdalinfo -checksum "$work/$f.png" | grep Checksum)
done
# Lossless tiles of the sample hold the same samples as the single image.
if [[ $files == *composite* ]]; then
  diff <(gdalinfo -checksum "$work/single.tif" | grep Checksum) \
       <(gdalinfo -checksum "$work/composite.tif" | grep Checksum)
fi
# A NITF file: GDAL's blocked JPEG of the sample, with a UTM position.
GDAL_PAM_ENABLED=NO gdal_translate -q -of NITF -co IC=C3 -co IREP=RGB -co BLOCKSIZE=16 -a_srs EPSG:32611 \
  -a_ullr 500000 4200096 500128 4200000 "$sample" "$work/sample.ntf"
echo "== sample.ntf"
"$decode" "$work/sample.ntf" | tee "$work/nitf.txt"
grep -q "^kind: NITF file, FHDR NITF, FVER 02.10$" "$work/nitf.txt" || { echo "NITF kind line missing"; exit 1; }
check "$work/sample.ntf" "$work/nitf.tif"
check "$work/sample.ntf" "$work/nitf-part.tif" --window 5,3,30,20
# Its samples are those GDAL decodes from the same file.
diff <(gdalinfo -checksum "$work/sample.ntf" | grep Checksum) <(gdalinfo -checksum "$work/nitf.tif" | grep Checksum)
if "$decode" "$work/sample.ntf" --stream 2> "$work/err.txt"; then
  echo "qxi-decode opened a NITF file through a stream"; exit 1
fi
[ "$(wc -l < "$work/err.txt")" -eq 1 ] && grep -q "NITF" "$work/err.txt" || { cat "$work/err.txt"; exit 1; }

# JPEG 2000: a GDAL JP2 of the sample with GeoJP2 and GML boxes, and a raw
# code-stream from opj_compress. The info must match what GDAL reads from the
# same files (size, bands and, for the JP2, the geotransform).
GDAL_PAM_ENABLED=NO gdal_translate -q -of JP2OpenJPEG -a_srs EPSG:32633 \
  -a_ullr 500000 4200096 500128 4200000 "$sample" "$work/sample.jp2"
opj_compress -i "$sample" -o "$work/sample.j2k" -n 3 > /dev/null
check_jp2_info() {
  local file=$1 kind=$2
  shift 2
  "$decode" "$file" "$@" | tee "$work/j2k.txt"
  grep -q "^kind: $kind$" "$work/j2k.txt" || { echo "kind line missing for $file"; exit 1; }
  gdalinfo -json "$file" > "$work/gdal.json"
  /usr/bin/python3 - "$work/j2k.txt" "$work/gdal.json" <<'PY'
import json, re, sys
info = open(sys.argv[1]).read()
gdal = json.load(open(sys.argv[2]))
w, h = map(int, re.search(r"size: (\d+) x (\d+)", info).groups())
bands = int(re.search(r"bands: (\d+)", info).group(1))
problems = []
if gdal["size"] != [w, h] or len(gdal["bands"]) != bands:
    problems.append("size %s and %d bands, GDAL %s and %d" % ([w, h], bands, gdal["size"], len(gdal["bands"])))
if "geoTransform" in gdal and "coordinateSystem" in gdal:
    nums = r"(-?[\d.e+-]+)"
    x0, y0, a, e, b, d = map(float, re.search(r"origin %s, %s; resolution %s, %s; rotation %s, %s" % ((nums,) * 6), info).groups())
    want = [x0 - 0.5 * (a + b), a, b, y0 - 0.5 * (d + e), d, e]
    if any(abs(g - t) > 1e-9 * max(1.0, abs(t)) for g, t in zip(gdal["geoTransform"], want)):
        problems.append("geotransform %s, GDAL %s" % (want, gdal["geoTransform"]))
if problems:
    sys.exit("%s: %s" % (sys.argv[1], "; ".join(problems)))
print("ok: %d x %d, %d bands" % (w, h, bands))
PY
}
for f in sample.jp2 sample.j2k; do
  echo "== $f"
  kind="JP2 family file"
  [[ $f == *.j2k ]] && kind="JPEG 2000 code-stream"
  check_jp2_info "$work/$f" "$kind"
  check_jp2_info "$work/$f" "$kind" --stream
  check "$work/$f" "$work/$f.tif"
  check "$work/$f" "$work/$f-part.tif" --window 5,3,30,20 --stream
done
# The lossless code-stream decodes to the sample itself.
diff <(gdalinfo -checksum "$sample" | grep Checksum) <(gdalinfo -checksum "$work/sample.j2k.tif" | grep Checksum)

# A file that is not Torvo fails with the status text and a non-zero exit.
if "$decode" "$sample" 2> "$work/err.txt"; then
  echo "qxi-decode accepted a file that is not Torvo"; exit 1
fi
grep -q "invalid torvo file format" "$work/err.txt" || { cat "$work/err.txt"; exit 1; }
echo "qxi-decode checks passed"
