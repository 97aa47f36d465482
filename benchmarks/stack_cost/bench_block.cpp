// Instructions the stack spends on a 256-byte upload by block transfer and by segmented
// transfer, side by side on the same device: the block transfer test device (tests/sdoblock,
// node 5) with its 4 KiB domain 0x2000 given a 256-byte buffer, on the lean driver.
//
//   bench_block N segmented|block|block-nocrc
//
// runs N uploads; run.sh counts with callgrind the instructions inside bench_pass(), as for
// bench_stack: each request from the driver's receive call to the end of the pass that
// handles it, and for block transfer also the passes that send the rest of the sub-block
// without a request (each after a timer tick, as the region has it: a few idle passes' worth
// more than the sending costs). Operations:
//   segmented  initiate and 37 segment requests, 38 exchanges
//   block      initiate (sub-blocks of 127, CRC), start, the 37 segments of one sub-block,
//              its confirmation answered with the end, the client's end
//   block-nocrc  the same with a client that has no CRC
// Each is checked once before the measured region; afterwards the frames of the region are
// counted, and printed with the client's, for the bus time run.sh works out.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "bench_common.h"

namespace {

constexpr UNSIGNED32 kRequest = 0x605;
constexpr unsigned kSize = 256;
constexpr unsigned kSegments = 37;  // 36 x 7 + 4
UNSIGNED8 object[kSize];

const UNSIGNED8 kSegInit[8] = {0x40, 0x00, 0x20, 0x00, 0, 0, 0, 0};
const UNSIGNED8 kSeg[2][8] = {{0x60, 0, 0, 0, 0, 0, 0, 0}, {0x70, 0, 0, 0, 0, 0, 0, 0}};
// CRC, blksize 127; without the CRC bit for block-nocrc
UNSIGNED8 blockInit[8] = {0xA4, 0x00, 0x20, 0x00, 127, 0, 0, 0};
const UNSIGNED8 kBlockStart[8] = {0xA3, 0, 0, 0, 0, 0, 0, 0};
const UNSIGNED8 kBlockAck[8] = {0xA2, kSegments, 127, 0, 0, 0, 0, 0};
const UNSIGNED8 kBlockEnd[8] = {0xA1, 0, 0, 0, 0, 0, 0, 0};

unsigned long requests = 0;  // frames of the client in the region

void exchange(const UNSIGNED8 *pData) {
    requests++;
    bench::exchange(kRequest, 8, pData);
}

// Passes until the sub-block is out (the transmit queue takes a few segments per pass).
void untilSent(unsigned long frames) {
    for (int pass = 0; pass < 64 && lean::sentCount < frames; pass++) bench_pass(nullptr);
}

void upload(bool block) {
    if (!block) {
        exchange(kSegInit);
        for (unsigned s = 0; s < kSegments; s++) exchange(kSeg[s & 1u]);
        return;
    }
    exchange(blockInit);
    const unsigned long before = lean::sentCount;
    exchange(kBlockStart);
    untilSent(before + kSegments);
    exchange(kBlockAck);
    exchange(kBlockEnd);
}

bool verify(bool block) {
    const unsigned long before = lean::sentCount;
    if (!block) {
        upload(false);
        if (lean::sentCount != before + 1 + kSegments || lean::lastSent.data[0] != 0x07 ||
            lean::lastSent.data[4] != object[kSize - 1]) {
            return bench::fail("segmented upload: initiate, 37 segments, the last with 4 bytes");
        }
        return true;
    }
    exchange(blockInit);
    const UNSIGNED8 init[8] = {0xC6, 0x00, 0x20, 0x00, 0x00, 0x01, 0, 0};  // sc always set
    if (lean::sentCount != before + 1 || std::memcmp(lean::lastSent.data, init, 8) != 0)
        return bench::fail("block upload opened with size 256");
    exchange(kBlockStart);
    untilSent(before + 1 + kSegments);
    if (lean::sentCount != before + 1 + kSegments || lean::lastSent.data[0] != (0x80 | kSegments))
        return bench::fail("one sub-block of 37 segments, the last one marked");
    exchange(kBlockAck);
    if (lean::sentCount != before + 2 + kSegments || lean::lastSent.data[0] != (0xC1 | 3u << 2))
        return bench::fail("end with 3 bytes of the last segment unused");
    exchange(kBlockEnd);
    if (lean::sentCount != before + 2 + kSegments) return bench::fail("no answer to the end");
    return true;
}

bool configure() {
    for (unsigned i = 0; i < kSize; i++) object[i] = static_cast<UNSIGNED8>(i * 7u + 3u);
    if (coOdDomainAddrSet(0x2000, 0, object, kSize) != RET_OK)
        return bench::fail("256-byte domain");
    return true;
}

}  // namespace

int main(int argc, char **argv) {
    const bool noCrc = argc == 3 && std::strcmp(argv[2], "block-nocrc") == 0;
    const bool block = noCrc || (argc == 3 && std::strcmp(argv[2], "block") == 0);
    if (argc != 3 || (!block && std::strcmp(argv[2], "segmented") != 0)) {
        std::fprintf(stderr, "usage: %s N segmented|block|block-nocrc\n", argv[0]);
        return 1;
    }
    if (noCrc) blockInit[0] = 0xA0;
    const long n = std::strtol(argv[1], nullptr, 10);
    if (!bench::startStack(configure) || !verify(block)) return 2;
    for (int i = 0; i < 4; i++) coCommTask();

    const unsigned long before = lean::sentCount;
    requests = 0;
    for (long i = 0; i < n; i++) upload(block);
    const unsigned long sent = lean::sentCount - before;
    const unsigned long expected = (block ? 2u + kSegments : 1u + kSegments) * n;
    if (sent != expected) {
        std::fprintf(stderr, "%lu frames sent in the region, %lu expected\n", sent, expected);
        return 3;
    }
    std::printf("%ld %s uploads, %lu frames sent, %lu received\n", n, argv[2], sent, requests);
    return 0;
}
