#!/usr/bin/env bash
# Writes the peer decodes the reader's geometry tests compare with into
# OUT_DIR (default ./j2k_reader_geometry_fixtures): for each conformance
# code-stream named below, opj_decompress's decode at every reduction it
# accepts, one PGX per component, NAME_rR_C.pgx; and p1_01_c8.ntf, a NITF
# file whose one C8 image segment holds p1_01.j2k. QXI_CONFORMANCE_DIR names
# the directory of the conformance code-streams. Safe to run concurrently:
# the directory is built aside and renamed into place.
set -euo pipefail
support=$(cd "$(dirname "$0")/../../support/jpeg2000" && pwd)
# shellcheck source=../../support/jpeg2000/fixture_helpers.sh
. "$support/fixture_helpers.sh"
fixture_begin "${1:-j2k_reader_geometry_fixtures}"
in=${QXI_CONFORMANCE_DIR:?QXI_CONFORMANCE_DIR names the conformance code-streams}
here=$(cd "$(dirname "$0")" && pwd)

# Sub-sampled images, with and without a shifted canvas and tile origin.
for file in b2_mono.j2c e2_colr.j2c p1_01.j2k a4_colr.j2c p0_02.j2k; do
  name=${file%.*}
  for r in 0 1 2 3 4 5; do
    peer_pgx opj "$in/$file" "$tmp/${name}_r${r}" -r "$r" || break
  done
done

/usr/bin/python3 - "$tmp" "$in/p1_01.j2k" "$here/../../support/nitf" <<'PY'
import sys
sys.path.insert(0, sys.argv[3])
import nitf_fixtures as nf
data = open(sys.argv[2], "rb").read()
sub = nf.image_subheader(ic="C8", rows=99, cols=61)
open(sys.argv[1] + "/p1_01_c8.ntf", "wb").write(nf.nitf_file("02.10", [("IM", sub, data.decode("latin-1"))]))
PY

fixture_end
