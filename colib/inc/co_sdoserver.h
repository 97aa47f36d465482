/* SDO server: initialisation and the application's read, check-write and write indications. */
#ifndef CO_SDOSERVER_H
#define CO_SDOSERVER_H

#include "co_datatype.h"
#include "gen_define.h" /* the device's capacities: required, never defaulted */

#if !defined(CO_EVENT_SDO_SERVER_READ_CNT)
#error "gen_define.h must define CO_EVENT_SDO_SERVER_READ_CNT"
#endif
#if !defined(CO_EVENT_SDO_SERVER_CHECK_WRITE_CNT)
#error "gen_define.h must define CO_EVENT_SDO_SERVER_CHECK_WRITE_CNT"
#endif
#if !defined(CO_EVENT_SDO_SERVER_WRITE_CNT)
#error "gen_define.h must define CO_EVENT_SDO_SERVER_WRITE_CNT"
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Read and write indication: asked with execute = CO_FALSE (a result other than RET_OK
 * refuses and becomes the abort code), then told with execute = CO_TRUE. */
typedef RET_T (*CO_EVENT_SDO_SERVER_T)(BOOL_T execute, UNSIGNED8 sdoNr, UNSIGNED16 index,
                                       UNSIGNED8 subIndex);
/* Check-write indication; pData points at bytes 4..7 of the initiate download request. */
typedef RET_T (*CO_EVENT_SDO_SERVER_CHECK_WRITE_T)(BOOL_T execute, UNSIGNED8 sdoNr,
                                                   UNSIGNED16 index, UNSIGNED8 subIndex,
                                                   const UNSIGNED8 *pData);

/* Create SDO server sdoNr (1-based) and its two COBs, still disabled.
 * RET_OK, RET_INVALID_PARAMETER (no record left) or RET_NO_COB_AVAILABLE. Start-up only. */
RET_T coSdoServerInit(UNSIGNED8 sdoNr);

/* Registrations: RET_OK or RET_EVENT_NO_RESSOURCE (CO_EVENT_SDO_SERVER_READ_CNT,
 * CO_EVENT_SDO_SERVER_CHECK_WRITE_CNT and CO_EVENT_SDO_SERVER_WRITE_CNT slots). */
RET_T coEventRegister_SDO_SERVER_READ(CO_EVENT_SDO_SERVER_T fct);
RET_T coEventRegister_SDO_SERVER_CHECK_WRITE(CO_EVENT_SDO_SERVER_CHECK_WRITE_T fct);
RET_T coEventRegister_SDO_SERVER_WRITE(CO_EVENT_SDO_SERVER_T fct);

#ifdef __cplusplus
}
#endif

#endif /* CO_SDOSERVER_H */
