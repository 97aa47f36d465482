/* lss-device: the LSS test device on a CAN line, for the end-to-end tests.
 *     lss-device -D DEVICE [-b KBIT] [-s STORE_FILE] [-S SERIAL]
 * Built without a node-id: it waits in LSS until a master gives it one. STORE_FILE is the
 * Linux store driver's file, which keeps the LSS configuration (node-id and bit timing)
 * across restarts; SERIAL (hex) is its serial number (0x1018 sub 4). Prints each NMT state it
 * enters and each LSS state change, one line each. */
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include "co_canopen.h"
#include "co_storedrv.h"
#include "lss_device.h"

namespace {

RET_T nmtInd(BOOL_T execute, CO_NMT_STATE_T newState) {
    if (execute != CO_FALSE) {
        printf("NMT state %u, node-id %u\n", static_cast<unsigned>(newState),
               static_cast<unsigned>(coNmtGetNodeId()));
    }
    return RET_OK;
}

void usage() {
    fprintf(stderr, "use: lss-device -D device [-b kbit] [-s store-file] [-S serial]\n");
}

}  // namespace

int main(int argc, char **argv) {
    setvbuf(stdout, NULL, _IOLBF, 0);
    int baud = 250;
    const char *device = NULL;
    int c;
    while ((c = getopt(argc, argv, "b:D:s:S:")) != -1) {
        switch (c) {
            case 'b':
                baud = atoi(optarg);
                break;
            case 'D':
                device = optarg;
                break;
            case 's':
                if (snprintf(store_file_name, sizeof store_file_name, "%s", optarg) >=
                    static_cast<int>(sizeof store_file_name)) {
                    fprintf(stderr, "lss-device: store file name too long: %s\n", optarg);
                    return 64;
                }
                break;
            case 'S':
                lssSerial = static_cast<UNSIGNED32>(strtoul(optarg, NULL, 16));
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
    if (coEventRegister_NMT(nmtInd) != RET_OK) return 4;
    if (codrvCanEnable() != RET_OK) return 5;
    printf("node-id %u, NMT state %u\n", static_cast<unsigned>(coNmtGetNodeId()),
           static_cast<unsigned>(coNmtGetState()));
    puts("== Going into application loop ==");
    CO_LSS_STATE_T lssState = coLssGetState();
    for (;;) {
        codrvWaitForEvent(2);
        coCommTask();
        if (coLssGetState() != lssState) {
            lssState = coLssGetState();
            puts(lssState == CO_LSS_STATE_CONFIGURATION ? "LSS configuration" : "LSS waiting");
        }
    }
}
