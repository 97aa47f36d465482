#!/usr/bin/env python3
"""Write the seed corpus of the fuzz targets: real requests to the demo device (node 32), for
fuzz_sdoblock to the block transfer test device (node 5), and to the LSS test device.

    tests/fuzz/make_corpus.py            # rewrites tests/fuzz/corpus/<target>/

fuzz_stack inputs are sequences of operations, each an operation byte and its arguments, in
the encoding of fuzz_stack.cpp; the helpers below write them. fuzz_cansim_msg inputs are a
selector byte (0 frame text, 1 number or hex text, 2 socketcand stream) and the text.
fuzz_lss inputs are operations in the encoding of fuzz_lss.cpp.
"""
import pathlib
import shutil
import struct

NODE = 32
HERE = pathlib.Path(__file__).resolve().parent

# operation bytes of fuzz_stack.cpp
(FRAME, SDO, UPLOAD, DOWNLOAD, TICKS, NMT, LOCAL_NMT, DRIVER, PASSES, CAN_EVENT, TIME_JUMP,
 FRAME2, RECORD, VERDICT) = range(14)
# indications whose answer a VERDICT operation sets, and answers (index into its table)
IND_READ, IND_CHECK_WRITE, IND_WRITE, IND_NMT, IND_EMCY = range(5)
AGREE, INVALID_VALUE, NO_READ_PERM, ERROR_STORE = 0, 1, 3, 4

# identifier selectors of a frame operation
ID_NMT, ID_SDO_RX, ID_RPDO, ID_TPDO, ID_ERRCTRL = 0, 1, 3, 4, 5
ID_OTHER_NODE_ERRCTRL, ID_SDO_TX, ID_EMCY, ID_SYNC = 6, 7, 8, 9
ID_RPDO_NOW, ID_TPDO_NOW, ID_RAW11, ID_RAW29 = 10, 11, 12, 13


def frame(sel, data=b"", *, extra=b"", ext=False, rtr=False, length=None, raw_slot=False, passes=2):
    """A frame from the bus. raw_slot: written straight into the receive slot with any
    length, as a faulty driver could."""
    flags = (1 if ext else 0) | (2 if rtr else 0) | (4 if raw_slot else 0) | (passes & 3) << 4
    if length is None:
        length = len(data)
    return bytes([FRAME, sel]) + extra + bytes([flags, length]) + data.ljust(8, b"\0")[:8]


def record(sel, flags, length, data=b"", *, status=False):
    """A device record, decoded by the Linux driver (signed 16-bit length, any flags)."""
    return (bytes([RECORD, sel | (0x80 if status else 0)]) + struct.pack("<Ih", flags, length) +
            data.ljust(8, b"\0")[:8])


def verdict(which, answer):
    return bytes([VERDICT, which, answer])


def sdo(cmd, index, sub, data=b""):
    """An SDO request with an explicit command byte and multiplexer."""
    return bytes([SDO, 0xF0, cmd, 0xF0]) + struct.pack("<HB", index, sub) + data.ljust(4, b"\0")[:4]


def upload_segments(n):
    return bytes([UPLOAD, n - 1])


def download_segment(payload, last):
    unused = 7 - len(payload)
    return bytes([DOWNLOAD, (unused << 1) | (0x10 if last else 0)]) + payload.ljust(7, b"\0")


def nmt(cs, node=NODE):
    return bytes([NMT, 0xF0, cs, 0x00 if node == NODE else 0x80])


def ticks(n):
    return bytes([TICKS, n - 1])


def time_jump(n):
    return bytes([TIME_JUMP, n - 1])


def driver(mode, n=0):
    return bytes([DRIVER, mode]) + (bytes([n]) if mode == 2 else b"")


REFUSE, ACCEPT = 1, 0
START, STOP, PREOP, RESET_NODE, RESET_COMM = 0x01, 0x02, 0x80, 0x81, 0x82
BUS_OFF, BUS_ON, PASSIVE = 1, 3, 4


