#!/usr/bin/env bash
# The main job: installs what is missing, builds the library and the example
# decoder, and runs the decoder through the C interface.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/release -j"$(nproc)" --target qxi-decode
./build/release/tools/qxi-decode
