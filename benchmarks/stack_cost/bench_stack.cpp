// Instructions the stack spends per operation: the demo device on the lean driver, after
// start-up and NMT start. Each request goes in through the driver's receive call, as a
// controller's receive interrupt hands it over (a receive buffer taken, filled, the
// communication task woken), and one pass of the communication task then handles it: the
// response reaches the driver side within that pass, which also retires it.
//
//   bench_stack N OPERATION
//
// runs N operations; run.sh counts with callgrind the instructions inside bench_pass(),
// the measured region, for N = 0 and N > 0. The region starts with the driver's receive
// call and ends with the pass that hands the response to the driver; building the request
// and the loop around are outside it. Operations:
//   upload     expedited upload of 0x1017
//   download   expedited download of 0x6200 sub 1
//   segmented  segmented upload of 0x2003, 256 bytes: all 38 request/response exchanges
//   rpdo       receive PDO 1, 3 bytes on 0x220
//   idle       one timer tick followed by one pass, heartbeat and TPDO timers running
// Every operation is checked once before the measured region, and the frames sent inside
// it are counted afterwards.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "bench_common.h"

namespace {

enum class Op { upload, download, segmented, rpdo, idle };

struct OpName {
    const char *name;
    Op op;
};
constexpr OpName kOps[] = {{"upload", Op::upload},
                           {"download", Op::download},
                           {"segmented", Op::segmented},
                           {"rpdo", Op::rpdo},
                           {"idle", Op::idle}};

constexpr UNSIGNED32 kSdoRequest = 0x620;
constexpr UNSIGNED32 kSdoResponse = 0x5A0;
constexpr UNSIGNED32 kRpdo = 0x220;
constexpr unsigned kSegments = 37;            // 256 bytes: 36 x 7 + 4
constexpr unsigned kTicksPerSecond = 200;     // 5 ms tick
constexpr unsigned kFramesPerSecondIdle = 2;  // heartbeat + TPDO 1, both every 1000 ms

const UNSIGNED8 kUpload[8] = {0x40, 0x17, 0x10, 0x00, 0, 0, 0, 0};
const UNSIGNED8 kSegInit[8] = {0x40, 0x03, 0x20, 0x00, 0, 0, 0, 0};
const UNSIGNED8 kSeg[2][8] = {{0x60, 0, 0, 0, 0, 0, 0, 0}, {0x70, 0, 0, 0, 0, 0, 0, 0}};

// Value written by the i-th download or RPDO, so every write changes the output.
UNSIGNED8 valueFor(long i) {
    return static_cast<UNSIGNED8>(0x5A + i);
}

using bench::exchange;
using bench::fail;

void operation(Op op, long i) {
    switch (op) {
        case Op::upload:
            exchange(kSdoRequest, 8, kUpload);
            break;
        case Op::download: {
            const UNSIGNED8 req[8] = {0x2F, 0x00, 0x62, 0x01, valueFor(i), 0, 0, 0};
            exchange(kSdoRequest, 8, req);
            break;
        }
        case Op::segmented:
            exchange(kSdoRequest, 8, kSegInit);
            for (unsigned s = 0; s < kSegments; s++) exchange(kSdoRequest, 8, kSeg[s & 1u]);
            break;
        case Op::rpdo: {
            const UNSIGNED8 data[8] = {valueFor(i), valueFor(i + 1), valueFor(i + 2)};
            exchange(kRpdo, 3, data);
            break;
        }
        case Op::idle:
            bench_pass(nullptr);
            break;
    }
}

unsigned long framesPerOp(Op op) {
    switch (op) {
        case Op::upload:
        case Op::download:
            return 1;
        case Op::segmented:
            return 1 + kSegments;
        default:
            return 0;
    }
}

bool lastIs(UNSIGNED32 canId, UNSIGNED8 len, const UNSIGNED8 *pData) {
    return lean::lastSent.canId == canId && lean::lastSent.len == len &&
           std::memcmp(lean::lastSent.data, pData, len) == 0;
}

// One operation of each kind answered as the protocol demands (outside the region).
bool verify(Op op) {
    const unsigned long before = lean::sentCount;
    switch (op) {
        case Op::upload: {
            operation(op, 0);
            const UNSIGNED8 answer[8] = {0x4B, 0x17, 0x10, 0x00, 0xE8, 0x03, 0, 0};
            if (lean::sentCount != before + 1 || !lastIs(kSdoResponse, 8, answer)) {
                return fail("upload of 0x1017 answered 1000");
            }
            return true;
        }
        case Op::download: {
            operation(op, 0);
            const UNSIGNED8 answer[8] = {0x60, 0x00, 0x62, 0x01, 0, 0, 0, 0};
            UNSIGNED8 value = 0;
            if (lean::sentCount != before + 1 || !lastIs(kSdoResponse, 8, answer) ||
                coOdGetObj_u8(0x6200, 1, &value) != RET_OK || value != valueFor(0)) {
                return fail("download of 0x6200 sub 1 confirmed and stored");
            }
            return true;
        }
        case Op::segmented: {
            exchange(kSdoRequest, 8, kSegInit);
            const UNSIGNED8 init[8] = {0x41, 0x03, 0x20, 0x00, 0x00, 0x01, 0, 0};
            if (lean::sentCount != before + 1 || !lastIs(kSdoResponse, 8, init)) {
                return fail("segmented upload of 0x2003 opened with size 256");
            }
            for (unsigned s = 0; s < kSegments; s++) {
                exchange(kSdoRequest, 8, kSeg[s & 1u]);
                const bool last = s + 1 == kSegments;
                const UNSIGNED8 expect =
                    static_cast<UNSIGNED8>((s & 1u) << 4 | (last ? (3u << 1 | 1u) : 0u));
                if (lean::sentCount != before + 2 + s || lean::lastSent.canId != kSdoResponse ||
                    lean::lastSent.data[0] != expect) {
                    return fail("upload segment with toggle bit, last one with 4 bytes");
                }
            }
            return true;
        }
        case Op::rpdo: {
            operation(op, 7);
            UNSIGNED8 v[3] = {};
            for (UNSIGNED8 sub = 1; sub <= 3; sub++) (void)coOdGetObj_u8(0x6200, sub, &v[sub - 1]);
            if (lean::sentCount != before || v[0] != valueFor(7) || v[1] != valueFor(8) ||
                v[2] != valueFor(9)) {
                return fail("RPDO written into 0x6200 sub 1 to 3");
            }
            return true;
        }
        case Op::idle:
            for (unsigned t = 0; t < 2 * kTicksPerSecond; t++) operation(op, 0);
            if (lean::sentCount != before + 2 * kFramesPerSecondIdle) {
                return fail("heartbeat and TPDO 1 sent once a second each");
            }
            return true;
    }
    return false;
}

}  // namespace

