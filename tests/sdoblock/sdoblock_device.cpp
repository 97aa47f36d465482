/* tarvo-sdoblock: the block transfer test device on a CAN line (Linux driver): node 5, the
 * dictionary of sdoblock.eds. The 4 KiB domain 0x2000 starts with byte i = (i * 7 + 3) & 0xFF;
 * every download that completes is reported on standard output as
 *   "written INDEX:SUB SIZE bytes crc XXXX"
 * (CRC-16 of CiA 301 over the entry's value), so a test sees what arrived without reading it
 * back the same way it wrote it.
 *
 *   tarvo-sdoblock [-b KBIT] -D DEVICE */
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include "co_canopen.h"

namespace {

UNSIGNED16 crc16(const UNSIGNED8 *p, UNSIGNED32 n) {
    unsigned crc = 0u;
    for (UNSIGNED32 i = 0u; i < n; i++) {
        crc ^= static_cast<unsigned>(p[i]) << 8;
        for (int bit = 0; bit < 8; bit++) crc = (crc & 0x8000u) ? (crc << 1) ^ 0x1021u : crc << 1;
    }
    return static_cast<UNSIGNED16>(crc);
}

RET_T writeInd(BOOL_T execute, UNSIGNED8 sdoNr, UNSIGNED16 index, UNSIGNED8 subIndex) {
    (void)sdoNr;
    if (execute == CO_FALSE) return RET_OK;
    const CO_OBJECT_DESC_T *pDesc = nullptr;
    if (coOdGetObjDescPtr(index, subIndex, &pDesc) != RET_OK) return RET_OK;
    const UNSIGNED32 size = coOdGetObjSize(pDesc);
    const UNSIGNED8 *p = static_cast<const UNSIGNED8 *>(coOdGetObjAddr(index, subIndex));
    printf("written %04X:%u %u bytes crc %04X\n", index, subIndex, (unsigned)size,
           p != nullptr ? crc16(p, size) : 0u);
    return RET_OK;
}

}  // namespace

int main(int argc, char **argv) {
    int kbit = 250;
    int c;
    setvbuf(stdout, NULL, _IOLBF, 0);
    snprintf(can_device_name, sizeof can_device_name, "%s", "/dev/can0");
    while ((c = getopt(argc, argv, "b:D:")) != -1) {
        switch (c) {
            case 'b':
                kbit = atoi(optarg);
                break;
            case 'D':
                if (snprintf(can_device_name, sizeof can_device_name, "%s", optarg) >=
                    (int)sizeof can_device_name) {
                    fprintf(stderr, "device name too long: %s\n", optarg);
                    return 1;
                }
                break;
            default:
                fprintf(stderr, "use: tarvo-sdoblock [-b KBIT] -D DEVICE\n");
                return 1;
        }
    }
    if (codrvCanInit(static_cast<UNSIGNED16>(kbit)) != RET_OK) {
        fprintf(stderr, "error init CAN driver %s\n", can_device_name);
        return 1;
    }
    if (coCanOpenStackInit(NULL) != RET_OK || codrvTimerSetup(CO_TIMER_INTERVAL) != RET_OK ||
        coEventRegister_SDO_SERVER_WRITE(writeInd) != RET_OK) {
        fprintf(stderr, "error starting the stack\n");
        return 1;
    }
    UNSIGNED8 *domain = static_cast<UNSIGNED8 *>(coOdGetObjAddr(0x2000, 0));
    const CO_OBJECT_DESC_T *pDesc = nullptr;
    if (domain == nullptr || coOdGetObjDescPtr(0x2000, 0, &pDesc) != RET_OK) {
        fprintf(stderr, "no domain 0x2000\n");
        return 1;
    }
    for (UNSIGNED32 i = 0u; i < coOdGetObjSize(pDesc); i++)
        domain[i] = static_cast<UNSIGNED8>((i * 7u + 3u) & 0xFFu);
    if (codrvCanEnable() != RET_OK) {
        fprintf(stderr, "error enable CAN driver\n");
        return 1;
    }
    printf("tarvo-sdoblock: node %u on %s running\n", (unsigned)CO_NODE_ID, can_device_name);
    for (;;) {
        codrvWaitForEvent(2);
        coCommTask();
    }
}
