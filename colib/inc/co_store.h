/* Parameter store/load hook. This device has no non-volatile storage. */
#ifndef CO_STORE_H
#define CO_STORE_H

#include "co_datatype.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Areas of a load request. */
#define CO_STORE_AREA_COMM 2u /* 0x1000..0x1FFF */
#define CO_STORE_AREA_APPL 3u /* 0x2000 and up */

#ifdef __cplusplus
}
#endif

#endif /* CO_STORE_H */
