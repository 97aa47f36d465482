// Instructions the SYNC service spends per SYNC: the SYNC test device (tests/sync/device) on
// the lean driver, after start-up and NMT start. Measured as bench_stack does (run.sh):
// callgrind counts inside bench_pass() for N = 0 and N > 0.
//
//   bench_sync N OPERATION
//
//   sync         a SYNC received: TPDO 1 (type 1) sent at every SYNC, TPDO 2 (type 3) at
//                every third, the application's SYNC indication called
//   supervised   the same with the time-out (0x1006) and the window (0x1007) running
//   rpdo         the synchronous RPDO received, then the SYNC that applies it
//   produce      the node as producer, one SYNC per tick: the tick, the SYNC and its PDOs
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "bench_common.h"

namespace {

enum class Op { sync, supervised, rpdo, produce };

struct OpName {
    const char *name;
    Op op;
};
constexpr OpName kOps[] = {{"sync", Op::sync},
                           {"supervised", Op::supervised},
                           {"rpdo", Op::rpdo},
                           {"produce", Op::produce}};

constexpr UNSIGNED32 kSync = 0x080;
constexpr UNSIGNED32 kRpdo = 0x211;
constexpr UNSIGNED32 kTpdo1 = 0x191;
const UNSIGNED8 kNoData[8] = {};

unsigned long syncsSeen = 0;
void syncInd(UNSIGNED8) {
    syncsSeen++;
}

}  // namespace

namespace {

using bench::exchange;
using bench::fail;

Op chosen = Op::sync;

void operation(Op op, long i) {
    switch (op) {
        case Op::sync:
        case Op::supervised:
            exchange(kSync, 0, kNoData);
            break;
        case Op::rpdo: {
            const UNSIGNED8 data[8] = {static_cast<UNSIGNED8>(i), static_cast<UNSIGNED8>(i >> 8)};
            exchange(kRpdo, 2, data);
            exchange(kSync, 0, kNoData);
            break;
        }
        case Op::produce:
            bench_pass(nullptr);
            break;
    }
}

// Frames of n operations from a phase of 0 (TPDO 2 at every third SYNC).
unsigned long framesOf(Op op, unsigned long n) {
    return n + n / 3u + (op == Op::produce ? n : 0u);
}

bool write32(UNSIGNED16 index, UNSIGNED32 value) {
    return coOdPutObj_u32(index, 0, value) == RET_OK;
}

// The SYNC indication, and the objects the chosen operation needs, before the NMT start.
bool configure() {
    if (coEventRegister_SYNC(syncInd) != RET_OK) return fail("SYNC indication");
    if (chosen == Op::supervised && (!write32(0x1006, 1000000) || !write32(0x1007, 500000))) {
        return fail("time-out and window set");
    }
    if (chosen == Op::produce && (!write32(0x1006, 5000) || !write32(0x1005, 0x40000080))) {
        return fail("producer set");
    }
    return true;
}

// Three operations (one TPDO 2 cycle) answered as the SYNC demands, outside the region;
// the first SYNC also sends TPDO 3, whose start-up event it takes.
bool verify(Op op) {
    const unsigned long frames = lean::sentCount;
    const unsigned long syncs = syncsSeen;
    for (long i = 0; i < 3; i++) operation(op, 0x1230 + i);
    for (int i = 0; i < 4; i++) coCommTask();
    if (syncsSeen != syncs + 3) return fail("three SYNCs indicated");
    if (lean::sentCount != frames + framesOf(op, 3) + 1u) return fail("the PDOs of three SYNCs");
    if (lean::lastSent.canId == kTpdo1) return fail("TPDO 2 last, after the third SYNC");
    if (op == Op::rpdo) {
        UNSIGNED16 output = 0;
        if (coOdGetObj_u16(0x2000, 1, &output) != RET_OK || output != 0x1232) {
            return fail("RPDO applied at its SYNC");
        }
    }
    return true;
}

}  // namespace

int main(int argc, char **argv) {
    const OpName *pOp = nullptr;
    if (argc == 3) {
        for (const OpName &o : kOps) {
            if (std::strcmp(argv[2], o.name) == 0) pOp = &o;
        }
    }
    if (pOp == nullptr) {
        std::fprintf(stderr, "usage: %s N sync|supervised|rpdo|produce\n", argv[0]);
        return 1;
    }
    const long n = std::strtol(argv[1], nullptr, 10);
    chosen = pOp->op;
    if (!bench::startStack(configure) || !verify(pOp->op)) return 2;

    const unsigned long before = lean::sentCount;
    for (long i = 0; i < n; i++) operation(pOp->op, i);
    for (int i = 0; i < 4; i++) coCommTask();  // the last frames retired, outside the count
    const unsigned long sent = lean::sentCount - before;
    const unsigned long expected = framesOf(pOp->op, static_cast<unsigned long>(n));
    if (sent != expected) {
        std::fprintf(stderr, "%lu frames sent, %lu expected\n", sent, expected);
        return 3;
    }
    std::printf("%ld %s operations, %lu frames sent\n", n, pOp->name, sent);
    return 0;
}