def tpdo_output_port_1(cob_id):
    """TPDO 1 remapped to output port 1 (0x6200 sub 1), inhibit time 20 ms, on cob_id."""
    return (sdo(0x23, 0x1800, 1, struct.pack("<I", 0x800001A0)) + sdo(0x2F, 0x1A00, 0, b"\0") +
            sdo(0x23, 0x1A00, 1, struct.pack("<I", 0x62000108)) + sdo(0x2F, 0x1A00, 0, b"\1") +
            sdo(0x2B, 0x1800, 3, struct.pack("<H", 200)) +
            sdo(0x23, 0x1800, 1, struct.pack("<I", cob_id)))


def stack_seeds():
    s = {}
    s["sdo_upload_expedited"] = (sdo(0x40, 0x1017, 0) + sdo(0x40, 0x1000, 0) +
                                 sdo(0x40, 0x1018, 1) + sdo(0x40, 0x1200, 2))
    s["sdo_upload_segmented_1008"] = sdo(0x40, 0x1008, 0) + upload_segments(6)
    s["sdo_upload_segmented_2003"] = sdo(0x40, 0x2003, 0) + upload_segments(37)
    s["sdo_download_expedited"] = (sdo(0x2F, 0x6200, 1, b"\x5a") + sdo(0x40, 0x6200, 1) +
                                   sdo(0x2B, 0x1017, 0, struct.pack("<H", 500)) +
                                   sdo(0x23, 0x1017, 0, b"\1\2\3\4"))
    s["sdo_download_segmented_2100"] = (sdo(0x21, 0x2100, 0, struct.pack("<I", 10)) +
                                        download_segment(b"hello w", False) +
                                        download_segment(b"ld!", True) +
                                        sdo(0x40, 0x2100, 0) + upload_segments(15))
    # a client gone mid-transfer: the time-out aborts it, the next request is served
    s["sdo_abandoned_download"] = (sdo(0x21, 0x2100, 0, struct.pack("<I", 14)) +
                                   download_segment(b"BBBBBBB", False) + ticks(64) + ticks(64) +
                                   ticks(64) + ticks(64) + sdo(0x40, 0x1000, 0) +
                                   sdo(0x40, 0x2001, 0) + nmt(STOP) + time_jump(256) +
                                   nmt(PREOP) + ticks(64) + ticks(64) + ticks(64) + ticks(64))
    s["sdo_size_mismatch"] = (sdo(0x21, 0x2100, 0, struct.pack("<I", 5)) +
                              download_segment(b"BBBBBBB", False) +
                              sdo(0x21, 0x2100, 0, struct.pack("<I", 60)) +
                              download_segment(b"BBB", True) + sdo(0x40, 0x2100, 0))
    s["sdo_errors"] = (sdo(0x40, 0x1234, 0) + sdo(0x40, 0x1000, 9) + sdo(0x2F, 0x1000, 0, b"\1") +
                       sdo(0xC0, 0x1000, 0) + sdo(0x60, 0, 0) + sdo(0x80, 0x1000, 0) +
                       sdo(0x40, 0x2003, 0) + sdo(0x70, 0, 0) + sdo(0x20, 0x2100, 0))
    s["nmt_commands"] = (nmt(START) + nmt(STOP) + sdo(0x40, 0x1017, 0) + nmt(PREOP) +
                         nmt(START, node=0) + nmt(RESET_COMM) + nmt(RESET_NODE) + nmt(0x42))
    s["rpdo_frames"] = (nmt(START) + frame(ID_RPDO, b"\x01\x02\x03") + frame(ID_RPDO, b"\x11\x22") +
                        frame(ID_RPDO, bytes(range(8))) + frame(ID_RPDO, b"", rtr=True) +
                        sdo(0x40, 0x6200, 2))
    s["remote_requests"] = (frame(ID_ERRCTRL, rtr=True) + nmt(START) +
                            frame(ID_TPDO, rtr=True) + frame(ID_ERRCTRL, rtr=True, length=1))
    s["other_node_bootup"] = (frame(ID_OTHER_NODE_ERRCTRL, b"\x00", extra=bytes([5])) +
                              frame(ID_OTHER_NODE_ERRCTRL, b"\x7f", extra=bytes([5])) +
                              frame(ID_SYNC) + frame(ID_SDO_TX, bytes(8)))
    s["tpdo_config"] = (tpdo_output_port_1(0x000001A5) + nmt(START) +
                        sdo(0x2F, 0x6200, 1, b"\x33") + ticks(64) + ticks(64))
    # remote requests faster than the inhibit time, each for new data: one held frame
    s["tpdo_inhibit_newest"] = (tpdo_output_port_1(0x000001A0) + nmt(START) +
                                b"".join(frame(ID_RPDO, bytes([i, 0, 0])) +
                                         frame(ID_TPDO_NOW, rtr=True) for i in range(1, 9)) +
                                ticks(20) + sdo(0x40, 0x1017, 0))
    s["heartbeat_refused_writes"] = (sdo(0x2B, 0x1017, 0, struct.pack("<H", 1)) + driver(REFUSE) +
                                     ticks(20) + driver(ACCEPT) + ticks(4) +
                                     sdo(0x2B, 0x1017, 0, b"\0\0"))
    s["faulty_driver_lengths"] = (frame(ID_SDO_RX, b"\x40\x17\x10\x00", length=255, raw_slot=True) +
                                  frame(ID_RPDO, b"\1\2\3", length=9, raw_slot=True) +
                                  frame(ID_RAW29, bytes(8), extra=struct.pack("<I", 0x1234567),
                                        ext=True) +
                                  frame(ID_NMT, b"\x01\x20", length=200, raw_slot=True))
    s["device_records"] = (record(ID_SDO_RX, 0, 8, b"\x40\x00\x10\x00") +
                           record(ID_SDO_RX, 0, 64, b"\x40\x08\x10\x00") +
                           record(ID_SDO_RX, 0, -1) + record(ID_SDO_RX, 0, 65) +
                           record(ID_ERRCTRL, 0x01, 0) + record(ID_RPDO, 0x04, 3, b"\1\2\3") +
                           record(0, 0x20, 0, status=True) + record(0, 0x42, 0, status=True) +
                           record(0, 0x00, 0, status=True))
    s["sdo_segmented_small"] = (sdo(0x21, 0x1017, 0, struct.pack("<I", 2)) +
                                download_segment(b"\xf4\x01", True) +
                                sdo(0x21, 0x6200, 2, struct.pack("<I", 1)) +
                                download_segment(b"\x7e", True) + sdo(0x40, 0x1017, 0))
    s["application_refuses"] = (verdict(IND_READ, NO_READ_PERM) + sdo(0x40, 0x1017, 0) +
                                verdict(IND_READ, AGREE) + verdict(IND_CHECK_WRITE, INVALID_VALUE) +
                                sdo(0x2F, 0x6200, 1, b"\x11") + verdict(IND_CHECK_WRITE, AGREE) +
                                verdict(IND_WRITE, ERROR_STORE) + sdo(0x2F, 0x6200, 1, b"\x22") +
                                sdo(0x21, 0x2100, 0, struct.pack("<I", 3)) +
                                download_segment(b"abc", True) + verdict(IND_WRITE, AGREE) +
                                verdict(IND_NMT, ERROR_STORE) + nmt(START) + verdict(IND_NMT, AGREE) +
                                nmt(START) + verdict(IND_EMCY, ERROR_STORE) + frame(ID_RPDO, b"\1"))
    s["bus_off_operational"] = (nmt(START) + bytes([CAN_EVENT, PASSIVE, CAN_EVENT, BUS_OFF]) +
                                bytes([CAN_EVENT, BUS_ON]) + sdo(0x40, 0x1001, 0))
    s["emcy_inhibit"] = (sdo(0x2B, 0x1015, 0, struct.pack("<H", 100)) + nmt(START) +
                         frame(ID_RPDO, b"\1") + frame(ID_RPDO, b"\2\3") + frame(ID_RPDO, b"") +
                         ticks(10) + sdo(0x40, 0x1003, 1) + sdo(0x2F, 0x1003, 0, b"\0"))
    s["receive_flood"] = b"".join(frame(ID_SDO_RX, b"\x40\x00\x10\x00", passes=0)
                                  for _ in range(7)) + bytes([PASSES, 15])
    s["time_jump"] = nmt(START) + time_jump(256) + time_jump(256) + bytes([LOCAL_NMT, 3])
    return s