void run(long n, Op op) {
    for (long i = 0; i < n; i++) operation(op, i);
}

int main(int argc, char **argv) {
    const OpName *pOp = nullptr;
    if (argc == 3) {
        for (const OpName &o : kOps) {
            if (std::strcmp(argv[2], o.name) == 0) pOp = &o;
        }
    }
    if (pOp == nullptr) {
        std::fprintf(stderr, "usage: %s N upload|download|segmented|rpdo|idle\n", argv[0]);
        return 1;
    }
    const long n = std::strtol(argv[1], nullptr, 10);
    if (!bench::startStack(nullptr) || !verify(pOp->op)) return 2;
    // no message left behind for the measured passes
    for (int i = 0; i < 4; i++) coCommTask();

    const unsigned long before = lean::sentCount;
    run(n, pOp->op);
    const unsigned long sent = lean::sentCount - before;
    unsigned long expected = framesPerOp(pOp->op) * static_cast<unsigned long>(n);
    if (pOp->op == Op::idle) expected = sent;  // phase-dependent; checked by verify()
    if (sent != expected) {
        std::fprintf(stderr, "%lu frames sent in the region, %lu expected\n", sent, expected);
        return 3;
    }
    std::printf("%ld %s operations, %lu frames sent\n", n, pOp->name, sent);
    return 0;
}
