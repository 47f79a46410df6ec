#!/usr/bin/env bash
# Writes the peer-made streams the stripe tests decode into OUT_DIR (default
# ./j2k_stripe_fixtures): small python-made pictures (8-bit RGB, 12-bit grey,
# 16-bit RGB, 16-bit grey with hard edges, signed 12-bit grey, planar raw with
# sub-sampled components), each also as one PGX per component, coded by
# opj_compress and grk_compress with the option families listed below.
# streams.txt lists "name source exact|close|lossy" (close: within one of the
# source); for lossy streams opj_decompress and grk_decompress decodes sit in
# opj_NAME_C.pgx and grk_NAME_C.pgx; reduced.txt lists "name reduction peers"
# for the peers' reduced decodes opj_rR_NAME_C.pgx and grk_rR_NAME_C.pgx. Safe
# to run concurrently: the directory is built aside and renamed into place.
set -euo pipefail
support=$(cd "$(dirname "$0")/../../support/jpeg2000" && pwd)
# shellcheck source=../../support/jpeg2000/fixture_helpers.sh
. "$support/fixture_helpers.sh"
fixture_begin "${1:-j2k_stripe_fixtures}"

/usr/bin/python3 - "$tmp" <<'PY'
import random, struct, sys
d = sys.argv[1]
rnd = random.Random(7)

def pgx(name, comp, w, h, depth, signed, samples):
    head = b"PG ML %s %d %d %d\n" % (b"-" if signed else b"+", depth, w, h)
    fmt = ">b" if depth <= 8 and signed else ">B" if depth <= 8 else ">h" if signed else ">H"
    body = b"".join(struct.pack(fmt, v) for v in samples)
    open("%s/src_%s_%d.pgx" % (d, name, comp), "wb").write(head + body)

def planes(w, h, n, maxval, seed):
    r = random.Random(seed)
    out = []
    for c in range(n):
        p = []
        for y in range(h):
            for x in range(w):
                v = (x * (3 + c) * maxval // 97 + y * (5 - c) * maxval // 131 + (x * y * (c + 1)) % 17 * maxval // 61
                     + r.randint(0, maxval // 12)) % (maxval + 1)
                p.append(v)
        out.append(p)
    return out

def pnm(name, w, h, maxval, ps):
    magic = b"P6" if len(ps) == 3 else b"P5"
    fmt = ">B" if maxval < 256 else ">H"
    body = bytearray()
    for i in range(w * h):
        for p in ps:
            body += struct.pack(fmt, p[i])
    ext = "ppm" if len(ps) == 3 else "pgm"
    open("%s/%s.%s" % (d, name, ext), "wb").write(b"%s\n%d %d\n%d\n" % (magic, w, h, maxval) + body)
    for c, p in enumerate(ps):
        pgx(name, c, w, h, maxval.bit_length(), False, p)

pnm("rgb8", 63, 61, 255, planes(63, 61, 3, 255, 1))
pnm("grey12", 53, 41, 4095, planes(53, 41, 1, 4095, 2))
pnm("rgb16", 37, 29, 65535, planes(37, 29, 3, 65535, 3))

# 16-bit grey with hard edges to full white: large high-pass coefficients,
# where an inexact wavelet factor shows at 16 bits.
def edges(w, h, seed):
    r = random.Random(seed)
    return [65535 if (x // 5 + y // 7 + (x * y) % 3) % 3 == 0 else (x * 1021 + y * 517 + r.randint(0, 4000)) % 65536
            for y in range(h) for x in range(w)]
pnm("edges16", 47, 41, 65535, [edges(47, 41, 5)])

# Signed 12-bit grey, the encoder's input itself.
w, h = 45, 39
s = [v - 2048 for v in planes(w, h, 1, 4095, 4)[0]]
pgx("signed12", 0, w, h, 12, True, s)
import shutil
shutil.copy("%s/src_signed12_0.pgx" % d, "%s/signed12.pgx" % d)

# Planar raw pictures, components at their own sub-sampled sizes.
def raw(name, w, h, subs):
    body = bytearray()
    for c, (dx, dy) in enumerate(subs):
        cw, ch = -(-w // dx), -(-h // dy)
        p = planes(cw, ch, 1, 255, 10 + c)[0]
        body += bytes(p)
        pgx(name, c, cw, ch, 8, False, p)
    open("%s/%s.raw" % (d, name), "wb").write(body)

raw("sub3", 64, 48, [(1, 1), (2, 2), (2, 2)])
raw("sub4", 62, 46, [(1, 1), (2, 2), (1, 2), (2, 1)])
PY

: > "$tmp/streams.txt"
# encoder|name|source|exact or lossy|options
while IFS='|' read -r enc name src kind args; do
  [ -n "$name" ] || continue
  case $src in
    rgb8|rgb16) in="$tmp/$src.ppm" ;;
    grey12|edges16) in="$tmp/$src.pgm" ;;
    signed12) in="$tmp/$src.pgx" ;;
    sub3) in="$tmp/$src.raw"; args="-F 64,48,3,8,u@1x1:2x2:2x2 $args" ;;
    sub4) in="$tmp/$src.raw"; args="-F 62,46,4,8,u@1x1:2x2:1x2:2x1 $args" ;;
  esac
  threads=
  [ "$enc" = grk ] && threads="-H 1"
  # shellcheck disable=SC2086
  if ! "${enc}_compress" -i "$in" -o "$tmp/$name.j2k" $args $threads >/dev/null 2>&1; then
    echo "$enc refused $name: $args" >&2
    exit 1
  fi
  if [ "$kind" = lossy ]; then
    for peer in opj grk; do
      peer_pgx "$peer" "$tmp/$name.j2k" "$tmp/${peer}_${name}"
    done
  fi
  echo "$name $src $kind" >> "$tmp/streams.txt"
