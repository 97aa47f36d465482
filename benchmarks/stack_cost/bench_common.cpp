#include "bench_common.h"

#include <cstdio>
#include <cstdlib>

extern "C" __attribute__((noinline)) void bench_pass(const bench::Request *pReq) {
    if (pReq == nullptr) {
        coTimerTick();
    } else if (!lean::deliver(pReq->canId, pReq->len, pReq->pData)) {
        std::abort();
    }
    coCommTask();
}

namespace bench {

void exchange(UNSIGNED32 canId, UNSIGNED8 len, const UNSIGNED8 *pData) {
    const Request req = {canId, len, pData};
    bench_pass(&req);
}

bool fail(const char *what) {
    std::fprintf(stderr, "check failed: %s\n", what);
    return false;
}

bool startStack(bool (*configure)()) {
    if (coCanOpenStackInit(nullptr) != RET_OK) return fail("stack start-up");
    if (codrvCanEnable() != RET_OK) return fail("driver enable");
    if (configure != nullptr && !configure()) return false;
    for (int i = 0; i < 8; i++) coCommTask();
    const UNSIGNED8 start[8] = {0x01, 0x00};  // NMT start, all nodes
    if (!lean::offer(0x000, 2, start)) return fail("bus ring");
    for (int i = 0; i < 8; i++) coCommTask();
    if (coNmtGetState() != CO_NMT_STATE_OPERATIONAL) return fail("node operational");
    return true;
}

}  // namespace bench
