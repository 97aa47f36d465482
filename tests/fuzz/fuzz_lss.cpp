// libFuzzer target: the LSS slave on its test device (tests/lss, built without a node-id) on the
// recording driver double. The input is a sequence of operations: LSS requests (any 8 bytes,
// the specifier drawn towards the LSS ones), LSS frames of other lengths, NMT commands, timer
// ticks, restarts of the stack with a store that holds what was stored or fails. After every
// operation the frames the node sent are checked against CiA 305 and the waiting rule:
// - on 0x7E4 only 8-byte answers with a specifier that has one, never more than the requests
//   since start-up (an answer waits while activate bit timing keeps the node silent), and
//   configure and store answers with a defined error code and nothing after it;
// - nothing but LSS answers while the node has no node-id, before and after the operation;
// - the LSS state is waiting or configuration, and a restart begins in waiting.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "fake_driver.h"
#include "fake_store.h"
#include "lss_device.h"

extern "C" {
#include "co_canopen.h"
}

namespace {

enum Op : uint8_t {
    kOpRequest = 0,  /* cs data[7]: an LSS request, cs drawn from kSpecifiers */
    kOpRaw = 1,      /* len data[8]: a frame on 0x7E5 of any length, any specifier */
    kOpNmt = 2,      /* cs node: an NMT command */
    kOpTicks = 3,    /* n: 1..32 ticks, each with passes */
    kOpRestart = 4,  /* how: restart the stack (store kept; reads, writes refused or not) */
    kOpFastscan = 5, /* id bit sub next: a fastscan request, bit drawn towards 0..31 and 0x80 */
    kOpCount = 6
};

constexpr uint8_t kSpecifiers[] = {0x04, 0x11, 0x13, 0x15, 0x17, 0x40, 0x41, 0x42,
                                   0x43, 0x46, 0x47, 0x48, 0x49, 0x4A, 0x4B, 0x4C,
                                   0x51, 0x5A, 0x5B, 0x5C, 0x5D, 0x5E};

class Input {
public:
    Input(const uint8_t *data, size_t size) : p_(data), end_(data + size) {}
    bool empty() const { return p_ >= end_; }
    uint8_t u8() { return p_ < end_ ? *p_++ : 0u; }

private:
    const uint8_t *p_;
    const uint8_t *end_;
};

[[noreturn]] void violated(const char *what, const CO_CAN_FRAME_T *pFrame = nullptr) {
    std::fprintf(stderr, "invariant violated: %s", what);
    if (pFrame != nullptr) {
        std::fprintf(stderr, " (frame %03X len %u:", static_cast<unsigned>(pFrame->canId),
                     static_cast<unsigned>(pFrame->len));
        for (unsigned i = 0; i < pFrame->len && i < 8; i++) {
            std::fprintf(stderr, " %02X", pFrame->data[i]);
        }
        std::fprintf(stderr, ")");
    }
    std::fprintf(stderr, "\n");
    std::abort();
}

/* FUZZ_LSS_TRACE=1: each operation and each frame sent, on standard error (replays). */
bool trace = false;

void traceFrame(const char *dir, const CO_CAN_FRAME_T &f) {
    if (!trace) return;
    std::fprintf(stderr, "%s %03X", dir, static_cast<unsigned>(f.canId));
    for (unsigned i = 0; i < f.len && i < 8; i++) std::fprintf(stderr, " %02X", f.data[i]);
    std::fprintf(stderr, "\n");
}

bool hasNodeId() {
    const UNSIGNED8 id = coNmtGetNodeId();
    return id >= 1u && id <= 127u;
}

void passes(unsigned n) {
    for (unsigned i = 0; i < n; i++) coCommTask();
}

// LSS requests handed to the node and answers it sent since start-up.
unsigned requestsSeen = 0;
unsigned answersSeen = 0;

// The frames sent since the last check; hadNodeId: the node had one before the operation.
void check(bool hadNodeId) {
    const std::set<uint8_t> answers = {0x11, 0x13, 0x17, 0x44, 0x4F, 0x50,
                                       0x5A, 0x5B, 0x5C, 0x5D, 0x5E};
    const bool outside = !hadNodeId && !hasNodeId();
    for (const CO_CAN_FRAME_T &f : fakedrv::sent()) {
        traceFrame("  sent", f);
        if (f.canId != 0x7E4u || f.extended != CO_FALSE) {
            if (outside) violated("a node without a node-id sent outside LSS", &f);
            continue;
        }
        answersSeen++;
        if (f.len != 8u || f.rtr != CO_FALSE) violated("LSS answer not 8 data bytes", &f);
        if (answers.count(f.data[0]) == 0u) violated("LSS answer with no such specifier", &f);
        const bool coded = f.data[0] == 0x11 || f.data[0] == 0x13 || f.data[0] == 0x17;
        const unsigned from = coded ? 2u : (f.data[0] >= 0x5A ? 5u : 1u);
        if (coded && f.data[1] > 2u) violated("undefined LSS error code", &f);
        for (unsigned i = from; i < 8u; i++) {
            if (f.data[i] != 0u) violated("LSS answer with bytes past its data", &f);
        }
    }
    if (answersSeen > requestsSeen) violated("more LSS answers than requests");
    const CO_LSS_STATE_T state = coLssGetState();
    if (state != CO_LSS_STATE_WAITING && state != CO_LSS_STATE_CONFIGURATION) {
        violated("LSS state out of range");
    }
    fakedrv::sent().clear();
}

void request(const uint8_t (&data)[8]) {
    CO_CAN_FRAME_T f{};
    f.canId = 0x7E5u;
    f.len = 8u;
    for (unsigned i = 0; i < 8u; i++) f.data[i] = data[i];
    traceFrame("req", f);
    fakedrv::offer(f);
    passes(3);
}

void start() {
    fakedrv::reset();
    requestsSeen = 0;
    answersSeen = 0;
    lssSerial = kLssSerialDefault;
    if (coCanOpenStackInit(nullptr) != RET_OK) violated("stack start-up failed");
    (void)codrvCanEnable();
    passes(3);
    if (coLssGetState() != CO_LSS_STATE_WAITING) violated("start-up not in waiting");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    trace = std::getenv("FUZZ_LSS_TRACE") != nullptr;
    fakestore::reset();
    start();
    check(false);
    Input in(data, size);
    while (!in.empty()) {
        const bool hadNodeId = hasNodeId();
        switch (in.u8() % kOpCount) {
            case kOpRequest: {
                uint8_t d[8];
                d[0] = kSpecifiers[in.u8() % sizeof kSpecifiers];
                for (unsigned i = 1; i < 8u; i++) d[i] = in.u8();
                request(d);
                requestsSeen++;
                break;
            }
            case kOpRaw: {
                CO_CAN_FRAME_T f{};
                f.canId = 0x7E5u;
                const uint8_t sel = in.u8();
                f.len = static_cast<UNSIGNED8>(sel % 9u);
                f.rtr = (sel & 0x80u) != 0u ? CO_TRUE : CO_FALSE;
                for (unsigned i = 0; i < 8u; i++) f.data[i] = in.u8();
                traceFrame("raw", f);
                fakedrv::offer(f);
                passes(3);
                requestsSeen++;
                break;
            }
            case kOpNmt: {
                CO_CAN_FRAME_T f{};
                f.len = 2u;
                f.data[0] = in.u8();
                f.data[1] = in.u8();
                traceFrame("nmt", f);
                fakedrv::offer(f);
                passes(3);
                break;
            }
            case kOpTicks: {
                const unsigned n = 1u + in.u8() % 32u;
                if (trace) std::fprintf(stderr, "ticks %u\n", n);
                for (unsigned i = 0; i < n; i++) {
                    coTimerTick();
                    passes(2);
                }
                break;
            }
            case kOpRestart: {
                const uint8_t how = in.u8();
                fakestore::refuseReads((how & 1u) != 0u ? RET_ERROR_STORE : RET_OK);
                fakestore::refuseWrites((how & 2u) != 0u ? RET_HARDWARE_ERROR : RET_OK);
                if (trace) std::fprintf(stderr, "restart %u\n", how & 3u);
                check(hadNodeId);
                start();
                check(false);
                continue;
            }
            case kOpFastscan: {
                uint8_t d[8] = {0x51,    in.u8(), in.u8(), in.u8(),
                                in.u8(), in.u8(), in.u8(), in.u8()};
                if ((d[5] & 0x40u) != 0u) d[5] = (d[5] & 0x80u) != 0u ? 0x80u : d[5] % 32u;
                d[6] %= 5u;
                d[7] %= 5u;
                request(d);
                requestsSeen++;
                break;
            }
            default:
                break;
        }
        check(hadNodeId);
    }
    return 0;
}
