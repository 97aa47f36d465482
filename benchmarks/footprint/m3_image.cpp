// The stack as the demo device uses it, for a linked Cortex-M3 image (footprint.py): the
// calls the demo program makes, the timer tick, empty drivers and the few C library
// routines the stack needs, so the image is linked without any library. With
// --gc-sections the image keeps what this use reaches and nothing else.
#include <stddef.h>

extern "C" {
#include "co_canopen.h"
}

char can_device_name[100];

extern "C" {

RET_T codrvCanInit(UNSIGNED16) {
    return RET_OK;
}
RET_T codrvCanSetBitRate(UNSIGNED16) {
    return RET_OK;
}
RET_T codrvCanEnable(void) {
    return RET_OK;
}
RET_T codrvCanDisable(void) {
    return RET_OK;
}
RET_T codrvCanStartTransmission(void) {
    return RET_OK;
}
void codrvCanDriverHandler(void) {}
void codrvWaitForEvent(UNSIGNED32) {}
RET_T codrvTimerSetup(UNSIGNED32) {
    return RET_OK;
}
void codrvHardwareInit(void) {}
void codrvCanEnableInterrupt(void) {}
void codrvCanDisableInterrupt(void) {}

void *memcpy(void *pDest, const void *pSrc, size_t n) {
    char *d = static_cast<char *>(pDest);
    const char *s = static_cast<const char *>(pSrc);
    while (n-- != 0u) *d++ = *s++;
    return pDest;
}

void *memset(void *pDest, int c, size_t n) {
    char *d = static_cast<char *>(pDest);
    while (n-- != 0u) *d++ = static_cast<char>(c);
    return pDest;
}

int memcmp(const void *pA, const void *pB, size_t n) {
    const unsigned char *a = static_cast<const unsigned char *>(pA);
    const unsigned char *b = static_cast<const unsigned char *>(pB);
    for (; n-- != 0u; a++, b++) {
        if (*a != *b) return *a - *b;
    }
    return 0;
}

}  // extern "C"

namespace {

RET_T nmtInd(BOOL_T, CO_NMT_STATE_T) {
    return RET_OK;
}
RET_T sdoInd(BOOL_T, UNSIGNED8, UNSIGNED16, UNSIGNED8) {
    return RET_OK;
}
RET_T sdoCheckInd(BOOL_T, UNSIGNED8, UNSIGNED16, UNSIGNED8, const UNSIGNED8 *) {
    return RET_OK;
}
void pdoInd(UNSIGNED16) {}
void ledInd(BOOL_T) {}
void errCtrlInd(UNSIGNED8, CO_ERRCTRL_T, CO_NMT_STATE_T) {}
void canInd(CO_CAN_STATE_T) {}
void commInd(CO_COMM_STATE_EVENT_T) {}

volatile int running = 1;

}  // namespace

int main() {
    static const UNSIGNED8 emcyData[5] = {1, 2, 3, 4, 5};
    if (coCanOpenStackInit(nullptr) != RET_OK) return 1;
    (void)coEventRegister_NMT(nmtInd);
    (void)coEventRegister_ERRCTRL(errCtrlInd);
    (void)coEventRegister_SDO_SERVER_READ(sdoInd);
    (void)coEventRegister_SDO_SERVER_CHECK_WRITE(sdoCheckInd);
    (void)coEventRegister_SDO_SERVER_WRITE(sdoInd);
    (void)coEventRegister_PDO(pdoInd);
    (void)coEventRegister_PDO_REC_EVENT(pdoInd);
    (void)coEventRegister_LED_GREEN(ledInd);
    (void)coEventRegister_LED_RED(ledInd);
    (void)coEventRegister_CAN_STATE(canInd);
    (void)coEventRegister_COMM_EVENT(commInd);
    (void)coOdPutObj_u32(0x2002, 0, 1);
    (void)coEmcyWriteReq(0x1234, emcyData);
    UNSIGNED8 port = 0;
    (void)coOdGetObj_u8(0x6200, 1, &port);
    UNSIGNED16 i = 0;
    while (running != 0) {
        coCommTask();
        (void)coOdPutObj_u16(0x3000, 1, i);
        (void)coOdPutObj_u16(0x3000, 2, static_cast<UNSIGNED16>(5000 - i));
        coTimerTick();  // the timer interrupt
        i++;
    }
    return 0;
}
