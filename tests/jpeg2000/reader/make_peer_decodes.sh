#!/usr/bin/env bash
# Writes the peer decodes that the C-interface decode tests compare against
# into OUT_DIR (default ./j2k_peer_decodes): every code-stream and JP2 file of
# the conformance input and of the field files beside it, decoded by
# opj_decompress at reductions 0, 1, ... until it fails (then by
# grk_decompress -H 1 while that succeeds). A JP2 file's code-stream is cut
# out first, so the peers deliver the components as coded (no palette, colour
# or ICC conversion). Irreversible code-streams are decoded by both peers, to
# tell whether they agree. Files whose components differ in size are not
# decoded.
#
# peers.txt lists "file r source width height bands bytes signed peer_diff"
# per decode: source opj or grk; bytes 1 or 2 per sample; peer_diff the
# largest difference between the peers' samples (-1 when only one decoded or
# their sizes differ). Each decode sits in FILE.rR.raw, planar, little-endian.
# Files with nothing decoded are listed as "file - none" or "file - irregular".
# Safe to run concurrently: the directory is built aside and renamed into
# place.
set -euo pipefail
conf=${QXI_CONFORMANCE_DIR:-$(dirname "$0")/../../../../shared/testdata/j2k-conformance/input}
field=$conf/../../j2k-regressions
support=$(cd "$(dirname "$0")/../../support/jpeg2000" && pwd)
# shellcheck source=../../support/jpeg2000/fixture_helpers.sh
. "$support/fixture_helpers.sh"
fixture_begin "${1:-j2k_peer_decodes}"

# The code-stream of each file: raw streams as they are, a JP2 file's first
# contiguous code-stream box.
/usr/bin/python3 - "$tmp" "$support" "$conf" "$field" <<'PY'
import glob, os, sys
tmp = sys.argv[1]
sys.path.insert(0, sys.argv[2])
from jp2_codestream import codestream
for d in sys.argv[3:]:
    for path in sorted(glob.glob(d + "/*.j2[kc]") + glob.glob(d + "/*.jp2")):
        data = open(path, "rb").read()
        cs = codestream(data) if path.endswith(".jp2") else data
        open("%s/%s.cs" % (tmp, os.path.basename(path)), "wb").write(cs)
PY

# One job per file: its reductions one after the other, files side by side.
decode_file() {
  local tmp=$1 name=$2 cs=$1/$2.cs
  local dump
  dump=$(opj_dump -i "$cs" 2>/dev/null || true)
  if [ "$(grep -E '^\s*dx=' <<<"$dump" | tr -d ' \t' | sort -u | wc -l)" -gt 1 ]; then
    echo irregular > "$tmp/$name.state"
    return 0
  fi
  local both=
  grep -q 'qmfbid=0' <<<"$dump" && both=1
  local r=0 got
  while [ $r -le 8 ]; do
    got=
    for peer in opj grk; do
      [ -n "$got" ] && [ -z "$both" ] && break
      local dir=$tmp/$name.r$r.$peer threads=
      [ $peer = grk ] && threads="-H 1"
      mkdir -p "$dir"
      # shellcheck disable=SC2086
      if ${peer}_decompress -i "$cs" -r $r -o "$dir/out.pgx" $threads >/dev/null 2>&1 &&
         ls "$dir"/out*.pgx >/dev/null 2>&1; then
        got=${got:-$peer}
      else
        rm -rf "$dir"
      fi
    done
    [ -n "$got" ] || break
    r=$((r + 1))
  done
  echo $r > "$tmp/$name.state"
}
export -f decode_file
find "$tmp" -name '*.cs' -printf '%f\n' | sed 's/\.cs$//' | sort |
  xargs -P "$(nproc)" -I{} bash -c 'decode_file "$1" "$2"' _ "$tmp" {}

# Compact planar samples and the list.
/usr/bin/python3 - "$tmp" <<'PY'
import glob, os, sys
import numpy as np
tmp = sys.argv[1]

def pgx(path):
    raw = open(path, "rb").read()
    end = raw.index(b"\n")
    head = raw[:end].decode().replace("+", " + ").replace("-", " - ").split()
    order, sign, depth, w, h = head[1], head[2], int(head[3]), int(head[4]), int(head[5])
    size = 1 if depth <= 8 else 2 if depth <= 16 else 4
    kind = ("i" if sign == "-" else "u") + str(size)
    dt = np.dtype((">" if order == "ML" else "<") + kind)
    return np.frombuffer(raw[end + 1:end + 1 + w * h * size], dt).reshape(h, w).astype(np.int32), depth, sign == "-"

def planes(d):
    files = glob.glob(d + "/out*.pgx")
    key = lambda p: int(p.rsplit("_", 1)[1][:-4]) if "_" in os.path.basename(p) else 0
    return [pgx(p) for p in sorted(files, key=key)]

lines = []
for state in sorted(glob.glob(tmp + "/*.state")):
    name = os.path.basename(state)[:-6]
    s = open(state).read().strip()
    if s == "irregular" or s == "0":
        lines.append("%s - %s" % (name, "irregular" if s == "irregular" else "none"))
        continue
    for r in range(int(s)):
        got = {p: planes("%s/%s.r%d.%s" % (tmp, name, r, p)) for p in ("opj", "grk")
               if os.path.isdir("%s/%s.r%d.%s" % (tmp, name, r, p))}
        source = "opj" if "opj" in got else "grk"
        ps = got[source]
        a = np.stack([p[0] for p in ps])
        depth, signed = max(p[1] for p in ps), ps[0][2]
        size = 1 if depth <= 8 else 2
        diff = -1
        if len(got) == 2:
            b = np.stack([p[0] for p in got["grk"]]) if all(
                p[0].shape == ps[0][0].shape for p in got["grk"]) and len(got["grk"]) == len(ps) else None
            if b is not None:
                diff = int(np.abs(a - b).max())
        dt = ("<i%d" if signed else "<u%d") % size
        a.astype(dt).tofile("%s/%s.r%d.raw" % (tmp, name, r))
        lines.append("%s %d %s %d %d %d %d %d %d" % (name, r, source, a.shape[2], a.shape[1], a.shape[0],
                                                      size, int(signed), diff))
open(tmp + "/peers.txt", "w").write("\n".join(lines) + "\n")
PY
find "$tmp" -mindepth 1 -maxdepth 1 ! -name '*.raw' ! -name peers.txt -exec rm -rf {} +
fixture_end
