#!/usr/bin/env bash
# Footprint and cost of the stack in one table:
#   benchmarks/run.sh            build (build-bench at -O2, build-bench-os at -Os), measure, print
#   benchmarks/run.sh -v         also the footprint per module
# Instruction counts are callgrind's, inside bench_pass() of benchmarks/stack_cost only
# (bench_stack: the demo device; bench_sync: the SYNC test device, as the demo has no SYNC): the
# driver's receive call for the request (receive buffer taken, filled, task woken) and the
# pass of the communication task that hands the response to the driver; for the idle pass the
# tick and its pass. (count(N) - count(0)) / N, so start-up and the checks around the region
# do not count. The same sources at -O2 (RelWithDebInfo) and -Os (MinSizeRel).
# Footprint: benchmarks/footprint/footprint.py (`size` of each portable module, and the
# Cortex-M3 demo image linked with --gc-sections).
# Exits 0 when every figure was measured, whether or not its goal is met.
set -euo pipefail
cd "$(dirname "$0")/.."
verbose=0
[ "${1:-}" = "-v" ] && verbose=1
n=1000

scripts/install-deps.sh  # valgrind, the Cortex-M3 compiler, ... when they are missing
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# bench_pass keeps its symbol in both builds, so callgrind can toggle on it.
build_bench() {
  if ! cmake -S . -B "$1" -DCMAKE_BUILD_TYPE="$2" >"$tmp/build.log" 2>&1 ||
     ! cmake --build "$1" --target bench_stack bench_sync bench_block codevgen -j 6 \
         >>"$tmp/build.log" 2>&1; then
    cat "$tmp/build.log" >&2
    echo "building bench_stack, bench_sync and bench_block in $1 failed" >&2
    exit 1
  fi
}

# Instructions collected inside bench_pass for one run of $bench: count RUN N OPERATION.
count() {
  local out="$tmp/callgrind.$1.$2.$3"
  if ! valgrind --tool=callgrind --toggle-collect=bench_pass --callgrind-out-file="$out" \
      "$bench" "$2" "$3" >"$tmp/out" 2>"$tmp/log"; then
    cat "$tmp/log" >&2
    echo "$bench $2 $3 failed" >&2
    exit 1
  fi
  awk '/^(summary|totals):/ {print $2; exit}' "$out"
}

