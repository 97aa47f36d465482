#!/usr/bin/env bash
# Instructions per SDO operation, counted by callgrind inside bench_region() only:
# (count(N) - count(0)) / N for N = 1000, for each of the three operations.
#   benchmarks/sdo_cost/run.sh [BUILD_DIR]     (default: build; bench_sdo is built there)
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build}
n=1000
command -v valgrind >/dev/null || { echo "valgrind is needed (scripts/install-deps.sh)"; exit 1; }
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
cmake --build "$build" --target bench_sdo -j 4 >/dev/null
bench=$(find "$build" -name bench_sdo -type f -perm -u+x | head -n 1)
[ -n "$bench" ] || { echo "bench_sdo not built"; exit 1; }

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# Instructions collected inside bench_region for one run.
count() {
  local out="$tmp/callgrind.$1.$2"
  valgrind --tool=callgrind --toggle-collect=bench_region --callgrind-out-file="$out" \
    "$bench" "$1" "$2" >/dev/null 2>"$tmp/log"
  awk '/^(summary|totals):/ {print $2; exit}' "$out"
}

printf '%-10s %14s %14s %12s\n' operation "Ir(N=0)" "Ir(N=$n)" "Ir/op"
for op in upload download segmented; do
  c0=$(count 0 "$op")
  cn=$(count "$n" "$op")
  per=$(( (cn - c0) / n ))
  printf '%-10s %14s %14s %12s\n' "$op" "$c0" "$cn" "$per"
done
echo "upload: expedited upload of 0x1017; download: expedited download of 0x6200 sub 1;"
echo "segmented: upload of 0x2003, 256 bytes, 38 exchanges (Ir/op covers all 38)."
