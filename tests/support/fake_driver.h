// Recording CAN driver double for unit tests: frames the stack writes are recorded,
// frames a test offers are moved into the receive queue, writes can be refused on command.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

extern "C" {
#include "co_drv.h"
#include "co_queue.h"
}

namespace fakedrv {

// Forget everything: not enabled, nothing recorded, nothing pending, writes accepted, no
// bit rate set.
void reset();
// codrvCanEnable() was called (or not).
bool enabled();
// Frames written so far, oldest first.
std::vector<CO_CAN_FRAME_T> &sent();
// Recorded frames as "ID#DATA" strings (candump style, "#R" for remote frames).
std::vector<std::string> sentStrings();
// Take and clear the recorded frames.
std::vector<std::string> takeSent();
// Refuse the next n writes (-1: refuse until refuseWrites(0)).
void refuseWrites(int n);
// Number of writes refused so far.
std::size_t refusedCount();
// Offer a frame to the device side; codrvCanDriverHandler() moves it into the receive queue.
void offer(const CO_CAN_FRAME_T &frame);
// Frames still waiting in the device.
std::size_t pendingInDevice();
// Bit rates given to codrvCanSetBitRate() (kbit/s), oldest first; codrvCanInit() not counted.
std::vector<UNSIGNED16> &bitRates();

}  // namespace fakedrv
