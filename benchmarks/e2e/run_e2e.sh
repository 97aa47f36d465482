#!/usr/bin/env bash
# End-to-end benchmark: the real tarvo-demo on cansim paced at 1000 and 250 kbit/s, ticking
# (the demo) and tickless (the same device, tests/tickless), one after the other in one run.
# Prints the SDO expedited round trip (median, p99) and 256-byte segmented upload, each also
# as a multiple of the time its frames occupy the line, the idle CPU and wake-ups per second
# of the device in Pre-operational and Operational (30 s each), and the tickless mode's round
# trips against the ticking ones. Takes about 5 minutes.
#   benchmarks/e2e/run_e2e.sh [BUILD_DIR] [e2e_bench options]
#   e.g. benchmarks/e2e/run_e2e.sh build --idle-seconds 10 --rates 1000
# Use an optimised build (the default RelWithDebInfo), not a sanitizer build.
set -euo pipefail
cd "$(dirname "$0")/../.."
build=build
if [ $# -gt 0 ] && [ "${1#-}" = "$1" ]; then
  build=$1
  shift
fi
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
cmake --build "$build" --target e2e_bench -j 4 >/dev/null
bench=$(find "$build/benchmarks" -name e2e_bench -type f -perm -u+x | head -n 1)
[ -n "$bench" ] || { echo "e2e_bench not built"; exit 1; }
exec "$bench" "$@"
