#!/usr/bin/env bash
# Installs the built tree into a scratch prefix and builds two small C
# consumers against it: one through find_package(qxi), one through pkg-config.
# First it checks that the library's dynamic symbols are exactly the functions
# the installed header declares: nothing of the C++ inside may leak out.
set -euo pipefail
build_dir=$1
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

cmake --install "$build_dir" --prefix "$scratch/prefix" >/dev/null
libdir=$(dirname "$(find "$scratch/prefix" -name 'libqxi.so' | head -n 1)")
header=$(find "$scratch/prefix" -path '*/qxi/qxic.h' | head -n 1)

# Every function the header marks for export, and every defined dynamic symbol.
grep -oE '^QXI_API[^(]*\b[A-Za-z_][A-Za-z0-9_]*[[:space:]]*\(' "$header" |
    sed -E 's/[[:space:]]*\($//; s/.*[^A-Za-z0-9_]//' | sort -u > "$scratch/declared"
nm -D --defined-only "$libdir/libqxi.so" | awk '{print $NF}' | sed 's/@.*//' | sort -u > "$scratch/exported"
echo "dynamic symbols of libqxi.so:"
sed 's/^/  /' "$scratch/exported"
stray=$(comm -23 "$scratch/exported" "$scratch/declared")
if [ -n "$stray" ]; then
    echo "libqxi.so exports symbols that are not part of the C interface:" >&2
    echo "$stray" | sed 's/^/  /' >&2
    exit 1
fi
missing=$(comm -13 "$scratch/exported" "$scratch/declared")
if [ -n "$missing" ]; then
    echo "functions of qxic.h that libqxi.so does not export:" >&2
    echo "$missing" | sed 's/^/  /' >&2
    exit 1
fi

mkdir -p "$scratch/consumer"
cat > "$scratch/consumer/main.c" <<'C'
#include <stdio.h>
#include <string.h>
#include "qxi/qxic.h"
int main(void) {
    return strcmp(getRawStatusString(50015), "scene magnification out of range") == 0 ? 0 : 1;
}
C
cat > "$scratch/consumer/CMakeLists.txt" <<'CM'
cmake_minimum_required(VERSION 3.25)
project(consumer C)
find_package(qxi REQUIRED)
add_executable(consumer main.c)
target_link_libraries(consumer PRIVATE qxi::qxi)
CM
cmake -S "$scratch/consumer" -B "$scratch/consumer/build" -DCMAKE_PREFIX_PATH="$scratch/prefix" >/dev/null
cmake --build "$scratch/consumer/build" >/dev/null
LD_LIBRARY_PATH="$libdir" "$scratch/consumer/build/consumer"

export PKG_CONFIG_PATH="$libdir/pkgconfig"
cc -std=c99 "$scratch/consumer/main.c" $(pkg-config --cflags --libs qxi) -o "$scratch/consumer/pc"
LD_LIBRARY_PATH="$libdir" "$scratch/consumer/pc"
echo "installed package usable through find_package and pkg-config"
