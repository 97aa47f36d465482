"""An SDO client with block upload and block download (CiA 301), on python-can.

Written from the standard, independent of the stack, for the end-to-end test of the block
transfer option (sdoblock_e2e_test.cpp), run with Debian's /usr/bin/python3:

    block_client.py HOST PORT NODE upload INDEX SUB BLKSIZE PST CRC (MUL ADD | text)
    block_client.py HOST PORT NODE download INDEX SUB SIZE CRC MUL ADD

The data are the pattern byte i = (i * MUL + ADD) & 0xFF: an upload checks that it got them
(or, with "text", shows them), a download sends them. CRC is 1 or 0 (whether the client offers
the CRC). Prints "ready" once on the bus, then one line
    upload|download N bytes crc XXXX sub-blocks B repeated R [text]
(XXXX: CRC-16 of the data, R: sub-blocks that had to be sent again from a lost segment), or
"switched N bytes [text]" for an upload the server made segmented or expedited (protocol
switch), and exits 0; "FAIL: ..." and 1 on the first fault, "ABORT XXXXXXXX" and 2 when the server
aborts. Every wait is bounded.
"""
import struct
import sys
import time

import can

WAIT = 5.0  # seconds, bound of every wait for the server


class Fail(Exception):
    pass


class Aborted(Exception):
    pass


def crc16(data):
    """CRC-16 of CiA 301 block transfer: polynomial 0x1021, initial value 0."""
    crc = 0
    for b in data:
        crc ^= b << 8
        for _ in range(8):
            crc = ((crc << 1) ^ 0x1021) if crc & 0x8000 else crc << 1
            crc &= 0xFFFF
    return crc


def pattern(size, mul, add):
    return bytes((i * mul + add) & 0xFF for i in range(size))


