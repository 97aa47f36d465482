/* sync-device: the SYNC test device on a CAN line, for the end-to-end tests.
 *     sync-device -D DEVICE [-b KBIT]
 * Its application counts the SYNCs it is told of into 0x2000 sub 2 (input A, in TPDO 1 and
 * TPDO 3) and keeps the last SYNC counter in 0x2000 sub 3 (input B, in TPDO 2); RPDO 1
 * writes 0x2000 sub 1, which TPDO 1 also carries. */
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include "sync_device.h"

namespace {

void syncInd(UNSIGNED8 counter) {
    syncDevU16[1]++;
    syncDevU32[0] = counter;
}

void pdoInd(UNSIGNED16 pdoNr) {
    printf("RPDO %u applied: output 0x%04X\n", static_cast<unsigned>(pdoNr),
           static_cast<unsigned>(syncDevU16[0]));
}

}  // namespace

int main(int argc, char **argv) {
    setvbuf(stdout, NULL, _IOLBF, 0);
    int baud = 250;
    const char *device = NULL;
    int c;
    while ((c = getopt(argc, argv, "b:D:")) != -1) {
        switch (c) {
            case 'b':
                baud = atoi(optarg);
                break;
            case 'D':
                device = optarg;
                break;
            default:
                fprintf(stderr, "use: sync-device -D device [-b kbit]\n");
                return 64;
        }
    }
    if (device == NULL) {
        fprintf(stderr, "use: sync-device -D device [-b kbit]\n");
        return 64;
    }
    snprintf(can_device_name, sizeof can_device_name, "%s", device);
    if (codrvCanInit(static_cast<UNSIGNED16>(baud)) != RET_OK) return 1;
    if (coCanOpenStackInit(NULL) != RET_OK) return 2;
    if (codrvTimerSetup(CO_TIMER_INTERVAL) != RET_OK) return 3;
    if (coEventRegister_SYNC(syncInd) != RET_OK || coEventRegister_PDO(pdoInd) != RET_OK) return 4;
    if (codrvCanEnable() != RET_OK) return 5;
    puts("== Going into application loop ==");
    for (;;) {
        codrvWaitForEvent(2);
        coCommTask();
    }
}
