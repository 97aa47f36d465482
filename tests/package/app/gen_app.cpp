// A device whose tables codevgen made at build time from an EDS (costack_generate), on the
// installed stack: started, and its dictionary read back.
#include <cstdio>

#include "gen_objdict.h"

int main() {
    if (coCanOpenStackInit(nullptr) != RET_OK) return 1;
    UNSIGNED32 deviceType = 0, sdoRequest = 0;
    UNSIGNED16 heartbeat = 0;
    if (coOdGetObj_u32(0x1000, 0, &deviceType) != RET_OK) return 2;
    if (coOdGetObj_u16(0x1017, 0, &heartbeat) != RET_OK) return 3;
    if (coOdGetObj_u32(0x1200, 1, &sdoRequest) != RET_OK) return 4;
    std::printf("costack from an EDS: device type 0x%08lX, heartbeat %u ms, SDO on 0x%lX\n",
                static_cast<unsigned long>(deviceType), static_cast<unsigned>(heartbeat),
                static_cast<unsigned long>(sdoRequest));
    return 0;
}
