// The LSS test device: its dictionary and start-up (lss_device.cpp), shared by the unit tests
// and the device program.
#pragma once

#include "co_canopen.h"

// LSS address (0x1018 sub 1..4). The serial number is a variable the application may set
// before the stack starts; the others are constants.
constexpr UNSIGNED32 kLssVendor = 0x12345678u;
constexpr UNSIGNED32 kLssProduct = 0x00004C55u;
constexpr UNSIGNED32 kLssRevision = 0x00010003u;
constexpr UNSIGNED32 kLssSerialDefault = 0x0BADCAFEu;

// Heartbeat producer time of the device once it has a node-id (0x1017, ms).
constexpr UNSIGNED16 kLssHeartbeatMs = 100u;

// Put the serial number the next coCanOpenStackInit() serves (kLssSerialDefault at start).
void lssDeviceSetSerial(UNSIGNED32 serial);
