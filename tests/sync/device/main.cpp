/* sync-device: the SYNC test device on a CAN line, for the end-to-end tests.
 *     sync-device -D DEVICE [-b KBIT]
 * Its application counts the SYNCs it is told of into 0x2000 sub 2 (input A, in TPDO 1 and
 * TPDO 3) and keeps the last SYNC counter in 0x2000 sub 3 (input B, in TPDO 2); RPDO 1
 * writes 0x2000 sub 1, which TPDO 1 also carries. */
#include <stdio.h>

#include "../../support/device_main.h"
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

RET_T registerIndications() {
    if (coEventRegister_SYNC(syncInd) != RET_OK) return RET_EVENT_NO_RESSOURCE;
    return coEventRegister_PDO(pdoInd);
}

}  // namespace

int main(int argc, char **argv) {
    return runTestDevice(argc, argv,
                         {"use: sync-device -D device [-b kbit]", "", nullptr, registerIndications,
                          nullptr, nullptr});
}
