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

CC=clang CXX=clang++ cmake -S . -B "$fuzz_dir" -DQXI_BUILD_FUZZERS=ON -DCMAKE_BUILD_TYPE=Release \
  "-DCMAKE_CXX_FLAGS_RELEASE=-O1" "-DCMAKE_C_FLAGS_RELEASE=-O1" >/dev/null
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
  python3 - "$work/ramp.raw" <<'PY'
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

for target in $targets; do
  corpus=$work/$target
  mkdir -p "$corpus"
  case $target in
    torvo_container_fuzz) seed_torvo_container "$corpus" ;;
    torvo_open_fuzz) seed_torvo_open "$corpus" ;;
    jpeg12_fuzz) seed_jpeg12 "$corpus" ;;
    tg2_fuzz) seed_tg2 "$corpus" ;;
  esac
  echo "== fuzzing $target for ${seconds}s"
  status=0
  (cd "$work" && "$OLDPWD/$fuzz_dir/tests/fuzz/$target" -max_total_time="$seconds" -timeout=10 \
      -rss_limit_mb=2048 -print_final_stats=1 "$corpus" > "$work/$target.log" 2>&1) || status=$?
  tail -n 12 "$work/$target.log"
  if [ "$status" -ne 0 ]; then
    echo "fuzzer $target failed (exit $status); its log:"
    tail -n 80 "$work/$target.log"
    exit 1
  fi
done
echo "fuzz smoke run: every target ran clean"