done <<'CASES'
opj|tiles_64_48|rgb8|exact|-t 64,48
opj|tiles_16_n3|rgb8|exact|-t 16,16 -n 3
opj|origin_tiles|rgb8|exact|-d 7,5 -t 64,64
opj|precincts|rgb8|exact|-c [64,64],[32,32]
opj|blocks_32_16|rgb8|exact|-b 32,16
opj|blocks_1024_4|rgb8|exact|-b 1024,4
opj|blocks_8_512|rgb8|exact|-b 8,512
opj|mode_1|rgb8|exact|-M 1
opj|mode_6|rgb8|exact|-M 6
opj|mode_24|rgb8|exact|-M 24
opj|mode_32|rgb8|exact|-M 32
opj|mode_63|rgb8|exact|-M 63 -r 40,20,10,1
opj|order_lrcp|rgb8|exact|-p LRCP -c [32,32],[16,16] -r 40,20,10,1
opj|order_rlcp|rgb8|exact|-p RLCP -c [32,32],[16,16] -r 40,20,10,1
opj|order_rpcl|rgb8|exact|-p RPCL -c [32,32],[16,16] -r 40,20,10,1 -t 32,32
opj|order_pcrl|rgb8|exact|-p PCRL -c [32,32],[16,16] -r 40,20,10,1
opj|order_cprl|rgb8|exact|-p CPRL -c [32,32],[16,16] -r 40,20,10,1 -t 48,32
opj|poc|rgb8|exact|-n 6 -POC T1=0,0,1,3,3,CPRL/T1=3,0,1,6,3,LRCP
opj|markers|rgb8|exact|-SOP -EPH -PLT -TLM -TP R -t 32,32
opj|no_mct|rgb8|exact|-mct 0
opj|sub_s22|rgb8|exact|-s 2,2
opj|grey12|grey12|exact|-n 4
opj|rgb16|rgb16|exact|-n 3
opj|sub3|sub3|exact|-n 4
opj|sub4|sub4|exact|-n 3 -t 32,32
grk|grk_poc|rgb8|exact|-n 6 -P T0=0,0,1,3,3,CPRL/T0=3,0,1,6,3,LRCP
grk|grk_markers|rgb8|exact|-S -E -L -u R -t 32,32
grk|grk_no_mct|rgb8|exact|-Y 0
grk|grk_grey12|grey12|exact|-n 5
grk|grk_signed12|signed12|exact|-n 4
opj|lossy_97|rgb8|lossy|-I -r 20
opj|lossy_97_q|rgb8|lossy|-I -q 30,40
opj|lossy_53_q|rgb8|lossy|-q 30,40
opj|lossy_97_tiles|rgb8|lossy|-I -r 20 -t 16,16 -n 3
opj|lossy_97_origin|rgb8|lossy|-I -r 20 -d 7,5 -t 64,64
opj|lossy_97_rpcl|rgb8|lossy|-I -r 20 -p RPCL -c [32,32],[16,16] -M 63
opj|lossy_97_no_mct|rgb8|lossy|-I -r 20 -mct 0
opj|lossy_97_grey12|grey12|lossy|-I -r 20
opj|lossy_97_rgb16|rgb16|lossy|-I -r 20 -n 3
opj|full_rate_97_edges16|edges16|close|-I
opj|lossy_97_sub4|sub4|lossy|-I -r 20 -n 3
grk|grk_lossy_97|rgb8|lossy|-I -r 20
grk|grk_lossy_97_q|rgb8|lossy|-I -q 30,40 -E -L -u R -t 32,32
grk|grk_lossy_signed12|signed12|lossy|-I -r 20
CASES
# Reduced decodes by the peers named: reduced.txt lists "name reduction
# peers". grk_decompress sizes reduced components of a shifted image origin
# as if the origin were 0, so only opj_decompress is asked for those; a
# three-component sub-sampled picture is turned into RGB by both, so it is
# left out.
: > "$tmp/reduced.txt"
while read -r name r peers; do
  [ -n "$name" ] || continue
  for peer in ${peers//,/ }; do
    peer_pgx "$peer" "$tmp/$name.j2k" "$tmp/${peer}_r${r}_${name}" -r "$r"
  done
  echo "$name $r $peers" >> "$tmp/reduced.txt"
done <<'REDUCED'
origin_tiles 1 opj
tiles_16_n3 2 opj,grk
order_cprl 1 opj,grk
sub4 1 opj,grk
grk_signed12 2 opj,grk
lossy_97_origin 1 opj
lossy_97_sub4 2 opj,grk
REDUCED
rm -rf "$tmp"/*.ppm "$tmp"/*.pgm "$tmp"/*.raw "$tmp/signed12.pgx"
fixture_end
