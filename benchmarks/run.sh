#!/usr/bin/env bash
# Footprint and cost of the stack in one table:
#   benchmarks/run.sh            build (build-bench, -O2), measure, print the table
#   benchmarks/run.sh -v         also the footprint per module
# Instruction counts are callgrind's, inside bench_pass() of benchmarks/stack_cost only
# (the passes of the communication task that handle the frames placed in the receive
# ring; for the idle pass also the tick): (count(N) - count(0)) / N, so start-up and the
# checks around the region do not count.
# Footprint: benchmarks/footprint/footprint.py (`size` of each portable module).
# Exits 0 when every figure was measured, whether or not its budget is met.
set -euo pipefail
cd "$(dirname "$0")/.."
verbose=0
[ "${1:-}" = "-v" ] && verbose=1
build=build-bench
n=1000

scripts/install-deps.sh  # valgrind, the Cortex-M3 compiler, ... when they are missing
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# RelWithDebInfo is -O2 -g: the symbols let callgrind toggle on bench_pass.
if ! cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >"$tmp/build.log" 2>&1 ||
   ! cmake --build "$build" --target bench_stack -j 8 >>"$tmp/build.log" 2>&1; then
  cat "$tmp/build.log" >&2
  echo "building bench_stack in $build failed" >&2
  exit 1
fi
bench="$build/benchmarks/stack_cost/bench_stack"

# Instructions collected inside bench_pass for one run.
count() {
  local out="$tmp/callgrind.$1.$2"
  if ! valgrind --tool=callgrind --toggle-collect=bench_pass --callgrind-out-file="$out" \
      "$bench" "$1" "$2" >"$tmp/out" 2>"$tmp/log"; then
    cat "$tmp/log" >&2
    echo "bench_stack $1 $2 failed" >&2
    exit 1
  fi
  awk '/^(summary|totals):/ {print $2; exit}' "$out"
}

for op in upload download segmented rpdo idle; do
  c0=$(count 0 "$op")
  cn=$(count "$n" "$op")
  echo "$op $(( (cn - c0) / n ))" >>"$tmp/cost"
done

[ "$verbose" = 1 ] && python3 benchmarks/footprint/footprint.py
python3 benchmarks/footprint/footprint.py --json >"$tmp/footprint.json"

python3 - "$tmp/cost" "$tmp/footprint.json" <<'EOF'
import json
import sys

cost = dict(line.split() for line in open(sys.argv[1]))
fp = json.load(open(sys.argv[2]))
rows = []


def add(what, figure, budget=None, unit=""):
    if budget is None:
        rows.append((what, f"{figure}{unit}", "-", "-"))
    else:
        rows.append((what, f"{figure}{unit}", f"<= {budget}{unit}",
                     "met" if figure <= budget else "MISSED"))


ops = [
    ("upload", "SDO expedited upload 0x1017", 400),
    ("download", "SDO expedited download 0x6200 sub 1", 400),
    ("segmented", "SDO segmented upload 0x2003, 256 bytes (38 exchanges)", 12000),
    ("rpdo", "RPDO 1, 3 bytes on 0x220", 350),
    ("idle", "idle pass per 5 ms tick (heartbeat, TPDO timers)", 100),
]
for key, what, budget in ops:
    add(f"instr/op x86-64 -O2: {what}", int(cost[key]), budget)

stack = fp["stack"]
m3 = stack.get("Cortex-M3 -Os")
if m3 is not None:
    add("Cortex-M3 -Os code: stack (portable modules)", m3[0], fp["budget"]["code"], " B")
    add("Cortex-M3 -Os RAM (data + bss): stack", m3[1], fp["budget"]["ram"], " B")
else:
    rows.append(("Cortex-M3 -Os: arm-none-eabi-g++ not found", "-", "-", "MISSED"))
if fp.get("linked_m3"):
    code, ram = fp["linked_m3"]
    add("Cortex-M3 -Os code / RAM: stack linked for the demo's use, --gc-sections",
        f"{code} / {ram}", unit=" B")
for target in ("x86-64 -Os", "x86-64 -O2"):
    add(f"{target} code / RAM: stack", f"{stack[target][0]} / {stack[target][1]}", unit=" B")
for target, (code, ram) in fp["drivers"].items():
    add(f"{target} code / RAM: Linux drivers (apart)", f"{code} / {ram}", unit=" B")
for target, (code, ram) in fp["device"].items():
    add(f"{target} code / RAM: demo dictionary (apart)", f"{code} / {ram}", unit=" B")

header = ("operation / object", "figure", "budget", "status")
widths = [max(len(r[i]) for r in rows + [header]) for i in range(4)]
line = "  ".join("-" * w for w in widths)
print("  ".join(h.ljust(w) for h, w in zip(header, widths)))
print(line)
for r in rows:
    print("  ".join([r[0].ljust(widths[0])] + [c.rjust(w) for c, w in zip(r[1:], widths[1:])]))
EOF
