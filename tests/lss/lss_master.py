"""An LSS master (CiA 305) on python-can, independent of the stack, for the LSS test device.

Run by lss_e2e_test.cpp with Debian's /usr/bin/python3, through the bus's socketcand endpoint:
    lss_master.py configure HOST PORT NODE VENDOR PRODUCT REVISION SERIAL
        the device starts without a node-id: it must stay silent but for LSS; fastscan finds
        its LSS address, the node-id NODE and bit timing 250 kbit/s (the bus's) are configured,
        activated and stored, and switched back to waiting it must boot with NODE
    lss_master.py restarted HOST PORT NODE VENDOR PRODUCT REVISION SERIAL
        the device restarted with its store: it must boot with NODE at once and still serve LSS
Numbers in hex. Prints "ready" once connected and the name of each step it passed; exits 0
when all passed, 1 with "FAIL: ..." on the first failure. Every wait is bounded.
"""
import sys
import time

import can

MASTER = 0x7E5
SLAVE = 0x7E4
WAIT = 10.0  # seconds, bound of the waits for the device

# Command specifiers
SWITCH_GLOBAL = 0x04
CONFIGURE_NODE_ID = 0x11
CONFIGURE_BIT_TIMING = 0x13
ACTIVATE_BIT_TIMING = 0x15
STORE = 0x17
SWITCH_SELECTIVE = 0x40  # vendor; +1 product, +2 revision, +3 serial
SWITCH_SELECTIVE_ANSWER = 0x44
IDENTIFY_SLAVE = 0x4F
IDENTIFY_NON_CONFIGURED = 0x4C
IDENTIFY_NON_CONFIGURED_ANSWER = 0x50
FASTSCAN = 0x51
INQUIRE_VENDOR = 0x5A  # +1 product, +2 revision, +3 serial
INQUIRE_NODE_ID = 0x5E

BIT_TIMING_250 = 3  # table 0


def fail(text):
    print("FAIL: " + text, flush=True)
    sys.exit(1)


def step(text):
    print(text, flush=True)


class Master:
    def __init__(self, host, port):
        self.bus = can.Bus(interface="socketcand", host=host, port=port, channel="vcan0")
        self.others = []  # frames of the device that are not LSS answers

    def send(self, data):
        data = bytes(data) + bytes(8 - len(data))
        self.bus.send(can.Message(arbitration_id=MASTER, is_extended_id=False, data=data))

    def receive(self, timeout):
        """The next frame within timeout seconds, or None; frames other than LSS answers are
        kept in self.others."""
        end = time.monotonic() + timeout
        while True:
            left = end - time.monotonic()
            if left <= 0:
                return None
            msg = self.bus.recv(left)
            if msg is None:
                return None
            # python-can's socketcand client marks every frame it receives as 29-bit
            if msg.arbitration_id == SLAVE:
                return msg
            self.others.append((msg.arbitration_id, bytes(msg.data)))

    def drain(self):
        while self.receive(0.01) is not None:
            pass

    def request(self, data, answer_cs=None, timeout=1.0):
        """Send an LSS request; the data of the answer with answer_cs (default: the request's
        specifier), or None when none came within timeout."""
        self.drain()
        self.send(data)
        want = data[0] if answer_cs is None else answer_cs
        end = time.monotonic() + timeout
        while True:
            msg = self.receive(end - time.monotonic())
            if msg is None:
                return None
            if len(msg.data) == 8 and msg.data[0] == want:
                return bytes(msg.data)

    def expect_answer(self, what, data, answer_cs=None):
        reply = self.request(data, answer_cs)
        if reply is None:
            fail("no answer to " + what)
        return reply

    def expect_error(self, what, data, error):
        reply = self.expect_answer(what, data)
        if reply[1] != error:
            fail("%s answered error %d, not %d" % (what, reply[1], error))

    def value(self, what, cs):
        reply = self.expect_answer(what, [cs])
        return int.from_bytes(reply[1:5], "little")

    def wait_frame(self, what, arbitration_id, data):
        """A frame of the device outside LSS: wait for it among those it sends."""
        end = time.monotonic() + WAIT
        while True:
            for i, frame in enumerate(self.others):
                if frame == (arbitration_id, data):
                    del self.others[: i + 1]
                    return
            self.others.clear()
            left = end - time.monotonic()
            if left <= 0:
                fail("no " + what)
            self.receive(min(left, 0.1))

    def fastscan_request(self, id_number, bit_checked, sub, nxt, timeout):
        frame = [FASTSCAN] + list(id_number.to_bytes(4, "little")) + [bit_checked, sub, nxt]
        return self.request(frame, IDENTIFY_SLAVE, timeout) is not None

    def fastscan(self, timeout):
        """CiA 305 fastscan: the LSS address bit by bit; None when a step found no node."""
        if not self.fastscan_request(0, 0x80, 0, 0, timeout):
            return None
        address = []
        for sub in range(4):
            id_number = 0
            for bit in range(31, -1, -1):
                # asked with the bit 0: no answer means the device's bit is 1
                if not self.fastscan_request(id_number, bit, sub, sub, timeout):
                    id_number |= 1 << bit
            if not self.fastscan_request(id_number, 0, sub, (sub + 1) % 4, timeout):
                return None
            address.append(id_number)
        return address


