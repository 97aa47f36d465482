#!/usr/bin/env bash
# Fuzz the stack's frame handlers, cansim's message parsers and codevgen's EDS reader with
# libFuzzer (clang, AddressSanitizer + UndefinedBehaviorSanitizer), in the build directory
# build-fuzz.
#
#   scripts/fuzz.sh         bounded runs: every target over its seed corpus for a fixed number
#                           of executions (ctest -L fuzz); fails on any crash or invariant
#   scripts/fuzz.sh long    each target for FUZZ_SECONDS seconds (default 600), continuing
#                           from the corpus of earlier long runs in build-fuzz/fuzz-corpus/
#
# A failing input is left in build-fuzz/tests/fuzz/work/<target>/artifacts/ (bounded runs)
# or build-fuzz/fuzz-artifacts/<target>/ (long runs); replay it with
#   build-fuzz/tests/fuzz/<target> <file>        (FUZZ_STACK_TRACE=1 prints what fuzz_stack does)
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
build=build-fuzz
jobs=$(nproc)
[ "$jobs" -gt 8 ] && jobs=8
targets=(fuzz_stack fuzz_sdoblock fuzz_cansim_msg fuzz_codevgen fuzz_lss)

CC=clang CXX=clang++ cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCOSTACK_FUZZ=ON >/dev/null
if ! grep -q '^CMAKE_CXX_COMPILER:.*clang' "$build/CMakeCache.txt"; then
    echo "$build was configured with another compiler; remove it and run again" >&2
    exit 1
fi
cmake --build "$build" -j "$jobs" --target "${targets[@]}"

export ASAN_OPTIONS=abort_on_error=1:detect_leaks=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

if [ "${1:-}" != long ]; then
    ctest --test-dir "$build" -L fuzz --output-on-failure
    exit
fi

seconds=${FUZZ_SECONDS:-600}
status=0
for t in "${targets[@]}"; do
    corpus=$build/fuzz-corpus/$t
    artifacts=$build/fuzz-artifacts/$t
    mkdir -p "$corpus" "$artifacts"
    max_len=512
    [ "$t" = fuzz_codevgen ] && max_len=4096  # device descriptions are kilobytes
    [ "$t" = fuzz_sdoblock ] && max_len=2048  # a sub-block of segments is a kilobyte
    [ "$t" = fuzz_lss ] && max_len=2048       # a whole fastscan is 133 requests
    echo "== $t: $seconds s =="
    if ! "$build/tests/fuzz/$t" -max_total_time="$seconds" -max_len="$max_len" -print_final_stats=1 \
        -artifact_prefix="$artifacts/" "$corpus" "tests/fuzz/corpus/$t" 2>"$build/fuzz-$t.log"; then
        echo "$t FAILED, input in $artifacts/, log in $build/fuzz-$t.log" >&2
        status=1
    fi
    grep -E '^#[0-9]+[[:space:]]+DONE|stat::number_of_executed_units|invariant violated|ERROR:' \
        "$build/fuzz-$t.log" || true
done
exit $status