for level in O2:build-bench:RelWithDebInfo Os:build-bench-os:MinSizeRel; do
  IFS=: read -r name dir type <<<"$level"
  build_bench "$dir" "$type"
  for run in bench_stack:upload bench_stack:download bench_stack:segmented bench_stack:rpdo \
             bench_stack:idle bench_sync:sync bench_sync:supervised bench_sync:rpdo \
             bench_sync:produce bench_block:segmented bench_block:block \
             bench_block:block-nocrc; do
    prog=${run%%:*}
    op=${run#*:}
    bench="$dir/benchmarks/stack_cost/$prog"
    c0=$(count "$name.$prog" 0 "$op")
    cn=$(count "$name.$prog" "$n" "$op")
    if [ "$prog" = bench_stack ]; then key=$op; else key=$run; fi
    echo "$name.$key $(( (cn - c0) / n ))" >>"$tmp/cost"
    # the frames of one upload on the line: "1 OP uploads, S frames sent, R received"
    if [ "$prog" = bench_block ]; then
      "$bench" 1 "$op" | awk -v key="$run" '{print "frames." key, $4 + $7}' >>"$tmp/cost"
    fi
  done
done

[ "$verbose" = 1 ] && python3 benchmarks/footprint/footprint.py
python3 benchmarks/footprint/footprint.py --json >"$tmp/footprint.json"

python3 - "$tmp/cost" "$tmp/footprint.json" <<'EOF'
import json
import sys

cost = dict(line.split() for line in open(sys.argv[1]))
fp = json.load(open(sys.argv[2]))
rows = []


def add(what, figures, goal=None, unit="", note=""):
    """figures: one figure per column (-O2, -Os) or a single one; goal applies to each."""
    cells = [f"{f}{unit}" if f is not None else "-" for f in figures]
    if len(cells) == 1:
        cells.append("")
    status = "-"
    if goal is not None:
        status = "met" if all(f is not None and f <= goal for f in figures) else "MISSED"
    rows.append((what, *cells, f"<= {goal}{unit}" if goal is not None else "-", status, note))


# The peer's instructions per operation (x86-64 callgrind, -O2), measured beside this stack
# in the same run with its receive interrupt counted; the goal is 0.6 of them, for the idle
# pass what it is today (0.16 of the peer's). At -Os the peer rises by under 3 %: its -O2
# figures are the goal at both levels.
PEER = {"upload": 860, "download": 830, "segmented": 25500, "rpdo": 790, "idle": 470}
GOAL = {"upload": 516, "download": 498, "segmented": 15300, "rpdo": 474, "idle": 75}
ops = [
    ("upload", "SDO expedited upload 0x1017"),
    ("download", "SDO expedited download 0x6200 sub 1"),
    ("segmented", "SDO segmented upload 0x2003, 256 bytes (38 exchanges)"),
    ("rpdo", "RPDO 1, 3 bytes on 0x220"),
    ("idle", "idle pass per 5 ms tick (heartbeat, TPDO timers)"),
]
for key, what in ops:
    add(f"instr/op x86-64: {what}", [int(cost[f"O2.{key}"]), int(cost[f"Os.{key}"])],
        GOAL[key], note=f"peer {PEER[key]}")
# SYNC is a build option the demo leaves off: its cost per SYNC on the SYNC test device.
sync_ops = [
    ("sync", "SYNC test device: SYNC, TPDO type 1 each, type 3 every third"),
    ("supervised", "SYNC test device: the same with time-out and window running"),
    ("rpdo", "SYNC test device: synchronous RPDO and the SYNC applying it"),
    ("produce", "SYNC test device as producer: tick, SYNC and its PDOs"),
]
for key, what in sync_ops:
    add(f"instr/op x86-64: {what}",
        [int(cost[f"O2.bench_sync:{key}"]), int(cost[f"Os.bench_sync:{key}"])])

# SDO block transfer is another: a 256-byte upload by it beside the segmented one, on its test
# device, with the time the frames occupy the line (an 8-byte 11-bit frame is 135 bits with
# worst-case stuffing, as cansim paces it).
for key, what in [("segmented", "segmented, 38 exchanges"),
                  ("block", "block, sub-block of 127, CRC"),
                  ("block-nocrc", "block, sub-block of 127, no CRC")]:
    frames = int(cost[f"frames.bench_block:{key}"])
    bus = ", ".join(f"{frames * 135 / kbit:.1f} ms at {kbit} kbit/s" for kbit in (1000, 250))
    add(f"instr/op x86-64: SDO block test device: 256-byte upload, {what}",
        [int(cost[f"O2.bench_block:{key}"]), int(cost[f"Os.bench_block:{key}"])],
        note=f"bus: {frames} frames, {bus}")

budget = fp["budget"]
stack = fp["stack"]
m3 = stack.get("Cortex-M3 -Os")
if m3 is not None:
    add("Cortex-M3 -Os code: stack (portable modules)", [m3[0]], budget["code"], " B")
    add("Cortex-M3 -Os RAM (data + bss): stack", [m3[1]], budget["ram"], " B")
else:
    rows.append(("Cortex-M3 -Os: arm-none-eabi-g++ not found", "-", "", "-", "MISSED", ""))
if fp.get("linked_m3"):
    code, ram = fp["linked_m3"]
    add("Cortex-M3 -Os code: demo image, stack part, --gc-sections", [code], budget["code"], " B")
    add("Cortex-M3 -Os RAM: demo image, stack part, --gc-sections", [ram], budget["ram"], " B")
for target in ("x86-64 -Os", "x86-64 -O2"):
    add(f"{target} code / RAM: stack", [f"{stack[target][0]} / {stack[target][1]}"], unit=" B")
for target, (code, ram) in fp["drivers"].items():
    add(f"{target} code / RAM: Linux drivers (apart)", [f"{code} / {ram}"], unit=" B")
for target, (code, ram) in fp["device"].items():
    add(f"{target} code / RAM: demo dictionary (apart)", [f"{code} / {ram}"], unit=" B")
for target, (code, ram) in (fp["store_option"] or {}).items():
    add(f"{target} code / RAM: store service option, off in the demo (apart)",
        [f"{code} / {ram}"], unit=" B")
for target, (code, ram) in (fp["store_driver"] or {}).items():
    add(f"{target} code / RAM: Linux store driver, with the store or LSS option (apart)",
        [f"{code} / {ram}"], unit=" B")
for switch, sizes in fp["options"].items():
    for target, (code, ram) in sizes.items():
        add(f"{target} code / RAM: option {switch}, off in the demo: what it adds to the demo",
            [f"{code} / {ram}"], unit=" B")
forced = fp.get("forced", [])
for what, figure in forced:
    rows.append((f"  of the RAM, fixed by a specified record: {what}", f"{figure} B", "", "", "", ""))
if forced:
    rows.append(("  of the RAM, fixed by specified records in all", f"{sum(f for _, f in forced)} B",
                 "", "", "", ""))

header = ("operation / object", "-O2 / figure", "-Os", "goal", "status", "")
widths = [max(len(r[i]) for r in rows + [header]) for i in range(len(header))]
line = "  ".join("-" * w for w in widths)
print("  ".join(h.ljust(w) for h, w in zip(header, widths)).rstrip())
print(line)
for r in rows:
    cells = [r[0].ljust(widths[0])] + [c.rjust(w) for c, w in zip(r[1:5], widths[1:5])] + [r[5]]
    print("  ".join(cells).rstrip())
EOF