def silent_but_for_lss(master, node):
    """Until the master acts, the device sends nothing at all."""
    if master.others:
        fail("the device without a node-id sent %r" % master.others[:3])
    for frame in ([0x01, 0], [0x82, 0], [0x81, 0]):  # NMT to all nodes
        master.bus.send(can.Message(arbitration_id=0x000, is_extended_id=False, data=frame))
    master.bus.send(can.Message(arbitration_id=0x600 + node, is_extended_id=False,
                                data=[0x40, 0x00, 0x10, 0x00, 0, 0, 0, 0]))
    master.receive(0.5)
    if master.others:
        fail("the device without a node-id answered %r" % master.others[:3])


def configure(master, node, address):
    # the device is up once it answers; without a node-id it is a non-configured slave
    end = time.monotonic() + WAIT
    while master.request([IDENTIFY_NON_CONFIGURED], IDENTIFY_NON_CONFIGURED_ANSWER, 0.2) is None:
        if time.monotonic() > end:
            fail("no non-configured slave answered")
    step("non-configured slave")
    silent_but_for_lss(master, node)
    step("silent")

    found = None
    for timeout in (0.1, 0.2, 0.4):  # a loaded machine may answer late
        found = master.fastscan(timeout)
        if found is not None:
            break
    if found != address:
        fail("fastscan found %r, not %r" % (found, address))
    step("fastscan")

    # fastscan left it in the configuration state: it answers inquiries
    names = ["vendor", "product", "revision", "serial"]
    for i, name in enumerate(names):
        got = master.value("inquire " + name, INQUIRE_VENDOR + i)
        if got != address[i]:
            fail("inquire %s: %08x, not %08x" % (name, got, address[i]))
    got = master.expect_answer("inquire node-id", [INQUIRE_NODE_ID])[1]
    if got != 0xFF:
        fail("node-id %02x before it was configured" % got)
    step("inquiry")

    master.expect_error("node-id 0x80", [CONFIGURE_NODE_ID, 0x80], 1)
    master.expect_error("node-id", [CONFIGURE_NODE_ID, node], 0)
    master.expect_error("bit timing 1000 on table 1", [CONFIGURE_BIT_TIMING, 1, 0], 1)
    master.expect_error("bit timing", [CONFIGURE_BIT_TIMING, 0, BIT_TIMING_250], 0)
    # silent for 20 ms, the rate set, silent for 20 ms again: then it answers as before
    master.send([ACTIVATE_BIT_TIMING, 20, 0])
    time.sleep(0.2)
    got = master.expect_answer("inquire node-id after the bit rate switch", [INQUIRE_NODE_ID])[1]
    if got != 0xFF:
        fail("active node-id %02x before the switch to waiting" % got)
    step("configured")

    master.expect_error("store", [STORE], 0)
    step("stored")

    master.send([SWITCH_GLOBAL, 0])
    master.wait_frame("boot-up with the new node-id", 0x700 + node, b"\x00")
    step("boot-up")
    master.wait_frame("heartbeat", 0x700 + node, b"\x7f")
    step("heartbeat")
    sdo(master, node, address[3])
    step("sdo")


def sdo(master, node, serial):
    """The identity's serial number over SDO, on the new node-id's COB-IDs."""
    master.bus.send(can.Message(arbitration_id=0x600 + node, is_extended_id=False,
                                data=[0x40, 0x18, 0x10, 0x04, 0, 0, 0, 0]))
    want = bytes([0x43, 0x18, 0x10, 0x04]) + serial.to_bytes(4, "little")
    master.wait_frame("SDO answer", 0x580 + node, want)


def restarted(master, node, address):
    master.wait_frame("boot-up with the stored node-id", 0x700 + node, b"\x00")
    step("boot-up")
    sdo(master, node, address[3])
    step("sdo")
    if master.request([IDENTIFY_NON_CONFIGURED], IDENTIFY_NON_CONFIGURED_ANSWER, 0.3) is not None:
        fail("configured device answered as non-configured")
    # selected by its address, it is in configuration: the stored node-id is active
    for i in range(3):
        master.send([SWITCH_SELECTIVE + i] + list(address[i].to_bytes(4, "little")))
    master.expect_answer("switch state selective",
                         [SWITCH_SELECTIVE + 3] + list(address[3].to_bytes(4, "little")),
                         SWITCH_SELECTIVE_ANSWER)
    got = master.expect_answer("inquire node-id", [INQUIRE_NODE_ID])[1]
    if got != node:
        fail("inquire node-id %02x, not %02x" % (got, node))
    master.send([SWITCH_GLOBAL, 0])
    step("lss")


def main():
    mode, host, port = sys.argv[1], sys.argv[2], int(sys.argv[3])
    node = int(sys.argv[4], 16)
    address = [int(a, 16) for a in sys.argv[5:9]]
    master = Master(host, port)
    step("ready")
    if mode == "configure":
        configure(master, node, address)
    elif mode == "restarted":
        restarted(master, node, address)
    else:
        fail("unknown mode " + mode)
    master.bus.shutdown()
    step("done")


if __name__ == "__main__":
    main()
