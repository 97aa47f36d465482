/* COB table: the CAN identifiers this node sends and receives. */
#ifndef CO_COBHANDLER_H
#define CO_COBHANDLER_H

#include "co_datatype.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    CO_COB_DIR_TRANSMIT = 0,
    CO_COB_DIR_RECEIVE = 1
} CO_COB_DIR_T;

/* Service owning a COB; selects the receive handler. */
typedef enum {
    CO_COB_SERVICE_SDO_SERVER = 0,
    CO_COB_SERVICE_SDO_CLIENT = 1,
    CO_COB_SERVICE_NMT = 2,
    CO_COB_SERVICE_ERRCTRL = 3,
    CO_COB_SERVICE_TPDO = 4,
    CO_COB_SERVICE_RPDO = 5,
    CO_COB_SERVICE_SYNC = 6,
    CO_COB_SERVICE_TIME = 7,
    CO_COB_SERVICE_EMCY = 8,
    CO_COB_SERVICE_LSS = 9
} CO_COB_SERVICE_T;

#ifdef __cplusplus
}
#endif

#endif /* CO_COBHANDLER_H */
