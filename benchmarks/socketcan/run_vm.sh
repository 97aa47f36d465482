#!/usr/bin/env bash
# SDO round trips of the real device over vcan0 and over an unpaced cansim bus, both in the guest
# of scripts/vmtest.sh (one emulated CPU for both), then over cansim on this machine.
#   benchmarks/socketcan/run_vm.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build}
[ -f "$build/CMakeCache.txt" ] || cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" --target sdo_rtt tarvo-demo cansim -j 4 >/dev/null
bench=$build/benchmarks/socketcan/sdo_rtt
echo "in the guest (qemu TCG):"
scripts/vmtest.sh sh -c "'$bench' -i vcan0 && '$bench'"
echo "on this machine:"
"$bench"
