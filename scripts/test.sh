#!/usr/bin/env bash
# Installs what is missing, then builds and runs every test suite twice: a
# Release build and an AddressSanitizer + UndefinedBehaviorSanitizer build;
# then the ThreadSanitizer run of the threaded decodes and a short libFuzzer
# run of every fuzz target. Any failing test or sanitizer report fails the run.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
. scripts/configure.sh

jobs=$(nproc)
build_suite() {
  local dir=$1; shift
  # One CTest entry per test program: a process start per case costs more
  # than the cases themselves, above all under the sanitizers.
  qxi_configure "$dir" -DCMAKE_BUILD_TYPE=Release -DQXI_TEST_PER_PROGRAM=ON "$@"
  cmake --build "$dir" -j"$jobs"
}
test_suite() {
  (cd "$1" && ctest --output-on-failure -j"$jobs")
}

# Fixtures made by peer tools and GDAL do not depend on how the library is
# built: every suite shares one folder of them, so each is made once.
export QXI_FIXTURE_DIR=$PWD/build/fixtures

echo "== Release build"
build_suite build/release -DQXI_SANITIZE=OFF
test_suite build/release

echo "== AddressSanitizer + UndefinedBehaviorSanitizer build"
export ASAN_OPTIONS=abort_on_error=0:halt_on_error=1:detect_leaks=1:strict_string_checks=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
export LSAN_OPTIONS=suppressions=$PWD/tests/lsan.supp
# -O1 keeps the sanitizer build quick to compile while still inlining enough
# to run the suites fast.
build_suite build/sanitize -DQXI_SANITIZE=ON -DQXI_BUILD_BENCH=OFF \
  "-DCMAKE_CXX_FLAGS_RELEASE=-O1" "-DCMAKE_C_FLAGS_RELEASE=-O1"

# The ThreadSanitizer and fuzz stages build trees of their own and then run
# mostly one program at a time: they run beside the sanitizer suite's tests,
# whose long last tests leave cores idle. Their output follows the suite's.
bash scripts/tsan-decode.sh build/tsan > build/tsan.log 2>&1 &
tsan_pid=$!
bash scripts/fuzz-smoke.sh build/release 12 > build/fuzz.log 2>&1 &
fuzz_pid=$!
sanitize_status=0
test_suite build/sanitize || sanitize_status=$?
tsan_status=0
wait "$tsan_pid" || tsan_status=$?
fuzz_status=0
wait "$fuzz_pid" || fuzz_status=$?

echo "== ThreadSanitizer run of the parallel decode"
cat build/tsan.log
echo "== libFuzzer smoke run"
cat build/fuzz.log
for stage in "sanitizer suite:$sanitize_status" "ThreadSanitizer run:$tsan_status" "fuzz smoke run:$fuzz_status"; do
  if [ "${stage##*:}" -ne 0 ]; then
    echo "FAILED: ${stage%:*} (exit ${stage##*:})"
    exit 1
  fi
done
