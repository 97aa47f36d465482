"""The SYNC test device on the virtual bus, seen and driven by python-can, an independent client.

Run by sync_e2e_test.cpp with Debian's /usr/bin/python3:
    sync_check.py HOST PORT NODE
Two socketcand clients: a master that starts the node, produces the SYNC (python-can's
periodic send, as a CANopen master's SYNC producer does) and writes the RPDO and SDOs, and a
listener that sees the whole line in its order. Prints "ready" once connected and the name of
each step it passed; exits 0 when all passed, 1 with "FAIL: ..." on the first failure. Every
wait is bounded.
"""
import sys
import time

import can

WAIT = 10.0  # seconds, bound of every wait
PERIOD = 0.05  # SYNC period of the master, seconds
SYNC_ID = 0x080


def fail(text):
    print("FAIL: " + text, flush=True)
    sys.exit(1)


def step(text):
    print(text, flush=True)


def message(arbitration_id, data):
    return can.Message(arbitration_id=arbitration_id, is_extended_id=False, data=data)


class Line:
    """The listener: every frame of the line, in the line's order, kept as (id, data)."""

    def __init__(self, bus):
        self.bus = bus
        self.seen = []

    def until(self, what, match, timeout=WAIT):
        """Frames read until the first one that matches (included); fails after timeout."""
        end = time.monotonic() + timeout
        start = len(self.seen)
        while True:
            left = end - time.monotonic()
            if left <= 0:
                fail("no " + what)
            msg = self.bus.recv(left)
            if msg is None or msg.is_remote_frame:
                continue
            f = (msg.arbitration_id, bytes(msg.data))
            self.seen.append(f)
            if match(f):
                return self.seen[start:]

    def for_seconds(self, seconds):
        end = time.monotonic() + seconds
        start = len(self.seen)
        while True:
            left = end - time.monotonic()
            if left <= 0:
                return self.seen[start:]
            msg = self.bus.recv(left)
            if msg is not None and not msg.is_remote_frame:
                self.seen.append((msg.arbitration_id, bytes(msg.data)))


def cycles(frames):
    """The frames split at each SYNC: the list of what followed each SYNC up to the next."""
    out = []
    for f in frames:
        if f[0] == SYNC_ID:
            out.append([])
        elif out:
            out[-1].append(f)
    return out


def sdo_download(master, line, node, index, sub, value):
    request = [0x23, index & 0xFF, index >> 8, sub] + list(value.to_bytes(4, "little"))
    master.send(message(0x600 + node, request))
    resp = line.until("SDO answer", lambda f: f[0] == 0x580 + node)[-1]
    if resp[1][0] != 0x60:
        fail("SDO download 0x%04X sub %d: %s" % (index, sub, resp[1].hex()))


def check(host, port, node):
    master = can.Bus(interface="socketcand", host=host, port=port, channel="vcan0")
    line = Line(can.Bus(interface="socketcand", host=host, port=port, channel="vcan0"))
    step("ready")
    tpdo1, tpdo2, rpdo1, emcy = 0x180 + node, 0x280 + node, 0x200 + node, 0x80 + node

    line.until("boot-up", lambda f: f == (0x700 + node, b"\x00"))
    step("boot-up")
    # Supervised with twice the master's period (time-out after three of them): python's
    # periodic send may be late by a good part of a period on a loaded machine.
    sdo_download(master, line, node, 0x1006, 0, int(2 * PERIOD * 1e6))
    master.send(message(0x000, [0x01, node]))

    producer = master.send_periodic(message(SYNC_ID, []), PERIOD)
    per_sync = cycles(line.for_seconds(40 * PERIOD))
    if len(per_sync) < 20:
        fail("only %d SYNCs seen" % len(per_sync))
    # The first may precede the start, the last be cut short; and python's periodic sender may
    # send its first SYNCs in a burst on a loaded machine, so the first cycles are left out.
    per_sync = per_sync[3:-1]
    # TPDO 1 (type 1) once after every SYNC; its input A counts the SYNCs the node saw
    counts = []
    for n, frames in enumerate(per_sync):
        ones = [f for f in frames if f[0] == tpdo1]
        if len(ones) != 1:
            fail("SYNC %d: %d TPDO 1 frames: %r" % (n, len(ones), frames))
        counts.append(int.from_bytes(ones[0][1][0:2], "little"))
    if any(b != a + 1 for a, b in zip(counts, counts[1:])):
        fail("TPDO 1 missed a SYNC: %r" % counts)
    step("type 1")
    # TPDO 2 (type 3) after every third SYNC, always the same SYNCs of the count
    at = [n for n, frames in enumerate(per_sync) if any(f[0] == tpdo2 for f in frames)]
    if len(at) < 5 or any(b - a != 3 for a, b in zip(at, at[1:])):
        fail("TPDO 2 after the SYNCs %r" % at)
    if any(sum(1 for f in per_sync[n] if f[0] == tpdo2) != 1 for n in at):
        fail("TPDO 2 twice after one SYNC")
    step("type 3")

    # The RPDO (type 1) is applied at the SYNC after it arrived: TPDO 1, sampled at each
    # SYNC before the RPDOs are applied, shows the new output only one SYNC later.
    master.send(message(rpdo1, [0x34, 0x12]))
    line.until("RPDO on the line", lambda f: f[0] == rpdo1)
    after = cycles(line.for_seconds(6 * PERIOD))  # from the first SYNC behind the RPDO
    if len(after) < 3:
        fail("only %d SYNCs after the RPDO" % len(after))
    outputs = []
    for frames in after[:3]:
        ones = [f for f in frames if f[0] == tpdo1]
        if len(ones) != 1:
            fail("TPDO 1 frames after a SYNC: %r" % frames)
        outputs.append(int.from_bytes(ones[0][1][2:4], "little"))
    if outputs != [0x0000, 0x1234, 0x1234]:
        fail("output in TPDO 1 after the RPDO: %r" % [hex(o) for o in outputs])
    step("rpdo")

    # The master's SYNC stops: the node raises one EMCY 0x8100.
    producer.stop()
    quiet = line.for_seconds(20 * PERIOD)
    timeouts = [f for f in quiet if f[0] == emcy and f[1][0:2] == b"\x00\x81"]
    if len(timeouts) != 1:
        fail("EMCY 0x8100 after the SYNC stopped: %r" % quiet)
    step("timeout")

    # The node becomes the SYNC producer: 0x1005 bit 30, period from 0x1006.
    sdo_download(master, line, node, 0x1006, 0, 20000)
    sdo_download(master, line, node, 0x1005, 0, 0x40000080)
    own = cycles(line.for_seconds(0.6))
    if len(own) < 15:
        fail("only %d SYNCs of the node's own in 0.6 s" % len(own))
    if any(sum(1 for f in frames if f[0] == tpdo1) != 1 for frames in own[:-1]):
        fail("TPDO 1 not once after each of the node's SYNCs")
    step("producer")
    master.shutdown()
    line.bus.shutdown()


def main():
    check(sys.argv[1], int(sys.argv[2]), int(sys.argv[3], 0))
    step("done")


if __name__ == "__main__":
    main()
