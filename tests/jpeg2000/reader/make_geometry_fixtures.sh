#!/usr/bin/env bash
# Writes the peer decodes the reader's geometry tests compare with into
# OUT_DIR (default ./j2k_reader_geometry_fixtures): for each conformance
# code-stream named below, opj_decompress's decode at every reduction it
# accepts, one PGX per component, NAME_rR_C.pgx; and p1_01_c8.ntf, a NITF
# file whose one C8 image segment holds p1_01.j2k. QXI_CONFORMANCE_DIR names
# the directory of the conformance code-streams. Safe to run concurrently:
# the directory is built aside and renamed into place.
set -euo pipefail
out=${1:-j2k_reader_geometry_fixtures}
# The stamp names this script's contents, so an edited script remakes them.
stamp=$(sha1sum "$0" | cut -d' ' -f1)
[ "$(cat "$out/done" 2>/dev/null)" = "$stamp" ] && exit 0
in=${QXI_CONFORMANCE_DIR:?QXI_CONFORMANCE_DIR names the conformance code-streams}
here=$(cd "$(dirname "$0")" && pwd)
tmp=$(mktemp -d "${out%/}.XXXXXX")
trap 'rm -rf "$tmp"' EXIT

# Sub-sampled images, with and without a shifted canvas and tile origin.
for file in b2_mono.j2c e2_colr.j2c p1_01.j2k a4_colr.j2c p0_02.j2k; do
  name=${file%.*}
  for r in 0 1 2 3 4 5; do
    rm -rf "$tmp/d"
    mkdir "$tmp/d"
    opj_decompress -i "$in/$file" -o "$tmp/d/out.pgx" -r "$r" >/dev/null 2>&1 || break
    [ -f "$tmp/d/out.pgx" ] && mv "$tmp/d/out.pgx" "$tmp/d/out_0.pgx"
    for p in "$tmp/d"/out_*.pgx; do
      c=${p##*/out_}
      mv "$p" "$tmp/${name}_r${r}_$c"
    done
  done
done
rm -rf "$tmp/d"

/usr/bin/python3 - "$tmp" "$in/p1_01.j2k" "$here/../../support/nitf" <<'PY'
import sys
sys.path.insert(0, sys.argv[3])
import nitf_fixtures as nf
data = open(sys.argv[2], "rb").read()
sub = nf.image_subheader(ic="C8", rows=99, cols=61)
open(sys.argv[1] + "/p1_01_c8.ntf", "wb").write(nf.nitf_file("02.10", [("IM", sub, data.decode("latin-1"))]))
PY

echo "$stamp" > "$tmp/done"
rm -rf "$out"
mv "$tmp" "$out" || true
trap - EXIT