def cansim_seeds():
    frames = ["123#1122", "12345678#", "123#R", "7FF#R8", "000#0011223344556677", "1.2#",
              "1FFFFFFF#DEAD.BEEF", "720#7F", "5A0#4317100000E80300", "800#00", "123#R9"]
    s = {f"frame_{i}": b"\0" + t.encode() for i, t in enumerate(frames)}
    numbers = ["0x10", "-1", "255", "0777", "DEADbeef", "", "12345678901234567890"]
    s.update({f"number_{i}": b"\1" + t.encode() for i, t in enumerate(numbers)})
    # socketcand sessions as python-can and cansocket clients open them, and odd streams
    streams = ["< open vcan0 >< rawmode >< send 620 8 40 17 10 00 00 00 00 00 >",
               "< send 000 2 1 20 >  < sendrtr 720 1 >\n< send 12345678 0 >",
               "< send 1A0 4 >< echo >< bcmmode >< add 1 0 123 8 >",
               "junk< open >< open a b >< send 800 1 00 >< send 7FF 9 0 >< frame 1 2 >",
               "<<>> < rawmode" , "<" + "x" * 300 + ">"]
    s.update({f"socketcand_{i}": b"\2" + t.encode() for i, t in enumerate(streams)})
    return s


# operation bytes of fuzz_sdoblock.cpp
B_FRAME, B_BURST, B_PASSES, B_TICKS, B_REFUSE = range(5)


