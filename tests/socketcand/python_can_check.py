"""The bus's socketcand endpoint seen by python-can, an independent client.

Run by python_can_test.cpp with Debian's /usr/bin/python3:
    python_can_check.py device HOST PORT
    python_can_check.py frames HOST PORT GO_FILE
Prints "ready" once connected and the name of each step it passed; exits 0 when all passed,
1 with "FAIL: ..." on the first failure. Every wait is bounded.
"""
import logging
import os
import socket
import sys
import time

import can

NODE = 32
WAIT = 10.0  # seconds, bound of every wait


def fail(text):
    print("FAIL: " + text, flush=True)
    sys.exit(1)


def step(text):
    print(text, flush=True)


def wait_for(bus, what, match, timeout=WAIT):
    """The first message that matches; fails after timeout seconds."""
    end = time.monotonic() + timeout
    while True:
        left = end - time.monotonic()
        if left <= 0:
            fail("no " + what)
        msg = bus.recv(left)
        if msg is not None and match(msg):
            return msg


def frame(msg):
    return (msg.arbitration_id, bytes(msg.data))


class RawClient:
    """A socketcand client written here, for what python-can does not send."""

    def __init__(self, host, port):
        self.sock = socket.create_connection((host, port), timeout=WAIT)
        self.text = ""

    def send(self, text):
        self.sock.sendall(text.encode("ascii"))

    def message(self):
        """Next complete message, '<' to '>'; None at end of stream."""
        while ">" not in self.text:
            data = self.sock.recv(4096)
            if not data:
                return None
            self.text += data.decode("ascii")
        start = self.text.index("<")
        end = self.text.index(">")
        msg, self.text = self.text[start:end + 1], self.text[end + 1:]
        return msg

    def closed(self):
        """True when the bus ends the connection (after what is still coming)."""
        while True:
            data = self.sock.recv(4096)
            if not data:
                return True
            self.text += data.decode("ascii")


def device(host, port):
    bus = can.Bus(interface="socketcand", host=host, port=port, channel="vcan0")
    step("ready")
    hb = 0x700 + NODE
    wait_for(bus, "boot-up", lambda m: frame(m) == (hb, b"\x00"))
    step("boot-up")
    wait_for(bus, "pre-operational heartbeat", lambda m: frame(m) == (hb, b"\x7f"))
    step("heartbeat 7F")

    bus.send(can.Message(arbitration_id=0x000, is_extended_id=False, data=[0x01, NODE]))
    wait_for(bus, "operational heartbeat", lambda m: frame(m) == (hb, b"\x05"))
    step("heartbeat 05")
    tpdo = wait_for(bus, "TPDO on 0x1A0", lambda m: m.arbitration_id == 0x180 + NODE)
    if len(tpdo.data) == 0:
        fail("empty TPDO")
    step("tpdo")

    def upload_device_type():
        request = [0x40, 0x00, 0x10, 0x00, 0, 0, 0, 0]
        bus.send(can.Message(arbitration_id=0x600 + NODE, is_extended_id=False, data=request))
        resp = wait_for(bus, "SDO response", lambda m: m.arbitration_id == 0x580 + NODE)
        want = bytes([0x43, 0x00, 0x10, 0x00, 0x91, 0x01, 0x82, 0x00])
        if bytes(resp.data) != want:
            fail("SDO response " + bytes(resp.data).hex())

    upload_device_type()
    step("sdo")

    # Bad messages from a client of our own: errors for it, nothing for the line.
    raw = RawClient(host, port)
    if raw.message() != "< hi >":
        fail("greeting")
    raw.send("< open vcan0 >")
    if raw.message() != "< ok >":
        fail("open")
    raw.send("< send 12G 1 00 >")
    reply = raw.message()
    if reply is None or not reply.startswith("< error "):
        fail("no error for bad hex: %r" % reply)
    raw.send("< send 123 9 1 2 3 4 5 6 7 8 9 >")
    reply = raw.message()
    if reply is None or not reply.startswith("< error "):
        fail("no error for length 9: %r" % reply)
    raw.send("<" + "x" * 300)
    reply = raw.message()
    if reply is None or not reply.startswith("< error "):
        fail("no error for an oversized message: %r" % reply)
    if not raw.closed():
        fail("oversized message did not close the connection")
    step("malformed")

    # The line and python-can's session carry on.
    upload_device_type()
    wait_for(bus, "heartbeat after the bad client", lambda m: frame(m) == (hb, b"\x05"))
    step("still working")
    bus.shutdown()


class Records(logging.Handler):
    def __init__(self):
        super().__init__()
        self.texts = []

    def emit(self, record):
        self.texts.append(record.getMessage())


def frames(host, port, go_file):
    records = Records()
    logging.getLogger("can.interfaces.socketcand").addHandler(records)
    bus = can.Bus(interface="socketcand", host=host, port=port, channel="vcan0")
    step("ready")

    # python-can to the line; the peer on the C++ side checks what arrives.
    bus.send(can.Message(arbitration_id=0x123, is_extended_id=False, data=[]))
    bus.send(can.Message(arbitration_id=0x7FF, is_extended_id=False, data=range(1, 9)))
    bus.send(can.Message(arbitration_id=0x18FF1234, is_extended_id=True, data=[1, 2, 3]))
    bus.send(can.Message(arbitration_id=0x1234, is_extended_id=True, data=[0xAA]))
    bus.send(can.Message(arbitration_id=0x321, is_extended_id=False, is_remote_frame=True, dlc=2))
    step("sent")

    # The line to python-can: the peer sends a burst while nothing is read here, so that the
    # reads below end inside messages.
    end = time.monotonic() + 2 * WAIT
    while not os.path.exists(go_file):
        if time.monotonic() > end:
            fail("no go from the peer")
        time.sleep(0.01)
    got = []
    end = time.monotonic() + WAIT
    while not got or got[-1] != (0x7E0, b"\xff"):
        if time.monotonic() > end:
            fail("only %d frames, last %r" % (len(got), got[-1:]))
        msg = bus.recv(WAIT)
        if msg is None:
            continue
        if msg.is_remote_frame:  # a later python-can that knows socketcand's rtr message
            got.append(("rtr", msg.arbitration_id, msg.dlc))
        else:
            got.append(frame(msg))
    want = [(0x456, b"\xaa\xbb"), (0x456, b"\xcc"), (0x1FFFFFFF, b"")]
    burst = [(0x1F0, i.to_bytes(2, "little")) for i in range(300)]
    data_frames = [g for g in got if g[0] != "rtr"]
    if data_frames != want + burst + [(0x7E0, b"\xff")]:
        missing = [f for f in want + burst if f not in data_frames]
        fail("%d frames, missing %r" % (len(data_frames), missing[:5]))
    step("frames")
    # python-can 4.1 has no remote frames on socketcand: it skips the rtr message, logging it.
    rtr_seen = ("rtr", 0x321, 1) in got or any("< rtr 321 " in t for t in records.texts)
    if not rtr_seen:
        fail("remote frame did not reach python-can")
    step("rtr")
    bus.shutdown()


def main():
    mode, host, port = sys.argv[1], sys.argv[2], int(sys.argv[3])
    if mode == "device":
        device(host, port)
    elif mode == "frames":
        frames(host, port, sys.argv[4])
    else:
        fail("unknown mode " + mode)
    step("done")


if __name__ == "__main__":
    main()
