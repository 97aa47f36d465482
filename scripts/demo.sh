#!/usr/bin/env bash
# A guided tour of the demo device on the virtual CAN bus: builds what it needs, starts the bus
# and the device, shows each capability with a short scripted master session (comaster), then
# stays live with the decoded view of the line (comonitor) until Ctrl-C, which stops every
# process it started and removes its temporary directory.
#
# Settings (environment):
#   TARVO_BUILD_DIR    build directory (default build/, created when missing)
#   TOUR_PAUSE         seconds between the steps (default 1; 0 = no pauses)
#   TOUR_LIVE_SECONDS  end the live view after this many seconds instead of at Ctrl-C
#   TOUR_NO_BUILD=1    use the build directory as it is: no package check, no build
set -euo pipefail
cd "$(dirname "$0")/.."

build=${TARVO_BUILD_DIR:-build}
pause=${TOUR_PAUSE:-1}
live=${TOUR_LIVE_SECONDS:-}
number='^[0-9]+([.][0-9]+)?$'
if ! [[ $pause =~ $number ]] || { [ -n "$live" ] && ! [[ $live =~ $number ]]; }; then
    echo "TOUR_PAUSE and TOUR_LIVE_SECONDS are seconds, e.g. 1 or 0.5" >&2
    exit 64
fi

if [ -z "${TOUR_NO_BUILD:-}" ]; then
    scripts/install-deps.sh
    # a build directory that exists keeps its own configuration
    if [ -f "$build/CMakeCache.txt" ]; then
        cmake -S . -B "$build" >/dev/null
    else
        cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
    fi
    cmake --build "$build" -j "$(nproc)" --target tarvo-demo cansim comaster comonitor
fi

build=$(cd "$build" && pwd)
cansim=$build/tools/cansim/cansim
demo=$build/example/slave_linux/tarvo-demo/tarvo-demo
comaster=$build/tools/comaster/comaster
comonitor=$build/tools/comonitor/comonitor
for program in "$cansim" "$demo" "$comaster" "$comonitor"; do
    if [ ! -x "$program" ]; then
        echo "missing $program: build it first (or run without TOUR_NO_BUILD)" >&2
        exit 1
    fi
done