def block_seeds():
    """Block uploads and downloads of the block transfer test device (node 5)."""
    def req(*data):
        return bytes([B_FRAME]) + bytes(data).ljust(8, b"\0")

    def burst(n, last, payload=b"block!!"):
        return bytes([B_BURST, n | (0x80 if last else 0)]) + payload * n

    s = {}
    s["upload_domain_crc"] = (req(0xA4, 0x00, 0x20, 0x00, 127, 0) + req(0xA3) +
                              bytes([B_PASSES, 31]) * 4 + req(0xA2, 127, 127) +
                              bytes([B_PASSES, 31]) * 4)
    s["upload_text_lost"] = (req(0xA0, 0x03, 0x20, 0x00, 5, 0) + req(0xA3) + req(0xA2, 2, 5) +
                             req(0xA2, 3, 5) + req(0xA1))
    s["upload_switch"] = req(0xA4, 0x02, 0x20, 0x00, 16, 4) + req(0xA4, 0x03, 0x20, 0x00, 16, 32)
    s["download_label"] = (req(0xC6, 0x01, 0x20, 0x00, 14) + burst(2, True) +
                           req(0xC1, 0x00, 0x00))
    s["download_domain_gap"] = (req(0xC2, 0x00, 0x20, 0x00, 0x00, 0x01) + burst(3, False) +
                                bytes([B_BURST, 127]) + b"x" * 7 * 127 + burst(34, True) +
                                req(0xC1 | 3 << 2))
    s["download_refused_then_time_out"] = (req(0xC4, 0x02, 0x20, 0x00) + bytes([B_REFUSE, 1]) +
                                           burst(1, True, b"\1\2\3\4\0\0\0") +
                                           bytes([B_REFUSE, 0]) + bytes([B_TICKS, 63]) * 4)
    s["upload_queue_full"] = (bytes([B_REFUSE, 1]) + req(0xA0, 0x00, 0x20, 0x00, 127, 0) +
                              req(0xA3) + bytes([B_REFUSE, 0, B_PASSES, 31]) + req(0x80))


