#!/usr/bin/env bash
# The main job: installs what is missing, builds everything, makes sample
# Torvo files from the committed sample image with the test encoder (a single
# image and a composite of tiles with an overview), a NITF file and a JP2 file
# with GDAL and a JPEG 2000 code-stream with opj_compress, and runs the example
# decoder on them: their info through the C interface, then decoded images
# (GeoTIFF and PNG) under build/samples.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
. scripts/configure.sh
qxi_configure build/release -DCMAKE_BUILD_TYPE=Release
cmake --build build/release -j"$(nproc)"

decode=./build/release/tools/qxi-decode
encode=./build/release/tests/torvo-encode
out=build/samples
mkdir -p "$out"
"$decode" --version

# tests/data/sample.ppm: 64 x 48 RGB, written by tests/data/make-sample.py.
"$encode" --generation 4 --levels 3 --subblock 16 --geo 500000,4200000,2,-2 \
  tests/data/sample.ppm "$out/single.trvo"
"$encode" --generation 4 --levels 2 --subblock 16 --mosaic 32x24 --overview --geo 500000,4200000,2,-2 \
  tests/data/sample.ppm "$out/composite.trvo"

for name in single composite; do
  echo "== $out/$name.trvo"
  "$decode" "$out/$name.trvo"
  "$decode" "$out/$name.trvo" -o "$out/$name.tif"
  "$decode" "$out/$name.trvo" -o "$out/$name-half.png" --mag 0.5 --stream
  "$decode" "$out/$name.trvo" -o "$out/$name-window.tif" --window 8,8,32,24
done

# A NITF file of the sample: blocked JPEG, RGB, with a UTM position.
GDAL_PAM_ENABLED=NO gdal_translate -q -of NITF -co IC=C3 -co IREP=RGB -co BLOCKSIZE=16 -a_srs EPSG:32611 \
  -a_ullr 500000 4200096 500128 4200000 tests/data/sample.ppm "$out/sample.ntf"
echo "== $out/sample.ntf"
"$decode" "$out/sample.ntf"
"$decode" "$out/sample.ntf" -o "$out/sample-ntf.tif"
"$decode" "$out/sample.ntf" -o "$out/sample-ntf-window.tif" --window 8,8,32,24

# JPEG 2000: a GDAL JP2 of the sample (GeoJP2 and GML boxes) and a raw
# code-stream from opj_compress.
GDAL_PAM_ENABLED=NO gdal_translate -q -of JP2OpenJPEG -a_srs EPSG:32633 \
  -a_ullr 500000 4200096 500128 4200000 tests/data/sample.ppm "$out/sample.jp2"
opj_compress -i tests/data/sample.ppm -o "$out/sample.j2k" -n 3 > /dev/null
for name in sample.jp2 sample.j2k; do
  echo "== $out/$name"
  "$decode" "$out/$name"
  "$decode" "$out/$name" -o "$out/$name.tif"
  "$decode" "$out/$name" -o "$out/$name-window.png" --window 8,8,32,24 --stream
done
