#!/usr/bin/env python3
"""The demo device on a SocketCAN interface of a real kernel, seen and driven from outside:
can-utils (candump -L, cansend), python-can's socketcan interface as SDO client, comaster and
comonitor on the interface. Runs inside the guest of scripts/vmtest.sh, as root (it changes
vcan0 with ip and tc).

    socketcan_e2e.py --demo PATH --comaster PATH --comonitor PATH [--only NAME ...]

Prints one line per check and "N passed, N failed"; exit status 1 when a check failed."""

import argparse
import os
import re
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import threading
import time

import can

IFACE = "vcan0"
NODE = 32
CAN_ERR_CRTL = 0x04
CAN_ERR_BUSOFF = 0x40
CAN_ERR_RESTARTED = 0x100
CAN_ERR_CRTL_RX_OVERFLOW = 0x01
CAN_ERR_CRTL_TX_PASSIVE = 0x20
CAN_ERR_CRTL_ACTIVE = 0x40
# The guest's CPU is emulated: every wait is bounded, and generously.
WAIT = 8.0


class CheckFailed(Exception):
    pass


def expect(cond, what):
    if not cond:
        raise CheckFailed(what)


def wait_until(pred, timeout=WAIT, step=0.05):
    deadline = time.monotonic() + timeout
    while True:
        value = pred()
        if value or time.monotonic() > deadline:
            return value
        time.sleep(step)


def run(*cmd):
    subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)


def qdisc_drops():
    out = subprocess.run(["tc", "-s", "qdisc", "show", "dev", IFACE], check=True,
                         capture_output=True, text=True).stdout
    m = re.search(r"dropped (\d+)", out)
    return int(m.group(1)) if m else 0


def reset_interface():
    subprocess.run(["tc", "qdisc", "del", "dev", IFACE, "root"], capture_output=True)
    if subprocess.run(["ip", "link", "show", IFACE], capture_output=True).returncode != 0:
        run("ip", "link", "add", "dev", IFACE, "type", "vcan")
    run("ip", "link", "set", IFACE, "up")


class Dump:
    """candump -L of the interface into a file."""

    LINE = re.compile(r"^\((\d+\.\d+)\) (\S+) ([0-9A-F]+#\S*)$")

    def __init__(self, path):
        self.path = path
        self.proc = None

    def start(self):
        self.out = open(self.path, "a")
        self.proc = subprocess.Popen(["candump", "-L", IFACE], stdout=self.out,
                                     stderr=subprocess.DEVNULL)
        time.sleep(0.3)  # candump has bound its socket

    def stop(self):
        if self.proc is not None:
            self.proc.send_signal(signal.SIGTERM)
            self.proc.wait(timeout=5)
            self.proc = None
            self.out.close()

    def frames(self):
        """(time, "ID#DATA") of every line so far."""
        out = []
        with open(self.path) as f:
            for line in f:
                m = self.LINE.match(line.strip())
                if m:
                    out.append((float(m.group(1)), m.group(3)))
        return out

    def wait_for(self, pattern, after=0.0, timeout=WAIT):
        rx = re.compile(pattern)
        return wait_until(lambda: next((f for t, f in self.frames() if t > after and rx.fullmatch(f)),
                                       None), timeout)


class Demo:
    """The device as a child process, its console in files."""

    def __init__(self, binary, work, tag):
        self.binary, self.work, self.tag = binary, work, tag
        self.stdout = os.path.join(work, tag + ".out")

    def start(self, *args):
        self.start_on(IFACE, *args)

    def start_on(self, iface, *args):
        self.proc = subprocess.Popen([self.binary, "-n", "-D", iface, *args], cwd=self.work,
                                     stdin=subprocess.DEVNULL, stdout=open(self.stdout, "w"),
                                     stderr=open(os.path.join(self.work, self.tag + ".err"), "w"))
        expect(wait_until(lambda: "== Going into application loop ==" in self.out()),
               "the device did not reach its main loop:\n" + self.out())

    def out(self):
        with open(self.stdout, errors="replace") as f:
            # without the redrawn LED line
            return "\n".join(l for l in re.split(r"[\r\n]", f.read())
                             if l and not l.startswith(">"))

    def lines(self, text):
        return [l for l in self.out().split("\n") if text in l]

    def cpu_seconds(self):
        with open("/proc/%d/stat" % self.proc.pid) as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")

    def stop(self):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(timeout=5)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()