# operation bytes of fuzz_lss.cpp, and its table of LSS specifiers
(LSS_REQUEST, LSS_RAW, LSS_NMT, LSS_TICKS, LSS_RESTART, LSS_FASTSCAN) = range(6)
LSS_SPECIFIERS = [0x04, 0x11, 0x13, 0x15, 0x17, 0x40, 0x41, 0x42, 0x43, 0x46, 0x47, 0x48, 0x49,
                  0x4A, 0x4B, 0x4C, 0x51, 0x5A, 0x5B, 0x5C, 0x5D, 0x5E]
# the LSS test device's address (tests/lss/device/lss_identity.h)
LSS_ADDRESS = [0x12345678, 0x00004C55, 0x00010003, 0x0BADCAFE]


def lss(cs, data=b""):
    return bytes([LSS_REQUEST, LSS_SPECIFIERS.index(cs)]) + data.ljust(7, b"\0")[:7]


def lss_value(cs, value):
    return lss(cs, struct.pack("<I", value))


def fastscan(id_number, bit, sub, nxt):
    return bytes([LSS_FASTSCAN]) + struct.pack("<I", id_number) + bytes([bit, sub, nxt])


def lss_seeds():
    s = {}
    config = lss(0x04, b"\1")
    s["configure_store_boot"] = (config + lss(0x11, b"\x22") + lss(0x13, b"\0\2") +
                                 lss(0x17) + lss(0x04, b"\0") + bytes([LSS_TICKS, 20]) +
                                 bytes([LSS_NMT, 0x01, 0x22, LSS_TICKS, 20]) +
                                 bytes([LSS_RESTART, 0, LSS_TICKS, 10]))
    s["activate_bit_timing"] = (config + lss(0x13, b"\0\3") + lss(0x15, b"\x0A") +
                                bytes([LSS_TICKS, 5, LSS_TICKS, 5]) + lss(0x5E))
    s["inquiries"] = config + b"".join(lss(cs) for cs in (0x5A, 0x5B, 0x5C, 0x5D, 0x5E))
    s["selective"] = b"".join(lss_value(0x40 + i, a) for i, a in enumerate(LSS_ADDRESS))
    s["identify"] = (lss_value(0x46, LSS_ADDRESS[0]) + lss_value(0x47, LSS_ADDRESS[1]) +
                     lss_value(0x48, 0) + lss_value(0x49, 0xFFFFFFFF) + lss_value(0x4A, 0) +
                     lss_value(0x4B, 0xFFFFFFFF) + lss(0x4C))
    scan = fastscan(0, 0x80, 0, 0)
    for sub, value in enumerate(LSS_ADDRESS):
        for bit in range(31, -1, -1):
            scan += fastscan(value & ~((1 << bit) - 1) & ~(1 << bit) & 0xFFFFFFFF, bit, sub, sub)
        scan += fastscan(value, 0, sub, (sub + 1) % 4)
    s["fastscan"] = scan + lss(0x11, b"\x10") + lss(0x04, b"\0")
    s["raw_lengths"] = b"".join(bytes([LSS_RAW, n]) + b"\x04\x01" + bytes(6) for n in range(9))
    s["store_fails"] = (bytes([LSS_RESTART, 2]) + config + lss(0x11, b"\x05") + lss(0x17) +
                        bytes([LSS_RESTART, 1]))
    return s


def write(target, seeds):
    d = HERE / "corpus" / target
    if d.exists():
        shutil.rmtree(d)
    d.mkdir(parents=True)
    for name, data in seeds.items():
        (d / name).write_bytes(data)
    print(f"{target}: {len(seeds)} inputs, {sum(len(v) for v in seeds.values())} bytes")


if __name__ == "__main__":
    write("fuzz_stack", stack_seeds())
    write("fuzz_sdoblock", block_seeds())
    write("fuzz_cansim_msg", cansim_seeds())
    write("fuzz_lss", lss_seeds())
