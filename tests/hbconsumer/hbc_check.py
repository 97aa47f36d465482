"""The heartbeat consumer test device on the virtual bus, with python-can as an independent
master and as the heartbeat producer the device supervises.

Run by hbc_e2e_test.cpp with Debian's /usr/bin/python3:
    hbc_check.py HOST PORT NODE
Configures 0x1016 over SDO (node 10 for 500 ms; a second entry for node 10 must be refused),
starts the node, produces node 10's heartbeat and stops it. Prints "ready" once connected and
the name of each step it passed ("latency N ms" for information); exits 0 when all passed,
1 with "FAIL: ..." on the first failure. Every wait is bounded.
"""
import sys
import time

import can

WAIT = 10.0  # seconds, bound of every wait
PRODUCER = 10  # the node python plays
CONSUMER_MS = 500  # its time in the device's 0x1016 sub 2: five of python's periods
TICK_MS = 5  # the device's timer tick
SLACK = 3.0  # seconds a loaded machine may add to a detection
PERIOD = 0.1  # python's heartbeat period, seconds
ABORT_INCOMPATIBLE = 0x06040043


def fail(text):
    print("FAIL: " + text, flush=True)
    sys.exit(1)


def step(text):
    print(text, flush=True)


def message(arbitration_id, data):
    return can.Message(arbitration_id=arbitration_id, is_extended_id=False, data=data)


class Node:
    def __init__(self, bus, node):
        self.bus = bus
        self.node = node
        self.state = None  # last heartbeat state of the device

    def frames(self, until, stop=None):
        """Frames read until the monotonic time `until` or the first that `stop` accepts
        (returned last); each as (time, id, data)."""
        got = []
        while True:
            left = until - time.monotonic()
            if left <= 0:
                return got
            msg = self.bus.recv(left)
            if msg is None or msg.is_remote_frame:
                continue
            f = (time.monotonic(), msg.arbitration_id, bytes(msg.data))
            if f[1] == 0x700 + self.node and len(f[2]) == 1:
                self.state = f[2][0]
            got.append(f)
            if stop is not None and stop(f):
                return got

    def wait(self, what, match, timeout=WAIT):
        got = self.frames(time.monotonic() + timeout, match)
        if not got or not match(got[-1]):
            fail("no " + what)
        return got

    def sdo_download(self, index, sub, value, size):
        cs = 0x23 | ((4 - size) << 2)
        request = [cs, index & 0xFF, index >> 8, sub] + list(value.to_bytes(4, "little"))
        self.bus.send(message(0x600 + self.node, request))
        answer = self.wait("SDO answer", lambda f: f[1] == 0x580 + self.node)[-1][2]
        if answer[0] == 0x60:
            return 0
        if answer[0] == 0x80:
            return int.from_bytes(answer[4:8], "little")
        fail("SDO answer %s" % answer.hex())


def is_heartbeat_emcy(node):
    return lambda f: f[1] == 0x80 + node and f[2][0:2] == b"\x30\x81" and f[2][3] == PRODUCER


def produce(device, seconds, state=0x05):
    """Node 10's heartbeat every PERIOD for the seconds; the frames seen meanwhile and the
    time of the last heartbeat sent."""
    seen = []
    end = time.monotonic() + seconds
    last = None
    while time.monotonic() < end:
        device.bus.send(message(0x700 + PRODUCER, [state]))
        last = time.monotonic()
        seen += device.frames(last + PERIOD)
    return seen, last


def check(host, port, node):
    bus = can.Bus(interface="socketcand", host=host, port=port, channel="vcan0")
    device = Node(bus, node)
    step("ready")
    device.wait("boot-up", lambda f: f[1] == 0x700 + node and f[2] == b"\x00")
    step("boot-up")

    # The device's own heartbeat shows its state; node 10 in sub 2.
    if device.sdo_download(0x1017, 0, 100, 2) != 0:
        fail("0x1017 refused")
    if device.sdo_download(0x1016, 2, PRODUCER << 16 | CONSUMER_MS, 4) != 0:
        fail("0x1016 sub 2 refused")
    abort = device.sdo_download(0x1016, 3, PRODUCER << 16 | 100, 4)
    if abort != ABORT_INCOMPATIBLE:
        fail("second entry for node %d: abort 0x%08X" % (PRODUCER, abort))
    if device.sdo_download(0x1016, 3, PRODUCER << 16 | 0, 4) != 0:
        fail("an unused entry for node %d refused" % PRODUCER)
    step("entries")

    bus.send(message(0x000, [0x01, node]))
    device.wait("operational heartbeat", lambda f: f == (f[0], 0x700 + node, b"\x05"))
    step("operational")

    # Supervised from the first heartbeat: while it comes, no EMCY.
    seen, last = produce(device, 1.5)
    if any(is_heartbeat_emcy(node)(f) for f in seen):
        fail("EMCY while node %d's heartbeat came" % PRODUCER)
    step("alive")

    # It stops: one EMCY 0x8130 naming node 10, not before the consumer time has passed.
    limit = CONSUMER_MS / 1000.0 + TICK_MS / 1000.0 + SLACK
    got = device.frames(last + limit, is_heartbeat_emcy(node))
    if not got or not is_heartbeat_emcy(node)(got[-1]):
        fail("no EMCY 0x8130 within %.3f s after the last heartbeat" % limit)
    latency = got[-1][0] - last
    if latency < CONSUMER_MS / 1000.0:
        fail("EMCY %.1f ms after the last heartbeat, before the consumer time" % (latency * 1e3))
    step("timeout")
    step("latency %d ms" % round(latency * 1e3))
    later = device.frames(time.monotonic() + 1.0)
    if any(is_heartbeat_emcy(node)(f) for f in later):
        fail("a second EMCY for one time-out")
    if device.state != 0x7F:
        fail("device state 0x%02X after the time-out in Operational (0x1029 sub 1 = 0)"
             % (device.state or 0))
    step("pre-operational")

    # Heartbeats again: supervised again, quietly; then node 10 boots.
    seen, last = produce(device, 1.0)
    if any(is_heartbeat_emcy(node)(f) for f in seen):
        fail("EMCY while node %d's heartbeat came again" % PRODUCER)
    bus.send(message(0x700 + PRODUCER, [0x00]))
    quiet = device.frames(time.monotonic() + 2 * CONSUMER_MS / 1000.0)
    if any(is_heartbeat_emcy(node)(f) for f in quiet):
        fail("EMCY after node %d's boot-up" % PRODUCER)
    step("resumed")
    bus.shutdown()


def main():
    check(sys.argv[1], int(sys.argv[2]), int(sys.argv[3], 0))
    step("done")


if __name__ == "__main__":
    main()