class SlcanAdapter:
    """The far end of an slcan line: the kernel makes a controller interface (can0) of the
    pseudo-terminal; this side records what the controller is told and injects frames."""

    N_SLCAN = 17
    TIOCSETD = 0x5423

    def __init__(self):
        import fcntl
        import pty
        self.master, self.slave = pty.openpty()
        fcntl.ioctl(self.slave, self.TIOCSETD, struct.pack("i", self.N_SLCAN))
        self.data = b""
        self.lock = threading.Lock()
        self.stop = threading.Event()
        # The kernel waits for its commands to be read before it goes on.
        self.thread = threading.Thread(target=self.read, daemon=True)
        self.thread.start()

    def read(self):
        import select
        while not self.stop.is_set():
            if select.select([self.master], [], [], 0.05)[0]:
                chunk = os.read(self.master, 4096)
                with self.lock:
                    self.data += chunk

    def text(self):
        with self.lock:
            return self.data.decode(errors="replace")

    def send(self, line):
        os.write(self.master, line.encode() + b"\r")

    def close(self):
        self.stop.set()
        self.thread.join()
        os.close(self.slave)  # the line discipline and can0 go with the terminal
        os.close(self.master)


def send(bus, msg, timeout=WAIT):
    """Send, waiting out a full interface queue (ENOBUFS) like any careful sender."""
    deadline = time.monotonic() + timeout
    while True:
        try:
            bus.send(msg)
            return
        except can.CanError:
            if time.monotonic() > deadline:
                raise
            time.sleep(0.001)


class SdoAbort(Exception):
    pass


class Sdo:
    """A minimal SDO client (CiA 301) on a python-can bus."""

    def __init__(self, bus, node=NODE):
        self.bus, self.tx, self.rx = bus, 0x600 + node, 0x580 + node

    def request(self, data, timeout=WAIT):
        send(self.bus, can.Message(arbitration_id=self.tx, data=bytes(data), is_extended_id=False))
        deadline = time.monotonic() + timeout
        while True:
            left = deadline - time.monotonic()
            m = self.bus.recv(max(left, 0)) if left > 0 else None
            if m is None:
                raise CheckFailed("no SDO response to %s" % bytes(data).hex())
            if (m.arbitration_id == self.rx and not m.is_extended_id and not m.is_remote_frame
                    and not m.is_error_frame):
                if len(m.data) != 8:
                    raise CheckFailed("SDO response of %d bytes" % len(m.data))
                if m.data[0] == 0x80:
                    raise SdoAbort("abort 0x%08X" % struct.unpack_from("<I", m.data, 4)[0])
                return bytes(m.data)

    def upload(self, index, sub):
        r = self.request([0x40, index & 0xFF, index >> 8, sub, 0, 0, 0, 0])
        expect(r[0] & 0xE0 == 0x40 and r[1:4] == bytes([index & 0xFF, index >> 8, sub]),
               "bad initiate upload response " + r.hex())
        if r[0] & 0x02:  # expedited
            n = 4 - ((r[0] >> 2) & 3) if r[0] & 0x01 else 4
            return r[4:4 + n]
        size = struct.unpack_from("<I", r, 4)[0] if r[0] & 0x01 else None
        data, toggle = b"", 0
        while True:
            r = self.request([0x60 | toggle << 4, 0, 0, 0, 0, 0, 0, 0])
            expect(r[0] & 0xE0 == 0x00 and (r[0] >> 4) & 1 == toggle,
                   "bad upload segment %s after %d bytes" % (r.hex(), len(data)))
            data += r[1:1 + 7 - ((r[0] >> 1) & 7)]
            toggle ^= 1
            if r[0] & 0x01:
                break
        expect(size is None or size == len(data), "size %s, got %d bytes" % (size, len(data)))
        return data

    def download(self, index, sub, value):
        n = len(value)
        r = self.request([0x23 | (4 - n) << 2, index & 0xFF, index >> 8, sub, *value,
                          *([0] * (4 - n))])
        expect(r[0] == 0x60, "bad download response " + r.hex())


