#!/usr/bin/env bash
# Writes the peer decodes the field-stream tests compare against into OUT_DIR
# (default ./j2k_field_fixtures). Streams, as NAME.j2k: the code-streams of
# the files from the field listed below (a JP2 file's code-stream box is cut
# out by python3), and tile_coc.j2k, spliced from two opj_compress streams of
# one picture (CPRL, SOP markers, no colour transform) with 1 and 3
# decomposition levels: the main header is the 3-level stream's; the first
# tile's tile-part header carries COC and QCC for components 0 and 2 with the
# 1-level stream's values, and its packets of those components come from that
# stream, those of component 1 and every other tile from the 3-level one.
# Decodes: opj_decompress and grk_decompress -H 1 at each listed reduction, as
# PEER_rR_NAME_C.pgx; decodes.txt lists "name reduction peer" for each decode
# that succeeded. Safe to run concurrently: the directory is built aside and
# renamed into place.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
field=${QXI_REGRESSION_DIR:-$here/../../../../shared/testdata/j2k-regressions}
support=$(cd "$(dirname "$0")/../../support/jpeg2000" && pwd)
# shellcheck source=../../support/jpeg2000/fixture_helpers.sh
. "$support/fixture_helpers.sh"
fixture_begin "${1:-j2k_field_fixtures}"
[ -d "$field" ]

# file|reductions
while IFS='|' read -r file reductions; do
  [ -n "$file" ] || continue
  name=${file%.*}
  case $file in
    *.jp2) jp2_codestream "$field/$file" "$tmp/$name.j2k" ;;
    *) cp "$field/$file" "$tmp/$name.j2k" ;;
  esac
  echo "$name|$reductions"
done > "$tmp/list.txt" <<'FILES'
j2k32.j2k|0 1 2
orb-blue10-lin-j2k.j2k|0 1
orb-blue10-win-j2k.j2k|0 1
text_GBR.jp2|0 1
issue206_image-000.jp2|0
FILES

/usr/bin/python3 - "$tmp" <<'PY'
import random, struct, subprocess, sys
d = sys.argv[1]
w, h = 64, 48
r = random.Random(3)
pix = bytearray()
for y in range(h):
    for x in range(w):
        pix += bytes([(x * 3 + y + r.randint(0, 20)) % 256, (y * 5 + x // 7) % 256, (x * y + r.randint(0, 9)) % 256])
open(d + "/pic.ppm", "wb").write(b"P6\n%d %d\n255\n" % (w, h) + pix)

def encode(resolutions):
    path = "%s/n%d.j2k" % (d, resolutions)
    subprocess.run(["opj_compress", "-i", d + "/pic.ppm", "-o", path, "-t", "32,32", "-n", str(resolutions),
                    "-p", "CPRL", "-SOP", "-mct", "0"], check=True, stdout=subprocess.DEVNULL)
    return open(path, "rb").read()

def split(s):
    # Main-header segments, and per tile the packets (each from its SOP).
    sot = s.find(b"\xff\x90")
    main, p = [], 2
    while p < sot:
        main.append(s[p:p + 2 + struct.unpack(">H", s[p + 2:p + 4])[0]])
        p += len(main[-1])
    tiles = {}
    while s[p:p + 2] == b"\xff\x90":
        tile, psot = struct.unpack(">HI", s[p + 4:p + 10])
        q = p + 12
        while s[q:q + 2] != b"\xff\x93":
            q += 2 + struct.unpack(">H", s[q + 2:q + 4])[0]
        body = s[q + 2:p + psot]
        at = [k for k in range(len(body) - 3) if body[k:k + 4] == b"\xff\x91\x00\x04"]
        tiles[tile] = [bytearray(body[a:b]) for a, b in zip(at, at[1:] + [len(body)])]
        p += psot
    return main, tiles

one_main, one = split(encode(2))
three_main, three = split(encode(4))
segment = lambda main, code: next(m for m in main if m[:2] == struct.pack(">H", code))
n1, n3 = len(one[0]) // 3, len(three[0]) // 3
first = one[0][:n1] + three[0][n3:2 * n3] + one[0][2 * n1:]
for i, packet in enumerate(first):
    struct.pack_into(">H", packet, 4, i)  # SOP numbers in sequence
header = b""
for c in (0, 2):
    coc = bytes([c, 0]) + segment(one_main, 0xFF52)[9:]
    qcc = bytes([c]) + segment(one_main, 0xFF5C)[4:]
    header += struct.pack(">HH", 0xFF53, len(coc) + 2) + coc + struct.pack(">HH", 0xFF5D, len(qcc) + 2) + qcc
out = bytearray(b"\xff\x4f" + b"".join(three_main))
for t in sorted(three):
    hdr = header if t == 0 else b""
    body = b"".join(first if t == 0 else three[t])
    out += struct.pack(">HHHIBB", 0xFF90, 10, t, 12 + len(hdr) + 2 + len(body), 0, 1) + hdr + b"\xff\x93" + body
open(d + "/tile_coc.j2k", "wb").write(out + b"\xff\xd9")
PY
echo "tile_coc|0 1" >> "$tmp/list.txt"

: > "$tmp/decodes.txt"
while IFS='|' read -r name reductions; do
  for r in $reductions; do
    for peer in opj grk; do
      peer_pgx "$peer" "$tmp/$name.j2k" "$tmp/${peer}_r${r}_${name}" -r "$r" || continue
      echo "$name $r $peer" >> "$tmp/decodes.txt"
    done
  done
done < "$tmp/list.txt"
rm -rf "$tmp/pic.ppm" "$tmp"/n?.j2k "$tmp/list.txt"
fixture_end
