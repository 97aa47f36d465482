// A CAN driver for measuring the stack: no device, no heap, no recording beyond a counter
// and the last frame. Frames from the bus wait in a small static ring until the driver
// handler moves them into the stack's receive ring, as the real driver does with the device.
#pragma once

extern "C" {
#include "co_canopen.h"
}

namespace lean {

// Frames the driver side has taken from the stack's transmit queue, and the last of them.
extern unsigned long sentCount;
extern CO_CAN_FRAME_T lastSent;

// A frame arrives from the bus (pData: a whole data field of 8 bytes, len of them used);
// false when the bus ring is full.
bool offer(UNSIGNED32 canId, UNSIGNED8 len, const UNSIGNED8 *pData);

// The driver's receive path for one frame (pData as for offer): stored in the stack's
// receive ring, the communication task woken. False when the ring is full.
bool deliver(UNSIGNED32 canId, UNSIGNED8 len, const UNSIGNED8 *pData);

}  // namespace lean
