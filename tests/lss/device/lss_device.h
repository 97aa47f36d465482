// The LSS test device: its dictionary and start-up are made by codevgen from lss-device.eds;
// the serial number of its LSS address is the application's variable here.
#pragma once

#include "co_datatype.h"
#include "lss_identity.h"

// 0x1018 sub 4 (codevgen --bind): kLssSerialDefault at program start. The tests and the
// device program set it before the stack starts; LSS reads it when a command needs it.
extern UNSIGNED32 lssSerial;
