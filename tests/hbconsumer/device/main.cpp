/* hbc-device: the heartbeat consumer test device on a CAN line, for the end-to-end tests.
 *     hbc-device -D DEVICE [-b KBIT]
 * Prints each heartbeat consumer indication and each NMT state it enters, one line each. */
#include <stdio.h>

#include "../../support/device_main.h"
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

RET_T registerIndications() {
    if (coEventRegister_HBC(hbcInd) != RET_OK) return RET_EVENT_NO_RESSOURCE;
    return coEventRegister_NMT(nmtInd);
}

}  // namespace

int main(int argc, char **argv) {
    return runTestDevice(argc, argv,
                         {"use: hbc-device -D device [-b kbit]", "", nullptr, registerIndications,
                          nullptr, nullptr});
}
