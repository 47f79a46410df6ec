#!/usr/bin/env bash
# Installs the Debian 12 packages that building, the examples, the tests and
# the benchmarks need. Idempotent; run as root (or through sudo when present).
set -euo pipefail

packages=(
  build-essential cmake pkg-config ninja-build lld
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  libgdal-dev gdal-bin gdal-data libgeotiff-dev
  libjpeg62-turbo-dev libjpeg-turbo-progs
  libtbb-dev
  clang libclang-rt-14-dev python3
  # JPEG 2000 peers: test oracles and benchmark rivals only, never linked into libqxi
  libopenjp2-tools libopenjp2-7-dev grokj2k-tools libgrokj2k1-dev
  # GDAL's Python bindings write and judge the NITF and JP2 fixtures
  python3-gdal python3-numpy
  libgeographiclib-dev
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo_cmd=()
[ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -q
"${sudo_cmd[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
