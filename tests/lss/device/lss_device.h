// The LSS test device: its dictionary and start-up (lss_device.cpp), shared by the unit tests
// and the device program.
#pragma once

#include "co_canopen.h"
#include "lss_identity.h"

// Heartbeat producer time of the device once it has a node-id (0x1017, ms).
constexpr UNSIGNED16 kLssHeartbeatMs = 100u;

// Put the serial number the next coCanOpenStackInit() serves (kLssSerialDefault at start).
void lssDeviceSetSerial(UNSIGNED32 serial);
