#!/usr/bin/env bash
# Build everything and run the whole test suite three times: a normal build, a size-optimised
# build (-Os, the level the footprint figures are taken at) and one under AddressSanitizer and
# UndefinedBehaviorSanitizer, then bounded runs of the fuzz targets (clang, libFuzzer). Exits
# non-zero when any test fails.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
jobs=$(nproc)

echo "== normal build =="
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j "$jobs"
ctest --test-dir build --output-on-failure -j "$jobs" --timeout 600

echo "== size-optimised build (-Os, as the footprint is measured) =="
cmake -S . -B build-os -DCMAKE_BUILD_TYPE=MinSizeRel
cmake --build build-os -j "$jobs"
ctest --test-dir build-os --output-on-failure -j "$jobs" --timeout 600

echo "== sanitizer build (ASan + UBSan) =="
cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DCOSTACK_SANITIZE=ON
cmake --build build-asan -j "$jobs"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1 \
UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
  ctest --test-dir build-asan --output-on-failure -j "$jobs" --timeout 900

echo "== fuzz (libFuzzer under ASan + UBSan, bounded runs) =="
scripts/fuzz.sh