# The device cuts its device path to 49 characters: keep the socket path short.
tmp=${TMPDIR:-/tmp}
[ $((${#tmp} + 19)) -le 49 ] || tmp=/tmp
work=$(mktemp -d "$tmp/tarvo-XXXXXX")
sock=$work/vcan0
bus_pid= demo_pid= record_pid= live_pid= console_pid= relay_pid= timer_pid=

stop_all() {
    local status=$?
    trap - EXIT INT TERM
    local pids="$live_pid $record_pid $console_pid $relay_pid $timer_pid $demo_pid $bus_pid"
    for pid in $pids; do
        kill -TERM "$pid" 2>/dev/null || true
    done
    for pid in $pids; do
        wait "$pid" 2>/dev/null || true
    done
    rm -rf "$work"
    echo
    echo "tour ended: bus, device and monitor stopped, $work removed"
    exit "$status"
}
trap stop_all EXIT
trap 'exit 130' INT TERM

# ---- helpers ----

step_no=0
step() {
    step_no=$((step_no + 1))
    echo
    echo "== $step_no. $*"
}

pause() {
    [ "$pause" = 0 ] || sleep "$pause"
}

# Bytes of a file from an offset to its current end.
since() {
    local file=$1 from=$2
    tail -c +"$((from + 1))" "$file" 2>/dev/null || true
}

size() {
    stat -c %s "$1"
}

# Wait (at most $3 seconds) until a line matching $2 appears in the file after offset $4.
await() {
    local file=$1 pattern=$2 limit=$3 from=${4:-0} waited=0
    until since "$file" "$from" | grep -Eq -- "$pattern"; do
        if [ "$waited" -ge $((limit * 20)) ]; then
            echo "tour: gave up waiting for \"$pattern\"" >&2
            return 1
        fi
        sleep 0.05
        waited=$((waited + 1))
    done
}

# One comaster command, shown as typed and with its answer.
master() {
    local shown="" arg out
    for arg in "$@"; do
        case $arg in
            *" "*) shown="$shown \"$arg\"" ;;
            *) shown="$shown $arg" ;;
        esac
    done
    echo "\$ comaster$shown"
    if ! out=$("$comaster" -s "$sock" "$@" 2>&1); then
        printf '%s\n' "$out"
        echo "tour: comaster $* failed" >&2
        return 1
    fi
    printf '%s\n' "$out" | sed 's/^/  /'
}

# The monitor's lines since the last call that match a pattern, at most $2 of them.
bus_mark=0
bus_news() {
    local pattern=${1:-.} max=${2:-12} end lines count
    sleep 0.2  # the monitor prints a frame a moment after the master received its answer
    end=$(size "$work/monitor.txt")
    lines=$(since "$work/monitor.txt" "$bus_mark" | head -c "$((end - bus_mark))" |
        grep -E -- "$pattern" || true)
    bus_mark=$end
    [ -n "$lines" ] || return 0
    count=$(printf '%s\n' "$lines" | wc -l)
    printf '%s\n' "$lines" | sed -n "1,${max}s/^/  bus     /p"
    if [ "$count" -gt "$max" ]; then
        echo "  bus     ... and $((count - max)) more frames"
    fi
}

# What the device printed since the last call, without its redrawn LED line.
device_mark=0
device_news() {
    local end
    end=$(size "$work/device.txt")
    since "$work/device.txt" "$device_mark" | head -c "$((end - device_mark))" |
        tr '\r' '\n' | grep -av $'^> \e' | grep -av '^$' | sed 's/^/  device  /' || true
    device_mark=$end
}

# ---- the tour ----

echo "tarvo guided tour: a CANopen device (node-id 32) on a virtual CAN bus."
echo "Each step says what it shows, runs the master command line comaster, and lists the"
echo "frames on the bus as the monitor comonitor decodes them and what the device printed."

step "The bus: cansim, a virtual CAN line at 250 kbit/s. Every program attaches to its socket as one node."
echo "\$ cansim -l $work/bus.log $sock"
"$cansim" -l "$work/bus.log" "$sock" 2>"$work/bus.err" &
bus_pid=$!
for _ in $(seq 1 200); do
    [ -S "$sock" ] && break
    sleep 0.05
done
if [ ! -S "$sock" ]; then
    cat "$work/bus.err" >&2
    echo "the bus did not come up" >&2
    exit 1
fi
echo "  every frame on the line is logged in candump format to $work/bus.log"
# The recording monitor: only listens, never sends.
echo "\$ comonitor -v -s $sock      (the decoded view, recorded for the steps below)"
"$comonitor" -v -s "$sock" >"$work/monitor.txt" 2>"$work/monitor.err" &
record_pid=$!
await "$work/monitor.err" "listening" 10
pause

step "Boot-up: the device starts, sends its boot-up message, its first heartbeat and one EMCY as a sign of life."
# Without a desktop the device's notifications are written to its console instead (the device
# appends to it, so that the stand-in's lines land in order).
device_path=$PATH
if ! command -v notify-send >/dev/null || [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
    mkdir "$work/bin"
    printf '%s\n' '#!/bin/sh' 'printf "notify-send: %s\n" "$1" >>"$TOUR_CONSOLE"' \
        >"$work/bin/notify-send"
    chmod +x "$work/bin/notify-send"
    device_path=$work/bin:$PATH
fi
echo "\$ tarvo-demo -n -D $sock      (-n: no GPIO pins on this machine)"
PATH=$device_path TOUR_CONSOLE=$work/device.txt "$demo" -n -D "$sock" </dev/null \
    >>"$work/device.txt" 2>"$work/device.err" &
demo_pid=$!
await "$work/monitor.txt" "EMCY node 32" 10
bus_news
device_news
echo "  (EMCY 0x1234 \"generic error\" with bytes 01 02 03 04 05 is the demo's sign of life: it is"
echo "   sent once at every start by design and reports no fault.)"
pause

step "Heartbeat: every 1000 ms (object 0x1017) the device tells its NMT state; 127 = Pre-operational."
master wait heartbeat 32
bus_news "HB node"
pause

step "NMT start: the master puts node 32 into Operational. Only now does the device send and take PDOs."
from=$(size "$work/monitor.txt")
master nmt start 32
bus_news
device_news
pause

step "TPDO 1 (0x1A0): every second the counters of 0x3000 sub 1 (rising) and sub 2 (falling), 16 bits each."
await "$work/monitor.txt" "TPDO 1 of node 32" 10 "$from"
# a few more: one a second
for _ in $(seq 1 60); do
    [ "$(since "$work/monitor.txt" "$from" | grep -c 'TPDO 1 of node 32')" -ge 3 ] && break
    sleep 0.05
done
pdos=$(since "$work/monitor.txt" "$bus_mark" | grep 'TPDO 1 of node 32' || true)
bus_news "TPDO" 3
printf '%s\n' "$pdos" | sed -n 1,3p | while read -r _ raw _; do
    data=${raw#*#}
    [ ${#data} -eq 8 ] || continue
    one=$((16#${data:2:2}${data:0:2}))
    two=$((16#${data:6:2}${data:4:2}))
    echo "  counters: sub 1 = $one, sub 2 = $two (little-endian; they add up to $((one + two)))"
done
pause

step "Identity over SDO: 0x1018 vendor ID, product code, revision and serial number; 0x1008 the device name."
for sub in 1 2 3 4; do
    master sdo read 32 0x1018 "$sub" u32
done
master sdo read 32 0x1008 0 string
bus_news "SDO" 12
echo "  (The identity numbers are a maker's settings, 0 until set: the vendor ID is the build"
echo "   setting -DTARVO_VENDOR_ID=0x... (the maker's CiA-assigned ID); product code, revision"
echo "   and serial number are constants of the device's dictionary, od_const_u32 in"
echo "   example/slave_linux/tarvo-demo/gen_objdict.cpp.)"
pause

step "Linux facts as objects: 0x2001 kernel, 0x2002 process id, 0x2003 uptime, 0x2004 date (fetched at each read)."
master sdo read 32 0x2001 0 string
master sdo read 32 0x2002 0 u32
master sdo read 32 0x2003 0 string
master sdo read 32 0x2004 0 string
bus_news "SDO" 6
device_news
pause

step "A notification: text written to 0x2100 (a segmented download) is shown by the device on the desktop."
master sdo write 32 0x2100 0 string "Hello from the tarvo tour"
bus_news "SDO" 6
device_news
pause

step "Outputs by SDO: 0x6200 sub 1 is digital output port 1 (on the board bits 0 and 1 drive GPIO pins)."
master sdo write 32 0x6200 1 u8 0x03
master sdo read 32 0x6200 1 u8
bus_news "SDO"
device_news
pause

step "Outputs by RPDO: 3 bytes on 0x220 (RPDO 1) set output ports 1, 2 and 3 at once, without an SDO handshake."
master pdo send 0x220 0A0B0C
bus_news "RPDO"
device_news
pause

step "EMCY: an RPDO of 2 bytes is shorter than its mapping (3 bytes); the device drops it and sends EMCY 0x8210."
from=$(size "$work/monitor.txt")
master pdo send 0x220 0102
await "$work/monitor.txt" "EMCY node 32 code 0x8210" 10 "$from"
bus_news "RPDO|EMCY"
device_news
pause

step "Live: every frame on the line, decoded, and what the device prints. Try from another terminal:"
echo "  $comaster -s $sock sdo read 32 0x2004 0 string"
echo "  $comaster -s $sock sdo write 32 0x6200 2 u8 0x55"
echo "  $comaster -s $sock nmt stop 32"
echo "  tshark -r $work/bus.log -d can.subdissector,canopen"
echo "On a real board the device and the tools run on its SocketCAN interface instead:"
echo "  ip link set can0 up type can bitrate 250000 restart-ms 100     (as root)"
echo "  tarvo-demo -D can0    candump can0    comonitor -i can0    comaster -i can0 nmt start 32"
if [ -n "$live" ]; then
    echo "The live view ends after $live s."
else
    echo "Ctrl-C ends the tour."
fi
echo
kill -TERM "$record_pid" 2>/dev/null || true
wait "$record_pid" 2>/dev/null || true
record_pid=
"$comonitor" -v -s "$sock" 2>/dev/null &
live_pid=$!
# The device's console from here on, marked "device".
mkfifo "$work/console"
sed -u -e 's/.*\r//' -e '/^$/d' -e 's/^/device  /' <"$work/console" &
relay_pid=$!
tail -n 0 -f "$work/device.txt" >"$work/console" &
console_pid=$!

if [ -n "$live" ]; then
    sleep "$live" &
    timer_pid=$!
    wait "$timer_pid"
    timer_pid=
else
    # Until Ctrl-C, or until the bus, the device or the monitor ends on its own.
    wait -n "$bus_pid" "$demo_pid" "$live_pid" || true
fi
