/* The heartbeat consumer test device (node 0x30): its object dictionary and start-up
 * (coCanOpenStackInit), shared by the unit tests and the device program on the virtual bus.
 *
 * 0x1016 has three entries: sub 1 supervises node 5 for 200 ms by default, sub 2 and sub 3
 * are unused (0). 0x1017 (own heartbeat) is 0 and 0x1029 sub 1 is 0 (Pre-operational on a
 * communication error) by default. Besides: 0x1000, the EMCY objects 0x1001, 0x1003 (one
 * entry), 0x1014, 0x1015, 0x1018 and the SDO server 0x1200. */
#ifndef HBC_DEVICE_H
#define HBC_DEVICE_H

#include "co_canopen.h"

/* Default of 0x1016 sub 1: node 5, 200 ms. */
#define HBC_DEVICE_ENTRY1_DEFAULT 0x000500C8uL

#endif /* HBC_DEVICE_H */
