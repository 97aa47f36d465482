#include "lean_driver.h"

#include <cstring>

char can_device_name[100];

namespace lean {

unsigned long sentCount = 0;
CO_CAN_FRAME_T lastSent;

namespace {

struct BusFrame {
    UNSIGNED32 canId;
    UNSIGNED8 len;
    UNSIGNED8 data[8];
};
static_assert(sizeof(BusFrame::data) == sizeof(CO_CAN_FRAME_T::data), "a whole data field");

constexpr unsigned kBusSlots = 8;
BusFrame bus[kBusSlots];
unsigned busRd = 0;
unsigned busWr = 0;
bool canEnabled = false;

}  // namespace

bool offer(UNSIGNED32 canId, UNSIGNED8 len, const UNSIGNED8 *pData) {
    const unsigned next = (busWr + 1u) % kBusSlots;
    if (next == busRd) return false;
    bus[busWr].canId = canId;
    bus[busWr].len = len;
    std::memcpy(bus[busWr].data, pData, sizeof bus[busWr].data);
    busWr = next;
    return true;
}

bool deliver(UNSIGNED32 canId, UNSIGNED8 len, const UNSIGNED8 *pData) {
    CO_CAN_FRAME_T *pSlot = coQueueGetReceiveBuffer();
    if (pSlot == nullptr) return false;
    pSlot->canId = canId;
    pSlot->extended = CO_FALSE;
    pSlot->rtr = CO_FALSE;
    pSlot->len = len;
    // the whole data field, as a controller hands it over; bytes past len are don't-care
    std::memcpy(pSlot->data, pData, sizeof pSlot->data);
    coQueueReceiveBufferIsFilled();
    coCommTaskSet(CO_COMMTASK_WAKE_MESSAGE);
    return true;
}

}  // namespace lean

extern "C" {

RET_T codrvCanInit(UNSIGNED16) {
    return RET_OK;
}
RET_T codrvCanSetBitRate(UNSIGNED16) {
    return RET_OK;
}

RET_T codrvCanEnable(void) {
    lean::canEnabled = true;
    coCommStateEvent(CO_COMM_STATE_EVENT_BUS_ON);
    return RET_OK;
}

RET_T codrvCanDisable(void) {
    lean::canEnabled = false;
    return RET_OK;
}

// One frame per call, written at once, like the Linux driver on an idle line.
RET_T codrvCanStartTransmission(void) {
    if (!lean::canEnabled) return RET_OK;
    CO_CAN_FRAME_T *pFrame = coQueueGetNextTransmitMessage();
    if (pFrame == nullptr) return RET_OK;
    lean::lastSent = *pFrame;
    lean::sentCount++;
    coQueueMsgTransmitted(pFrame);
    return RET_OK;
}

void codrvCanDriverHandler(void) {
    while (lean::busRd != lean::busWr) {
        const lean::BusFrame &f = lean::bus[lean::busRd];
        if (!lean::deliver(f.canId, f.len, f.data)) return; /* the rest waits on the bus */
        lean::busRd = (lean::busRd + 1u) % lean::kBusSlots;
    }
}

void codrvWaitForEvent(UNSIGNED32) {}
RET_T codrvTimerSetup(UNSIGNED32) {
    return RET_OK;
}
void codrvHardwareInit(void) {}
void codrvCanEnableInterrupt(void) {}
void codrvCanDisableInterrupt(void) {}

}  // extern "C"
