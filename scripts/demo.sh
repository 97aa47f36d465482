#!/usr/bin/env bash
# Build the demo device and run it on a virtual CAN bus, with the bus trace and the device's
# console on this terminal. Ctrl-C stops both and removes the bus socket.
set -euo pipefail
cd "$(dirname "$0")/.."

# TARVO_BUILD_DIR: another build directory than build/ (it is created when missing).
build=${TARVO_BUILD_DIR:-build}

scripts/install-deps.sh
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j "$(nproc)" --target tarvo-demo cansim comaster

build=$(cd "$build" && pwd)
cansim=$build/tools/cansim/cansim
demo=$build/example/slave_linux/tarvo-demo/tarvo-demo
comaster=$build/tools/comaster/comaster

# The device cuts its device path to 49 characters: keep the socket path short.
work=$(mktemp -d /tmp/tarvo-XXXXXX)
sock=$work/vcan0
bus_pid=
demo_pid=

stop_all() {
    trap - EXIT INT TERM
    for pid in $demo_pid $bus_pid; do
        kill -TERM "$pid" 2>/dev/null || true
    done
    for pid in $demo_pid $bus_pid; do
        wait "$pid" 2>/dev/null || true
    done
    rm -rf "$work"
    echo
    echo "demo stopped, bus socket removed"
}
trap stop_all EXIT
trap 'exit 130' INT TERM

# Every frame on the line, in candump -L format, marked "bus".
"$cansim" -l - "$sock" > >(sed -u 's/^/bus  /') &
bus_pid=$!
for _ in $(seq 1 200); do
    [ -S "$sock" ] && break
    sleep 0.05
done
if [ ! -S "$sock" ]; then
    echo "the bus did not come up" >&2
    exit 1
fi

echo "bus socket: $sock"
echo "talk to the device from another terminal, for example:"
echo "  $comaster -s $sock nmt start 32"
echo "  $comaster -s $sock sdo read 32 0x2004 0 string"
echo "Ctrl-C ends the demo."
echo

# The device: node 32, no GPIO (-n), on the virtual bus.
"$demo" -n -D "$sock" </dev/null &
demo_pid=$!

# Runs until Ctrl-C, or until one of the two ends on its own.
wait -n "$bus_pid" "$demo_pid" || true
