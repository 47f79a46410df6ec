#!/usr/bin/env bash
# Writes the peer outputs the code-stream input tests compare against into
# OUT_DIR (default ./j2k_input_fixtures): opj_dump listings of every
# conformance code-stream, TLM and PLT streams from opj_compress and
# grk_compress over a small python-made image, and opj_decompress region
# decodes summarised as component sizes. Safe to run concurrently: the
# directory is built aside and renamed into place.
set -euo pipefail
conf=${QXI_CONFORMANCE_DIR:-$(dirname "$0")/../../../../shared/testdata/j2k-conformance/input}
support=$(cd "$(dirname "$0")/../../support/jpeg2000" && pwd)
# shellcheck source=../../support/jpeg2000/fixture_helpers.sh
. "$support/fixture_helpers.sh"
fixture_begin "${1:-j2k_input_fixtures}"
mkdir -p "$tmp/dump"

/usr/bin/python3 - "$tmp/in.ppm" <<'PY'
import sys
w, h = 96, 80
data = bytearray()
for y in range(h):
    for x in range(w):
        data += bytes([(x * 3 + y) % 256, (y * 5 + x // 7) % 256, (x * y) % 256])
open(sys.argv[1], "wb").write(b"P6\n%d %d\n255\n" % (w, h) + data)
PY

if [ -d "$conf" ]; then
  for f in "$conf"/*.j2k "$conf"/*.j2c; do
    opj_dump -i "$f" > "$tmp/dump/$(basename "${f%.*}").txt" 2>/dev/null || true
  done
fi

opj_compress -i "$tmp/in.ppm" -o "$tmp/tlm.j2k" -TLM -t 32,32 -TP R >/dev/null
opj_compress -i "$tmp/in.ppm" -o "$tmp/plt_opj.j2k" -PLT -t 32,32 -p RPCL -c '[16,16]' -n 4 >/dev/null
grk_compress -i "$tmp/in.ppm" -o "$tmp/plt_grk.j2k" -L -t 32,32 -u R >/dev/null 2>&1

# Region decodes: file x0 y0 x1 y1 reduction; sizes of each component's PGX.
: > "$tmp/dims.txt"
while read -r name x0 y0 x1 y1 r; do
  f=$(ls "$conf/$name".j2* 2>/dev/null | head -n 1) || true
  [ -n "$f" ] || continue
  d="$tmp/pgx_${name}_$r"
  mkdir -p "$d"
  if ! opj_decompress -i "$f" -d "$x0,$y0,$x1,$y1" -r "$r" -o "$d/out.pgx" >/dev/null 2>&1; then
    rm -rf "$d"
    continue
  fi
  /usr/bin/python3 - "$d" "$name" "$x0" "$y0" "$x1" "$y1" "$r" >> "$tmp/dims.txt" <<'PY'
import glob, os, re, sys
d, rest = sys.argv[1], sys.argv[2:]
for p in sorted(glob.glob(os.path.join(d, "out*.pgx"))):
    m = re.search(r"out_?(\d*)\.pgx$", p)
    comp = int(m.group(1)) if m.group(1) else 0
    head = open(p, "rb").read(64).split(b"\n")[0].split()
    print(" ".join(rest), comp, int(head[-2]), int(head[-1]))
PY
  rm -rf "$d"
done <<'CASES'
b1_mono 3100 50 3390 210 0
b1_mono 3100 50 3390 210 1
b2_mono 3 170 1500 690 0
b2_mono 3 170 1500 690 2
p1_01 10 130 120 220 0
p1_01 6 128 127 227 1
p1_04 20 20 1000 900 0
p1_04 33 7 1011 1023 3
p1_07 4 0 12 12 0
p1_07 5 1 11 9 1
CASES
fixture_end
