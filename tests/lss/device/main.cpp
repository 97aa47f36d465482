/* lss-device: the LSS test device on a CAN line, for the end-to-end tests.
 *     lss-device -D DEVICE [-b KBIT] [-s STORE_FILE] [-S SERIAL]
 * Built without a node-id: it waits in LSS until a master gives it one. STORE_FILE is the
 * Linux store driver's file, which keeps the LSS configuration (node-id and bit timing)
 * across restarts; SERIAL (hex) is its serial number (0x1018 sub 4). Prints each NMT state it
 * enters and each LSS state change, one line each. */
#include <stdio.h>
#include <stdlib.h>

#include "../../support/device_main.h"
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

int option(int c, const char *arg) {
    if (c == 's') {
        if (snprintf(store_file_name, sizeof store_file_name, "%s", arg) >=
            static_cast<int>(sizeof store_file_name)) {
            fprintf(stderr, "lss-device: store file name too long: %s\n", arg);
            return 64;
        }
    } else {
        lssSerial = static_cast<UNSIGNED32>(strtoul(arg, NULL, 16));
    }
    return 0;
}

RET_T registerIndications() {
    return coEventRegister_NMT(nmtInd);
}

CO_LSS_STATE_T lssState;

void started() {
    printf("node-id %u, NMT state %u\n", static_cast<unsigned>(coNmtGetNodeId()),
           static_cast<unsigned>(coNmtGetState()));
    lssState = coLssGetState();
}

/* One line for each change of the LSS state. */
void passed() {
    if (coLssGetState() != lssState) {
        lssState = coLssGetState();
        puts(lssState == CO_LSS_STATE_CONFIGURATION ? "LSS configuration" : "LSS waiting");
    }
}

}  // namespace

int main(int argc, char **argv) {
    return runTestDevice(argc, argv,
                         {"use: lss-device -D device [-b kbit] [-s store-file] [-S serial]",
                          "s:S:", option, registerIndications, started, passed});
}
