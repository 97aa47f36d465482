/* The SYNC test device (its gen_define.h in device/): its object dictionary and start-up
 * (coCanOpenStackInit), shared by the unit tests and the device program that runs on the
 * virtual bus.
 *
 * 0x2000 holds its process data: sub 1 an output (written by RPDO 1), sub 2 and sub 3 two
 * inputs. TPDO 1 (type 1) maps sub 2 and sub 1, TPDO 2 (type 3) sub 3, TPDO 3 (type 0)
 * sub 2; RPDO 1 (type 1) maps sub 1. */
#ifndef SYNC_DEVICE_H
#define SYNC_DEVICE_H

#include "co_canopen.h"

#ifdef __cplusplus
extern "C" {
#endif

/* 0x2000 sub 1 (output) and sub 2 (input A) */
extern UNSIGNED16 syncDevU16[2];
/* 0x2000 sub 3 (input B) */
extern UNSIGNED32 syncDevU32[1];

#ifdef __cplusplus
}
#endif

#endif /* SYNC_DEVICE_H */
