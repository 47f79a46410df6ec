#!/usr/bin/env bash
# Writes the peer outputs the tile tests compare against into OUT_DIR
# (default ./j2k_tile_fixtures): opj_compress and grk_compress streams of a
# 257 x 193 RGB picture and a 96 x 64 4:2:0 raw picture (made by python3),
# and the component sizes of opj_decompress tile decodes (-t T -r R) of the
# conformance streams and of those streams. Safe to run concurrently: the
# directory is built aside and renamed into place.
set -euo pipefail
conf=${QXI_CONFORMANCE_DIR:-$(dirname "$0")/../../../../shared/testdata/j2k-conformance/input}
support=$(cd "$(dirname "$0")/../../support/jpeg2000" && pwd)
# shellcheck source=../../support/jpeg2000/fixture_helpers.sh
. "$support/fixture_helpers.sh"
fixture_begin "${1:-j2k_tile_fixtures}"

/usr/bin/python3 - "$tmp" <<'PY'
import sys
d = sys.argv[1]
w, h = 257, 193
data = bytearray()
for y in range(h):
    for x in range(w):
        data += bytes([(x * 3 + y) % 256, (y * 5 + x // 7) % 256, (x * y) % 256])
open(d + "/rgb.ppm", "wb").write(b"P6\n%d %d\n255\n" % (w, h) + data)
raw = bytearray()
for y in range(64):
    for x in range(96):
        raw.append((x * 2 + y) % 256)
for c in range(2):
    for y in range(32):
        for x in range(48):
            raw.append((x + y * 3 + c * 50) % 256)
open(d + "/yuv.raw", "wb").write(raw)
PY

# name|encoder arguments
while IFS='|' read -r name args; do
  [ -n "$name" ] || continue
  # shellcheck disable=SC2086
  opj_compress -i "$tmp/rgb.ppm" -o "$tmp/$name.j2k" $args >/dev/null 2>&1
done <<'CASES'
tp_r|-t 32,32 -TP R
tp_l|-t 32,32 -TP L -r 20,10,1
tlm|-TLM -t 32,32 -TP R
origin|-d 7,5 -T 3,2 -t 64,64
sub|-s 2,2
one_level|-n 1
prec|-b 4,4 -c [8,8],[4,4],[4,4] -n 3
rpcl|-p RPCL -c [32,32],[16,16] -n 5 -t 48,40
CASES
opj_compress -i "$tmp/yuv.raw" -o "$tmp/yuv420.j2k" -F 96,64,3,8,u@1x1:2x2:2x2 \
  -c '[16,16],[8,8]' -n 4 >/dev/null 2>&1
grk_compress -i "$tmp/rgb.ppm" -o "$tmp/grk_cprl.j2k" -t 32,32 -u C >/dev/null 2>&1

# Tile decodes, kept few (each peer run decodes the whole tile): the last
# tile of each conformance stream at reduction 1 (0 when refused), and the
# first and last tiles of the small streams above at reductions 0 and 2.
: > "$tmp/tile_dims.txt"
decode() {  # file name tile reduction
  local d="$tmp/pgx_$2_$3_$4"
  mkdir -p "$d"
  if opj_decompress -i "$1" -t "$3" -r "$4" -o "$d/out.pgx" >/dev/null 2>&1; then
    local p comp
    for p in "$d"/out*.pgx; do
      comp=${p##*/out}
      comp=${comp%.pgx}
      comp=${comp#_}
      echo "$2 $3 $4 ${comp:-0} $(head -n 1 "$p" | awk '{ print $(NF-1), $NF }')"
    done >> "$tmp/tile_dims.txt"
    rm -rf "$d"
    return 0
  fi
  rm -rf "$d"
  return 1
}
last_tile() {
  opj_dump -i "$1" 2>/dev/null | awk -F'[=, \t]+' '/tw=/ { for (i = 1; i < NF; i++) { if ($i == "tw") w = $(i+1); if ($i == "th") h = $(i+1) } print w * h - 1; exit }'
}
if [ -d "$conf" ]; then
  for f in "$conf"/*.j2k "$conf"/*.j2c; do
    [ -f "$f" ] || continue
    t=$(last_tile "$f" || true)
    [ -n "$t" ] || continue
    decode "$f" "$(basename "${f%.*}")" "$t" 1 || decode "$f" "$(basename "${f%.*}")" "$t" 0 || true
  done
fi
for f in "$tmp"/*.j2k; do
  t=$(last_tile "$f" || true)
  [ -n "$t" ] || continue
  for r in 0 2; do
    decode "$f" "$(basename "${f%.*}")" 0 "$r" || true
    [ "$t" = 0 ] || decode "$f" "$(basename "${f%.*}")" "$t" "$r" || true
  done
done
rm -f "$tmp/rgb.ppm" "$tmp/yuv.raw"
fixture_end
