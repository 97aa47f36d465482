/* COB table internals. */
#ifndef ICO_COBHANDLER_H
#define ICO_COBHANDLER_H

#include "co_cobhandler.h"
#include "co_queue.h"
#include "co_timer.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    CO_COB_DIR_T direction;
    UNSIGNED32 canId; /* without flag bits; 0x80000000 while never set */
    BOOL_T extended;
    BOOL_T rtr;
    BOOL_T enabled;
    CO_COB_SERVICE_T service;
    UNSIGNED16 serviceNr;
    UNSIGNED16 inhibit; /* 100 us units */
    UNSIGNED8 len;
    CO_SW_TIMER_T inhTimer;
} CO_COB_T;

UNSIGNED16 icoCobCreate(CO_COB_DIR_T direction, CO_COB_SERVICE_T service, UNSIGNED16 serviceNr);
RET_T icoCobSet(UNSIGNED16 cob, UNSIGNED32 cobId, BOOL_T rtr, UNSIGNED8 len);
UNSIGNED32 icoCobGet(UNSIGNED16 cob);
RET_T icoCobEnable(UNSIGNED16 cob);
RET_T icoCobDisable(UNSIGNED16 cob);
RET_T icoCobChangeType(UNSIGNED16 cob, CO_COB_DIR_T direction);
RET_T icoCobSetInhibit(UNSIGNED16 cob, UNSIGNED16 inhibit);
CO_COB_T *icoCobGetPointer(UNSIGNED16 cob);
CO_COB_T *icoCobCheck(const CO_CAN_FRAME_T *pFrame);
void icoCobDisableAll(void);
BOOL_T icoCheckRestrictedCobs(UNSIGNED32 canId, UNSIGNED32 allowedFirst, UNSIGNED32 allowedLast);
void icoCobHandlerVarInit(void);

#ifdef __cplusplus
}
#endif

#endif /* ICO_COBHANDLER_H */