class Client:
    def __init__(self, bus, node):
        self.bus = bus
        self.request_id = 0x600 + node
        self.answer_id = 0x580 + node

    def send(self, data):
        data = bytes(data) + bytes(8 - len(data))
        self.bus.send(can.Message(arbitration_id=self.request_id, is_extended_id=False,
                                  data=data))

    def answer(self):
        end = time.monotonic() + WAIT
        while True:
            left = end - time.monotonic()
            if left <= 0:
                raise Fail("no answer from the server")
            msg = self.bus.recv(left)
            if msg is not None and msg.arbitration_id == self.answer_id:
                if len(msg.data) != 8:
                    raise Fail("answer of %d bytes" % len(msg.data))
                return bytes(msg.data)

    @staticmethod
    def mux(index, sub):
        return [index & 0xFF, index >> 8, sub]

    def check_abort(self, frame):
        if frame[0] == 0x80:
            raise Aborted("%08X" % struct.unpack_from("<I", frame, 4)[0])

    def upload(self, index, sub, blksize, pst, crc):
        """Block upload; (data, sub-blocks, repeated) or, after a protocol switch,
        (data, None, None)."""
        self.send([0xA0 | (0x04 if crc else 0)] + self.mux(index, sub) + [blksize, pst])
        r = self.answer()
        self.check_abort(r)
        if r[0] & 0xE0 == 0x40:
            return self.segmented_rest(r, index, sub), None, None
        if r[0] & 0xE1 != 0xC0 or list(r[1:4]) != self.mux(index, sub):
            raise Fail("initiate block upload answered %s" % r.hex())
        both_crc = crc and r[0] & 0x04
        size = struct.unpack_from("<I", r, 4)[0] if r[0] & 0x02 else None
        self.send([0xA3])
        data = bytearray()
        blocks = repeated = 0
        while True:
            expected, last, ended = 1, False, False
            while not ended:
                f = self.answer()
                self.check_abort(f)
                seqno, c = f[0] & 0x7F, f[0] & 0x80
                if seqno == expected and not last:
                    data += f[1:8]
                    expected += 1
                    last = bool(c)
                # a segment after a lost one is passed over; the sub-block ends all the same
                ended = bool(c) or seqno == blksize
            blocks += 1
            if not last and expected - 1 < blksize:
                repeated += 1
            self.send([0xA2, expected - 1, blksize])
            if last:
                break
        e = self.answer()
        self.check_abort(e)
        if e[0] & 0xE3 != 0xC1:
            raise Fail("end of block upload expected, got %s" % e.hex())
        n = (e[0] >> 2) & 7
        del data[len(data) - n:]
        if size is not None and len(data) != size:
            raise Fail("%d bytes, the server announced %d" % (len(data), size))
        if both_crc and crc16(data) != struct.unpack_from("<H", e, 1)[0]:
            raise Fail("CRC %04X of the data, the server says %04X"
                       % (crc16(data), struct.unpack_from("<H", e, 1)[0]))
        self.send([0xA1])
        return bytes(data), blocks, repeated

    def segmented_rest(self, r, index, sub):
        if r[0] & 0x02:  # expedited
            n = 4 - ((r[0] >> 2) & 3) if r[0] & 0x01 else 4
            return bytes(r[4:4 + n])
        size = struct.unpack_from("<I", r, 4)[0]
        data = bytearray()
        toggle = 0
        while True:
            self.send([0x60 | toggle])
            s = self.answer()
            self.check_abort(s)
            if s[0] & 0xE0 != 0x00 or s[0] & 0x10 != toggle:
                raise Fail("upload segment answered %s" % s.hex())
            n = 7 - ((s[0] >> 1) & 7) if s[0] & 0x01 else 7
            data += s[1:1 + n]
            toggle ^= 0x10
            if s[0] & 0x01:
                break
        if len(data) != size:
            raise Fail("%d bytes, the server announced %d" % (len(data), size))
        return bytes(data)

    def download(self, index, sub, data, crc):
        """Block download; (sub-blocks, repeated)."""
        self.send([0xC0 | (0x04 if crc else 0) | 0x02] + self.mux(index, sub)
                  + list(struct.pack("<I", len(data))))
        r = self.answer()
        self.check_abort(r)
        if r[0] & 0xE3 != 0xA0 or list(r[1:4]) != self.mux(index, sub):
            raise Fail("initiate block download answered %s" % r.hex())
        both_crc = crc and r[0] & 0x04
        blksize = r[4]
        offset = 0
        blocks = repeated = 0
        while True:
            if not 1 <= blksize <= 127:
                raise Fail("block size %d" % blksize)
            seqno = 0
            last = False
            while seqno < blksize and not last:
                at = offset + 7 * seqno
                chunk = data[at:at + 7]
                last = at + 7 >= len(data)
                seqno += 1
                self.send([seqno | (0x80 if last else 0)] + list(chunk))
            a = self.answer()
            self.check_abort(a)
            if a[0] != 0xA2:
                raise Fail("sub-block answered %s" % a.hex())
            ackseq = a[1]
            if ackseq > seqno:
                raise Fail("the server confirms segment %d of %d" % (ackseq, seqno))
            blocks += 1
            if ackseq < seqno:
                repeated += 1
            offset += 7 * ackseq
            blksize = a[2]
            if last and ackseq == seqno:
                break
        n = (7 - len(data) % 7) % 7
        c = crc16(data) if both_crc else 0
        self.send([0xC1 | n << 2, c & 0xFF, c >> 8])
        e = self.answer()
        self.check_abort(e)
        if e[0] != 0xA1:
            raise Fail("end of block download answered %s" % e.hex())
        return blocks, repeated


def main(argv):
    host, port, node, op = argv[1], int(argv[2]), int(argv[3], 0), argv[4]
    bus = can.Bus(interface="socketcand", host=host, port=port, channel="vcan0")
    print("ready", flush=True)
    client = Client(bus, node)
    try:
        if op == "upload":
            index, sub, blksize, pst, crc = (int(a, 0) for a in argv[5:10])
            data, blocks, repeated = client.upload(index, sub, blksize, pst, crc)
            shown = ""
            if argv[10:] == ["text"]:
                shown = " " + data.decode("ascii", "replace")
            else:
                want = pattern(len(data), int(argv[10], 0), int(argv[11], 0))
                if data != want:
                    at = next(i for i in range(len(data)) if data[i] != want[i])
                    raise Fail("byte %d is %02X, not %02X" % (at, data[at], want[at]))
            if blocks is None:
                print("switched %d bytes%s" % (len(data), shown), flush=True)
            else:
                print("upload %d bytes crc %04X sub-blocks %d repeated %d%s"
                      % (len(data), crc16(data), blocks, repeated, shown), flush=True)
        elif op == "download":
            index, sub, size, crc, mul, add = (int(a, 0) for a in argv[5:11])
            data = pattern(size, mul, add)
            blocks, repeated = client.download(index, sub, data, crc)
            print("download %d bytes crc %04X sub-blocks %d repeated %d"
                  % (len(data), crc16(data), blocks, repeated), flush=True)
        else:
            raise Fail("unknown operation " + op)
    except Fail as e:
        print("FAIL: %s" % e, flush=True)
        return 1
    except Aborted as e:
        print("ABORT %s" % e, flush=True)
        return 2
    finally:
        bus.shutdown()
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