def sdo_bus():
    return can.Bus(interface="socketcan", channel=IFACE,
                   can_filters=[{"can_id": 0x580 + NODE, "can_mask": 0x7FF, "extended": False}])


def u16_pair(data):
    return struct.unpack("<HH", bytes.fromhex(data))


class Suite:
    def __init__(self, args):
        self.args = args
        self.work = tempfile.mkdtemp(prefix="socketcan-e2e-")
        self.passed = self.failed = 0

    def check(self, name, fn):
        if self.args.only and name not in self.args.only:
            return
        reset_interface()
        started = time.monotonic()
        try:
            fn()
            self.passed += 1
            print("ok   %-28s %5.1f s" % (name, time.monotonic() - started), flush=True)
        except Exception as e:  # every check runs, whatever the one before it did
            self.failed += 1
            print("FAIL %-28s %s: %s" % (name, type(e).__name__, e), flush=True)

    def device(self, tag, *args):
        dump = Dump(os.path.join(self.work, tag + ".log"))
        dump.start()
        demo = Demo(self.args.demo, self.work, tag)
        try:
            demo.start(*args)
        except Exception:
            dump.stop()
            raise
        return dump, demo

    # ---- the checks ----

    def boot_nmt_sdo_frames(self):
        """Boot-up, NMT by cansend, SDO by python-can, 29-bit and remote frames both ways."""
        dump, demo = self.device("main")
        bus = sdo_bus()
        watch = can.Bus(interface="socketcan", channel=IFACE)
        try:
            expect("CAN interface vcan0 (SocketCAN)" in demo.out(), "no interface line:\n" + demo.out())
            expect(dump.wait_for(r"0A0#.*"), "no EMCY")
            first = [f for _, f in dump.frames()][:3]
            expect(first == ["720#00", "720#7F", "0A0#3412010102030405"],
                   "start-up frames on the line: %s" % first)

            t0 = time.time()
            run("cansend", IFACE, "000#0120")
            expect(dump.wait_for(r"720#05", t0), "no Operational heartbeat after NMT start")
            pdo = dump.wait_for(r"1A0#[0-9A-F]{8}", t0)
            expect(pdo, "no TPDO after NMT start")
            expect(sum(u16_pair(pdo[4:])) == 5000, "TPDO counters %s do not add up to 5000" % pdo)

            sdo = Sdo(bus)
            pid = struct.unpack("<I", sdo.upload(0x2002, 0))[0]
            expect(pid == demo.proc.pid, "0x2002 is %d, the device's pid %d" % (pid, demo.proc.pid))
            kernel = sdo.upload(0x2001, 0)
            with open("/proc/version") as f:
                line = f.readline()
            expect(len(kernel) == 256, "0x2001 has %d bytes, not 256" % len(kernel))
            expect(kernel.rstrip(b"\0").decode() == line[:255],
                   "0x2001 %r is not /proc/version's line %r" % (kernel[:40], line[:40]))
            sdo.download(0x6200, 1, b"\x55")
            expect(sdo.upload(0x6200, 1) == b"\x55", "output 0x6200 sub 1 not written")

            # Remote frames to the node: node guarding and the TPDO asked for (no event
            # timer, so only the remote request sends it).
            t1 = time.time()
            run("cansend", IFACE, "720#R")
            expect(dump.wait_for(r"720#[08]5", t1), "no node-guarding answer to 720#R")
            sdo.download(0x1800, 5, b"\x00\x00")
            time.sleep(1.5)
            t2 = time.time()
            send(watch, can.Message(arbitration_id=0x1A0, is_remote_frame=True, dlc=4,
                                    is_extended_id=False))
            expect(dump.wait_for(r"1A0#[0-9A-F]{8}", t2, 2.0), "no TPDO for 1A0#R")

            # 29-bit identifiers: the TPDO sent on one, the RPDO taken from one.
            sdo.download(0x1800, 1, struct.pack("<I", 0x800001A0))
            sdo.download(0x1800, 1, struct.pack("<I", 0x21ABCDEF))
            t3 = time.time()
            send(watch, can.Message(arbitration_id=0x1ABCDEF, is_remote_frame=True, dlc=4,
                                    is_extended_id=True))
            pdo = dump.wait_for(r"01ABCDEF#[0-9A-F]{8}", t3, 2.0)
            expect(pdo, "no 29-bit TPDO for 01ABCDEF#R")
            expect(sum(u16_pair(pdo[9:])) == 5000, "29-bit TPDO %s" % pdo)
            sdo.download(0x1400, 1, struct.pack("<I", 0x80000220))
            sdo.download(0x1400, 1, struct.pack("<I", 0x20012345))
            send(watch, can.Message(arbitration_id=0x12345, data=b"\x0A\x0B\x0C",
                                    is_extended_id=True))
            expect(wait_until(lambda: sdo.upload(0x6200, 3) == b"\x0C", 3.0),
                   "29-bit RPDO 00012345#0A0B0C not applied")
            expect(sdo.upload(0x6200, 1) == b"\x0A" and sdo.upload(0x6200, 2) == b"\x0B",
                   "29-bit RPDO applied only in part")
            expect(not demo.lines("Tr Queue Overflow"), "frames were given up")
        finally:
            bus.shutdown()
            watch.shutdown()
            demo.stop()
            dump.stop()

    def tools_on_the_interface(self):
        """comaster -i and comonitor -i on the interface."""
        dump, demo = self.device("tools")
        mon_out = os.path.join(self.work, "comonitor.out")
        mon = subprocess.Popen([self.args.comonitor, "-v", "-i", IFACE], stdout=open(mon_out, "w"),
                               stderr=subprocess.STDOUT)
        try:
            r = subprocess.run([self.args.comaster, "-i", IFACE, "sdo", "read", str(NODE), "0x1008",
                                "0", "string"], capture_output=True, text=True, timeout=30)
            expect(r.returncode == 0 and r.stdout.strip(), "comaster sdo read: %s %s" % (r.stdout, r.stderr))
            r = subprocess.run([self.args.comaster, "-i", IFACE, "nmt", "start", str(NODE)],
                               capture_output=True, text=True, timeout=30)
            expect(r.returncode == 0, "comaster nmt start: " + r.stderr)
            expect(dump.wait_for(r"720#05"), "no Operational heartbeat after comaster nmt start")

            def decoded():
                with open(mon_out) as f:
                    text = f.read()
                return "TPDO 1 of node 32" in text and "HB node 32" in text
            expect(wait_until(decoded), "comonitor -i decoded no TPDO and heartbeat")
        finally:
            mon.send_signal(signal.SIGTERM)
            mon.wait(timeout=5)
            demo.stop()
            dump.stop()

    def back_pressure(self):
        """A full interface queue refuses the node's writes; nothing is lost, order kept."""
        # One frame queued at most, one leaving every 128 ms: the start-up burst overfills it.
        run("tc", "qdisc", "add", "dev", IFACE, "root", "tbf", "rate", "1kbit", "burst", "16",
            "limit", "16")
        dump, demo = self.device("pressure")
        bus = sdo_bus()
        stop = threading.Event()
        flood = {"sent": 0, "refused": 0}

        def flooder():
            fb = can.Bus(interface="socketcan", channel=IFACE, receive_own_messages=False)
            msg = can.Message(arbitration_id=0x555, data=b"\xAA" * 8, is_extended_id=False)
            while not stop.is_set():
                try:
                    fb.send(msg)
                    flood["sent"] += 1
                except can.CanError:
                    flood["refused"] += 1
                    time.sleep(0.0005)
            fb.shutdown()

        thread = threading.Thread(target=flooder)
        try:
            expect(dump.wait_for(r"0A0#.*"), "no EMCY")
            first = [f for _, f in dump.frames()][:3]
            expect(first == ["720#00", "720#7F", "0A0#3412010102030405"],
                   "start-up frames under back-pressure: %s" % first)
            expect(qdisc_drops() > 0, "the interface queue never refused the node")

            # Now a line kept full by another sender, a few frames deep.
            run("tc", "qdisc", "replace", "dev", IFACE, "root", "tbf", "rate", "64kbit", "burst",
                "16", "limit", "48")
            thread.start()
            t0 = time.time()
            send(bus, can.Message(arbitration_id=0, data=bytes([1, NODE]), is_extended_id=False))
            sdo = Sdo(bus)
            with open("/proc/version") as f:
                line = f.readline()
            for _ in range(3):
                kernel = sdo.upload(0x2001, 0)
                expect(kernel.rstrip(b"\0").decode() == line[:255], "0x2001 garbled under flood")
            time.sleep(max(0.0, 4.0 - (time.time() - t0)))
            stop.set()
            thread.join()
            mine = [(t, f) for t, f in dump.frames() if t > t0 and not f.startswith("555#")]
            beats = [f for _, f in mine if f.startswith("720#")]
            expect(flood["refused"] > 0, "the flood never filled the queue")
            expect(len(beats) >= int(time.time() - t0) - 2 and all(b == "720#05" for b in beats[1:]),
                   "heartbeats under flood: %s" % beats)
            expect(not demo.lines("Tr Queue Overflow"), "frames were given up under flood")
        finally:
            stop.set()
            if thread.is_alive():
                thread.join()
            bus.shutdown()
            demo.stop()
            dump.stop()

    def interface_down_up(self):
        """Down, up, deleted and created again while the device runs."""
        dump, demo = self.device("updown")
        try:
            expect(dump.wait_for(r"0A0#.*"), "no EMCY")
            run("cansend", IFACE, "000#0120")
            expect(dump.wait_for(r"720#05"), "not Operational")
            dump.stop()
            cpu0, wall0 = demo.cpu_seconds(), time.monotonic()
            run("ip", "link", "set", IFACE, "down")
            expect(wait_until(lambda: demo.lines("CAN: Bus Off")), "interface down not reported")
            time.sleep(3)
            share = (demo.cpu_seconds() - cpu0) / (time.monotonic() - wall0)
            # Spinning takes a whole CPU; the idle loop a tenth of the emulated one.
            expect(share < 0.5, "the device used %.0f%% of a CPU while the interface was down" %
                   (share * 100))
            expect(len(demo.lines("CAN: Bus Off")) == 1, "reported more than once:\n" + demo.out())
            run("ip", "link", "set", IFACE, "up")
            dump.start()
            t0 = time.time()
            expect(dump.wait_for(r"720#.*", t0), "no heartbeat after the interface came back")
            expect(wait_until(lambda: len(demo.lines("CAN: Bus On")) == 2), "no bus on after up")
            bus = sdo_bus()
            try:
                expect(Sdo(bus).upload(0x2002, 0), "no SDO after up")
            finally:
                bus.shutdown()

            dump.stop()
            run("ip", "link", "del", IFACE)
            expect(wait_until(lambda: len(demo.lines("CAN: Bus Off")) == 2), "deletion not reported")
            run("ip", "link", "add", "dev", IFACE, "type", "vcan")
            run("ip", "link", "set", IFACE, "up")
            dump.start()
            t1 = time.time()
            expect(dump.wait_for(r"720#.*", t1), "no heartbeat on the new interface")
            expect(wait_until(lambda: len(demo.lines("CAN: Bus On")) == 3), "no bus on after re-creation")
        finally:
            demo.stop()
            dump.stop()

    def error_frames(self):
        """Error frames on the line reach the node as CAN states."""
        dump, demo = self.device("errors")
        bus = can.Bus(interface="socketcan", channel=IFACE)
        # Error frames only: a data filter no frame of this test matches.
        watch = can.Bus(interface="socketcan", channel=IFACE,
                        can_filters=[{"can_id": 0x3FF, "can_mask": 0x1FFFFFFF, "extended": True}])
        try:
            expect(dump.wait_for(r"0A0#.*"), "no EMCY")
            run("cansend", IFACE, "000#0120")
            expect(dump.wait_for(r"720#05"), "not Operational")
            watch.socket.setsockopt(101, 2, struct.pack("=I", 0x1FFFFFFF))  # CAN_RAW_ERR_FILTER

            def error_frame(cls, crtl=0):
                send(bus, can.Message(arbitration_id=cls, is_error_frame=True,
                                      data=bytes([0, crtl, 0, 0, 0, 0, 0, 0])))

            steps = [
                ((CAN_ERR_CRTL, CAN_ERR_CRTL_TX_PASSIVE), "CAN: Passiv"),
                ((CAN_ERR_CRTL, CAN_ERR_CRTL_ACTIVE), "CAN: Bus On"),
                ((CAN_ERR_BUSOFF, 0), "CAN: Bus Off"),
                ((CAN_ERR_RESTARTED, 0), "CAN: Bus On"),
                ((CAN_ERR_CRTL, CAN_ERR_CRTL_RX_OVERFLOW), "COMM-Event CAN Overrun"),
            ]
            for (cls, crtl), text in steps:
                before = len(demo.lines(text))
                error_frame(cls, crtl)
                seen = watch.recv(WAIT)
                expect(seen is not None and seen.is_error_frame and seen.arbitration_id == cls,
                       "error frame 0x%X not seen by another socket" % cls)
                expect(wait_until(lambda: len(demo.lines(text)) > before),
                       "no %r after error frame 0x%X/0x%02X" % (text, cls, crtl))
            # Bus off put the node back into Pre-operational (0x1029 sub 1 = 0); it still talks.
            t0 = time.time()
            expect(dump.wait_for(r"720#7F", t0), "no Pre-operational heartbeat after bus off")
            sdo_b = sdo_bus()
            try:
                expect(Sdo(sdo_b).upload(0x2002, 0), "no SDO after the error frames")
            finally:
                sdo_b.shutdown()
        finally:
            bus.shutdown()
            watch.shutdown()
            demo.stop()
            dump.stop()

    def controller(self):
        """A controller's interface (kind "can", here slcan on a pseudo-terminal whose other end
        plays the adapter): bit rate through rtnetlink, frames through the controller."""
        adapter = SlcanAdapter()
        try:
            expect(wait_until(lambda: subprocess.run(["ip", "link", "show", "can0"],
                                                     capture_output=True).returncode == 0),
                   "no can0 from the slcan line discipline")
            # Down, no rate yet: the device sets -b and brings it up.
            d = Demo(self.args.demo, self.work, "can0-125")
            d.start_on("can0", "-b", "125")
            try:
                out = d.out()
                expect("CAN interface can0 was down: bit rate set, brought up" in out, out)
                expect("CAN interface can0 at 125 kbit/s; after bus off the node restarts the "
                       "controller (netlink)" in out, out)
                link = subprocess.run(["ip", "-d", "link", "show", "can0"], capture_output=True,
                                      text=True).stdout
                expect("bitrate 125000" in link and ",UP" in link, link)
                expect(wait_until(lambda: "S4\r" in adapter.text() and "O\r" in adapter.text()),
                       "the adapter was not set to 125 kbit/s and opened: %r" % adapter.text())
                expect(wait_until(lambda: "t720100\r" in adapter.text()),
                       "no boot-up through the controller: %r" % adapter.text())
                # An SDO request from the line, answered through the controller.
                adapter.send("t620840022000000000000")
                expect(wait_until(lambda: re.search(r"t5A0843022000([0-9A-F]{8})\r", adapter.text())),
                       "no SDO response through the controller: %r" % adapter.text()[-200:])
                pid = re.search(r"t5A0843022000([0-9A-F]{8})\r", adapter.text()).group(1)
                expect(struct.unpack("<I", bytes.fromhex(pid))[0] == d.proc.pid, "pid " + pid)
            finally:
                d.stop()
            # Up at 125: a device asked for 250 keeps the line's rate and says so.
            d = Demo(self.args.demo, self.work, "can0-250")
            d.start_on("can0", "-b", "250")
            try:
                err = open(os.path.join(self.work, "can0-250.err")).read()
                expect("CAN interface can0 runs at 125 kbit/s, not at the 250 kbit/s asked for" in err,
                       "no bit-rate warning: " + err)
                expect("CAN interface can0 at 125 kbit/s;" in d.out(), d.out())
            finally:
                d.stop()
            # Bus off reported by the adapter: the kernel's error frame reaches the node, which
            # tries the netlink restart; slcan has none (nor restart-ms), and the node says so.
            d = Demo(self.args.demo, self.work, "can0-busoff")
            d.start_on("can0", "-b", "125")
            try:
                adapter.send("sb256256")
                expect(wait_until(lambda: d.lines("CAN: Bus Off")), "no bus off from the controller")
                err = os.path.join(self.work, "can0-busoff.err")
                expect(wait_until(lambda: "CAN interface can0 stays bus off: its restart was refused"
                                  in open(err).read()), "no word of the refused restart")
            finally:
                d.stop()
        finally:
            adapter.close()

    def sdo_round_trip(self):
        """Not a check of speed: prints the expedited round trip over the interface."""
        dump, demo = self.device("rtt")
        bus = sdo_bus()
        try:
            sdo = Sdo(bus)
            for _ in range(20):
                sdo.upload(0x1017, 0)
            times = []
            for _ in range(200):
                t = time.perf_counter()
                sdo.upload(0x1017, 0)
                times.append(time.perf_counter() - t)
            times.sort()
            print("     SDO expedited round trip over %s (python-can): median %.3f ms, p99 %.3f ms"
                  % (IFACE, times[100] * 1000, times[197] * 1000))
        finally:
            bus.shutdown()
            demo.stop()
            dump.stop()

    def run(self):
        self.check("boot-nmt-sdo-frames", self.boot_nmt_sdo_frames)
        self.check("tools-on-the-interface", self.tools_on_the_interface)
        self.check("back-pressure", self.back_pressure)
        self.check("interface-down-up", self.interface_down_up)
        self.check("error-frames", self.error_frames)
        self.check("controller", self.controller)
        if self.args.round_trip:
            self.check("sdo-round-trip", self.sdo_round_trip)
        reset_interface()
        if self.failed == 0:
            shutil.rmtree(self.work, ignore_errors=True)
        else:
            for name in sorted(os.listdir(self.work)):
                if name.endswith(".out") or name.endswith(".err"):
                    with open(os.path.join(self.work, name), errors="replace") as f:
                        text = "\n".join(l for l in re.split(r"[\r\n]", f.read())
                                         if l and not l.startswith(">"))
                    print("--- %s ---\n%s" % (name, text[-3000:]))
        print("%d passed, %d failed" % (self.passed, self.failed))
        return 1 if self.failed else 0


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--demo", required=True)
    p.add_argument("--comaster", required=True)
    p.add_argument("--comonitor", required=True)
    p.add_argument("--only", nargs="*")
    p.add_argument("--round-trip", action="store_true", help="also print the SDO round trip")
    args = p.parse_args()
    return Suite(args).run()


if __name__ == "__main__":
    sys.exit(main())
