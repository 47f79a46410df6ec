#!/usr/bin/env bash
# ThreadSanitizer run of the generation-3/4 decode pipeline tests (the only
# code that runs on worker threads), of the JPEG 2000 codec's per-thread
# message handlers, of two code-streams' packets read at once and of JPEG
# 2000 images opened and decoded on several threads. oneTBB itself is not
# instrumented: tests/tsan.supp names the few TBB hand-offs the detector
# cannot see.
# Usage: scripts/tsan-decode.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build/tsan}
. scripts/configure.sh
qxi_configure "$dir" -DCMAKE_BUILD_TYPE=Release -DQXI_BUILD_BENCH=OFF \
  "-DCMAKE_CXX_FLAGS=-fsanitize=thread -g" "-DCMAKE_C_FLAGS=-fsanitize=thread -g" \
  "-DCMAKE_CXX_FLAGS_RELEASE=-O1" "-DCMAKE_C_FLAGS_RELEASE=-O1" \
  "-DCMAKE_EXE_LINKER_FLAGS=-fsanitize=thread" "-DCMAKE_SHARED_LINKER_FLAGS=-fsanitize=thread"
cmake --build "$dir" -j"${JOBS:-$(nproc)}" --target torvo_tg34_decode_test torvo_wavelet_test \
  jpeg2000_codec_codestream_vnu_messages_test jpeg2000_codec_packets_vnu_acquire_block_test jpeg2000_reader_threads_test
export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$PWD/tests/tsan.supp"
"$dir/tests/torvo_tg34_decode_test"
"$dir/tests/torvo_wavelet_test"
"$dir/tests/jpeg2000_codec_codestream_vnu_messages_test" --gtest_filter='VnuMessagesThreads.*'
"$dir/tests/jpeg2000_codec_packets_vnu_acquire_block_test" --gtest_filter='AcquireBlockThreads.*'
# Run where CTest runs it: it makes its fixtures in the working directory.
(cd "$dir/tests" && ./jpeg2000_reader_threads_test)
