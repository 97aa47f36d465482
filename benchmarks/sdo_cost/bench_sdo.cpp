// Cost of the SDO server inside the stack: the demo device on the recording driver double,
// each request placed in the receive ring and its response taken by the driver side.
//
//   bench_sdo N OPERATION     OPERATION: upload | download | segmented
//
// Runs N operations inside bench_region(); run.sh counts the instructions of that function
// with callgrind for N = 0 and N = 1000. One operation is:
//   upload     expedited upload of 0x1017 (1 exchange)
//   download   expedited download of 0x6200 sub 1 (1 exchange)
//   segmented  segmented upload of 0x2003, 256 bytes (38 exchanges)
// An exchange is the pass of the communication task that handles the request (the response
// reaches the driver within it) plus the pass that retires the sent response.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "fake_driver.h"

extern "C" {
#include "co_canopen.h"
}

namespace {

enum class Op { upload, download, segmented };

// Put a request on 0x620 into the receive ring, as the CAN driver does.
void putRequest(const UNSIGNED8 *data) {
    CO_CAN_FRAME_T *pSlot = coQueueGetReceiveBuffer();
    if (pSlot == nullptr) {
        std::fprintf(stderr, "receive ring full\n");
        std::exit(2);
    }
    pSlot->canId = 0x620;
    pSlot->extended = CO_FALSE;
    pSlot->rtr = CO_FALSE;
    pSlot->len = 8;
    std::memcpy(pSlot->data, data, 8);
    coQueueReceiveBufferIsFilled();
    coCommTaskSet(CO_COMMTASK_WAKE_MESSAGE);
}

void exchange(const UNSIGNED8 *data) {
    putRequest(data);
    coCommTask();  // dispatch: the response is written to the driver
    coCommTask();  // retire it
    fakedrv::sent().clear();
}

const UNSIGNED8 kUpload[8] = {0x40, 0x17, 0x10, 0x00, 0, 0, 0, 0};
const UNSIGNED8 kDownload[8] = {0x2F, 0x00, 0x62, 0x01, 0x5A, 0, 0, 0};
const UNSIGNED8 kSegInit[8] = {0x40, 0x03, 0x20, 0x00, 0, 0, 0, 0};
const UNSIGNED8 kSeg0[8] = {0x60, 0, 0, 0, 0, 0, 0, 0};
const UNSIGNED8 kSeg1[8] = {0x70, 0, 0, 0, 0, 0, 0, 0};

void operation(Op op) {
    switch (op) {
        case Op::upload:
            exchange(kUpload);
            break;
        case Op::download:
            exchange(kDownload);
            break;
        case Op::segmented:
            exchange(kSegInit);
            for (int i = 0; i < 37; i++) exchange((i & 1) ? kSeg1 : kSeg0);
            break;
    }
}

// Check once, outside the measured region, that each operation gets the answers it should.
bool verify(Op op) {
    fakedrv::sent().clear();
    const UNSIGNED8 *first = op == Op::upload ? kUpload : op == Op::download ? kDownload : kSegInit;
    putRequest(first);
    coCommTask();
    coCommTask();
    auto &out = fakedrv::sent();
    if (out.size() != 1 || out[0].canId != 0x5A0) return false;
    const UNSIGNED8 expected = op == Op::upload ? 0x4B : op == Op::download ? 0x60 : 0x41;
    if (out[0].data[0] != expected) return false;
    if (op != Op::segmented) return true;
    int segments = 0;
    for (;;) {
        out.clear();
        putRequest((segments & 1) ? kSeg1 : kSeg0);
        coCommTask();
        coCommTask();
        if (out.size() != 1 || (out[0].data[0] & 0xE0) != 0) return false;
        segments++;
        if (out[0].data[0] & 1) break;
        if (segments > 100) return false;
    }
    out.clear();
    return segments == 37;
}

}  // namespace

// The measured region: callgrind collects only inside it (--toggle-collect=bench_region).
extern "C" __attribute__((noinline)) void bench_region(long n, int op) {
    for (long i = 0; i < n; i++) operation(static_cast<Op>(op));
}

int main(int argc, char **argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s N upload|download|segmented\n", argv[0]);
        return 1;
    }
    const long n = std::strtol(argv[1], nullptr, 10);
    Op op;
    if (std::strcmp(argv[2], "upload") == 0) {
        op = Op::upload;
    } else if (std::strcmp(argv[2], "download") == 0) {
        op = Op::download;
    } else if (std::strcmp(argv[2], "segmented") == 0) {
        op = Op::segmented;
    } else {
        std::fprintf(stderr, "unknown operation %s\n", argv[2]);
        return 1;
    }

    fakedrv::reset();
    if (coCanOpenStackInit(nullptr) != RET_OK) {
        std::fprintf(stderr, "stack start failed\n");
        return 2;
    }
    codrvCanEnable();
    for (int i = 0; i < 8; i++) coCommTask();
    // NMT start for all nodes
    CO_CAN_FRAME_T *pSlot = coQueueGetReceiveBuffer();
    if (pSlot == nullptr) return 2;
    std::memset(pSlot, 0, sizeof *pSlot);
    pSlot->len = 2;
    pSlot->data[0] = 0x01;
    coQueueReceiveBufferIsFilled();
    coCommTaskSet(CO_COMMTASK_WAKE_MESSAGE);
    for (int i = 0; i < 8; i++) coCommTask();
    if (coNmtGetState() != CO_NMT_STATE_OPERATIONAL) {
        std::fprintf(stderr, "node not operational\n");
        return 2;
    }
    fakedrv::sent().reserve(16);
    if (!verify(op)) {
        std::fprintf(stderr, "unexpected answers for %s\n", argv[2]);
        return 3;
    }

    bench_region(n, static_cast<int>(op));
    std::printf("%ld %s operations done\n", n, argv[2]);
    return 0;
}
