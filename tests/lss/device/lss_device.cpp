// The application variable of the LSS test device's dictionary (see lss_device.h).
#include "lss_device.h"

UNSIGNED32 lssSerial = kLssSerialDefault;
