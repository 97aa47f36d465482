/* Application variables of the store test device, bound to its dictionary by codevgen. */
#ifndef STORE_DEVICE_H
#define STORE_DEVICE_H

#include "co_datatype.h"

#ifdef __cplusplus
extern "C" {
#endif

extern char deviceLabel[16]; /* 0x2001, written over the bus */
extern INTEGER32 setPoint;   /* 0x6500 */

#ifdef __cplusplus
}
#endif

#endif /* STORE_DEVICE_H */
