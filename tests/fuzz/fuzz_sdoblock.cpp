// libFuzzer target: SDO block transfer on its test device (tests/sdoblock, node 5) with the
// recording driver double. The input is a sequence of operations, each an operation byte and
// its arguments (make_corpus.py writes the seeds):
//   0 frame     data[8]: one request on 0x605
//   1 burst     ctl data...: a run of block download segments numbered from ctl & 0x7F down
//               to 1 of them (1..127), the last marked when ctl & 0x80, 7 data bytes each
//   2 passes    n: 1..32 passes of the communication task
//   3 ticks     n: 1..64 timer ticks, each followed by a pass
//   4 refuse    n: the device refuses writes (n odd) or takes them again
// Checked on every step: each frame the node sends is an 8-byte SDO answer on 0x585 or a
// heartbeat (after the boot-up), and an abort carries a CiA 301 abort code of the server. At the
// end the client aborts whatever is open, and the server must answer a plain upload again.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "fake_driver.h"
#include "frames.h"

extern "C" {
#include "co_canopen.h"
}

namespace {

constexpr UNSIGNED32 kRequest = 0x605;
constexpr UNSIGNED32 kAnswer = 0x585;
constexpr UNSIGNED32 kHeartbeat = 0x705;
UNSIGNED8 domain[4096];

[[noreturn]] void fail(const char *what, const CO_CAN_FRAME_T &f) {
    std::fprintf(stderr, "invariant violated: %s: %s\n", what, frames::format(f).c_str());
    std::abort();
}

bool knownAbortCode(UNSIGNED32 code) {
    static const UNSIGNED32 codes[] = {0x05030000, 0x05040000, 0x05040001, 0x05040002, 0x05040003,
                                       0x05040004, 0x05040005, 0x06010000, 0x06010001, 0x06010002,
                                       0x06020000, 0x06040041, 0x06040042, 0x06040043, 0x06040047,
                                       0x06060000, 0x06070010, 0x06070012, 0x06070013, 0x06090011,
                                       0x06090030, 0x08000000, 0x08000020, 0x08000022, 0x08000024};
    for (UNSIGNED32 c : codes)
        if (c == code) return true;
    return false;
}

// The frames sent since the last check; the answers checked, the rest forgotten.
void check() {
    for (const CO_CAN_FRAME_T &f : fakedrv::sent()) {
        /* a heartbeat time written over SDO starts the heartbeat */
        if (f.canId == kHeartbeat && f.len == 1 && !f.extended && !f.rtr &&
            (f.data[0] == 0x7F || f.data[0] == 0x05 || f.data[0] == 0x04)) {
            continue;
        }
        if (f.canId != kAnswer || f.len != 8 || f.extended || f.rtr) fail("not an SDO answer", f);
        if (f.data[0] == 0x80) {
            const UNSIGNED32 code = f.data[4] | f.data[5] << 8 | f.data[6] << 16 |
                                    static_cast<UNSIGNED32>(f.data[7]) << 24;
            if (!knownAbortCode(code)) fail("abort code of no server reason", f);
        }
    }
    fakedrv::sent().clear();
}

void offer(const UNSIGNED8 *data) {
    fakedrv::offer(frames::make(
        kRequest, {data[0], data[1], data[2], data[3], data[4], data[5], data[6], data[7]}));
}

void passes(unsigned n) {
    for (unsigned i = 0; i < n; i++) coCommTask();
}

class Input {
public:
    Input(const uint8_t *data, size_t size) : p_(data), end_(data + size) {}
    bool empty() const { return p_ >= end_; }
    uint8_t u8() { return p_ < end_ ? *p_++ : 0u; }

private:
    const uint8_t *p_;
    const uint8_t *end_;
};

void start() {
    fakedrv::reset();
    if (coCanOpenStackInit(nullptr) != RET_OK) std::abort();
    std::memset(domain, 0, sizeof domain);
    if (coOdDomainAddrSet(0x2000, 0, domain, sizeof domain) != RET_OK) std::abort();
    if (codrvCanEnable() != RET_OK) std::abort();
    passes(8);
    fakedrv::sent().clear();  // the boot-up
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    start();
    Input in(data, size);
    while (!in.empty()) {
        UNSIGNED8 f[8] = {0};
        switch (in.u8() % 5u) {
            case 0:
                for (UNSIGNED8 &b : f) b = in.u8();
                offer(f);
                passes(4);
                break;
            case 1: {
                const uint8_t ctl = in.u8();
                const unsigned n = (ctl & 0x7Fu) == 0u ? 1u : ctl & 0x7Fu;
                for (unsigned s = 1; s <= n; s++) {
                    f[0] = static_cast<UNSIGNED8>(s | (s == n && (ctl & 0x80u) ? 0x80u : 0u));
                    for (int i = 1; i < 8; i++) f[i] = in.u8();
                    offer(f);
                }
                passes(n + 4u);
                break;
            }
            case 2:
                passes(1u + in.u8() % 32u);
                break;
            case 3: {
                const unsigned n = 1u + in.u8() % 64u;
                for (unsigned i = 0; i < n; i++) {
                    coTimerTick();
                    coCommTask();
                }
                break;
            }
            default:
                fakedrv::refuseWrites(in.u8() & 1u ? -1 : 0);
                passes(2);
                break;
        }
        check();
    }
    // whatever is open ends with the client's abort; the server answers as ever
    fakedrv::refuseWrites(0);
    passes(64);
    check();
    const UNSIGNED8 abortReq[8] = {0x80, 0, 0, 0, 0, 0, 0, 0};
    offer(abortReq);
    passes(4);
    fakedrv::sent().clear();
    const UNSIGNED8 upload[8] = {0x40, 0x02, 0x20, 0x00, 0, 0, 0, 0};
    offer(upload);
    passes(4);
    const auto &sent = fakedrv::sent();
    if (sent.size() != 1 || sent[0].data[0] != 0x43 || sent[0].data[1] != 0x02 ||
        sent[0].data[2] != 0x20) {
        std::fprintf(stderr,
                     "invariant violated: the server no longer answers an upload (%zu "
                     "frames)\n",
                     sent.size());
        std::abort();
    }
    fakedrv::sent().clear();
    return 0;
}
