#include "fake_driver.h"

#include <cstring>
#include <deque>

#include "frames.h"

extern "C" {
#include "co_commtask.h"
}

char can_device_name[100];

namespace {
bool canEnabled = false;
std::vector<CO_CAN_FRAME_T> sentFrames;
std::deque<CO_CAN_FRAME_T> device;
std::vector<UNSIGNED16> rates;
int refuse = 0;
std::size_t refused = 0;
}  // namespace

namespace fakedrv {

void reset() {
    canEnabled = false;
    sentFrames.clear();
    device.clear();
    rates.clear();
    refuse = 0;
    refused = 0;
}

bool enabled() {
    return canEnabled;
}

std::vector<CO_CAN_FRAME_T> &sent() {
    return sentFrames;
}

std::vector<std::string> sentStrings() {
    std::vector<std::string> out;
    for (const auto &f : sentFrames) out.push_back(frames::format(f));
    return out;
}

std::vector<std::string> takeSent() {
    auto out = sentStrings();
    sentFrames.clear();
    return out;
}

void refuseWrites(int n) {
    refuse = n;
}

std::size_t refusedCount() {
    return refused;
}

void offer(const CO_CAN_FRAME_T &frame) {
    device.push_back(frame);
}

std::size_t pendingInDevice() {
    return device.size();
}

std::vector<UNSIGNED16> &bitRates() {
    return rates;
}

}  // namespace fakedrv

extern "C" {

RET_T codrvCanInit(UNSIGNED16) {
    return RET_OK;
}
RET_T codrvCanSetBitRate(UNSIGNED16 bitRate) {
    // as the Linux driver: the controller stops
    canEnabled = false;
    rates.push_back(bitRate);
    return RET_OK;
}

RET_T codrvCanEnable(void) {
    canEnabled = true;
    coCommStateEvent(CO_COMM_STATE_EVENT_BUS_ON);
    return RET_OK;
}

RET_T codrvCanDisable(void) {
    canEnabled = false;
    return RET_OK;
}

RET_T codrvCanStartTransmission(void) {
    if (!canEnabled) return RET_OK;
    CO_CAN_FRAME_T *pFrame = coQueueGetNextTransmitMessage();
    if (pFrame == nullptr) return RET_OK;
    if (refuse != 0) {
        if (refuse > 0) refuse--;
        refused++;
        coQueueMsgRefused(pFrame);
        return RET_DRV_ERROR;
    }
    sentFrames.push_back(*pFrame);
    coQueueMsgTransmitted(pFrame);
    return RET_OK;
}

void codrvCanDriverHandler(void) {
    while (!device.empty()) {
        CO_CAN_FRAME_T *pSlot = coQueueGetReceiveBuffer();
        if (pSlot == nullptr) return;
        CO_CAN_FRAME_T f = device.front();
        device.pop_front();
        pSlot->canId = f.canId;
        pSlot->extended = f.extended;
        pSlot->rtr = f.rtr;
        pSlot->len = f.len > 8 ? 8 : f.len;
        std::memcpy(pSlot->data, f.data, 8);
        coQueueReceiveBufferIsFilled();
        coCommTaskSet(CO_COMMTASK_WAKE_MESSAGE);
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
