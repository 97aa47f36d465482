/* hbc-device: the heartbeat consumer test device on a CAN line, for the end-to-end tests.
 *     hbc-device -D DEVICE [-b KBIT]
 * Prints each heartbeat consumer indication and each NMT state it enters, one line each. */
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include "hbc_events.h"

namespace {

void hbcInd(UNSIGNED8 nodeId, CO_ERRCTRL_T event, CO_NMT_STATE_T nmtState) {
    printf("heartbeat consumer: node %u %s, state %u\n", static_cast<unsigned>(nodeId),
           hbcEventName(event), static_cast<unsigned>(nmtState));
}

RET_T nmtInd(BOOL_T execute, CO_NMT_STATE_T newState) {
    if (execute != CO_FALSE) printf("NMT state %u\n", static_cast<unsigned>(newState));
    return RET_OK;
}

void usage() {
    fprintf(stderr, "use: hbc-device -D device [-b kbit]\n");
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
                usage();
                return 64;
        }
    }
    if (device == NULL) {
        usage();
        return 64;
    }
    snprintf(can_device_name, sizeof can_device_name, "%s", device);
    if (codrvCanInit(static_cast<UNSIGNED16>(baud)) != RET_OK) return 1;
    if (coCanOpenStackInit(NULL) != RET_OK) return 2;
    if (codrvTimerSetup(CO_TIMER_INTERVAL) != RET_OK) return 3;
    if (coEventRegister_HBC(hbcInd) != RET_OK || coEventRegister_NMT(nmtInd) != RET_OK) return 4;
    if (codrvCanEnable() != RET_OK) return 5;
    puts("== Going into application loop ==");
    for (;;) {
        codrvWaitForEvent(2);
        coCommTask();
    }
}
