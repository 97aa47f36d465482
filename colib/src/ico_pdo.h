/* PDO internals: records and the dictionary hooks. */
#ifndef ICO_PDO_H
#define ICO_PDO_H

#include "co_pdo.h"
#include "co_timer.h"
#include "ico_queue.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    UNSIGNED16 pdoNr;
    UNSIGNED16 cob;
    UNSIGNED32 cobId;
    UNSIGNED8 transType;
    UNSIGNED16 inhibit;
    UNSIGNED16 eventTime;
    UNSIGNED8 syncStartVal;
    CO_SW_TIMER_T eventTimer;
    const PDO_REC_MAP_TABLE_T *pMapTable;
    PDO_REC_MAP_TABLE_T *pMapTableWr;
    BOOL_T dynMapping;
    UNSIGNED16 mapTableIdx;
} CO_TR_PDO_T;

typedef struct {
    UNSIGNED16 pdoNr;
    UNSIGNED16 cob;
    UNSIGNED32 cobId;
    UNSIGNED8 transType;
    UNSIGNED16 inhibit;
    UNSIGNED16 eventTime;
    CO_SW_TIMER_T eventTimer;
    const PDO_REC_MAP_TABLE_T *pMapTable;
    PDO_REC_MAP_TABLE_T *pMapTableWr;
    UNSIGNED8 mapLen;
} CO_REC_PDO_T;

void icoPdoVarInit(const UNSIGNED16 *pTrCnt, const UNSIGNED16 *pRecCnt);
void icoPdoRtrHandler(const CO_RX_MESSAGE_T *pMsg);
void icoPdoReceiveHandler(const CO_RX_MESSAGE_T *pMsg);
void icoPdoOperational(void);
void icoPdoPreOperational(void);
void icoPdoSetDefaultValue(void);
void icoPdoReset(void);

void *icoTrPdoGetObjectAddr(UNSIGNED16 pdoNr, UNSIGNED8 subIndex);
void *icoRecPdoGetObjectAddr(UNSIGNED16 pdoNr, UNSIGNED8 subIndex);
void *icoTrMapGetObjectAddr(UNSIGNED16 pdoNr, UNSIGNED8 subIndex);
void *icoTrMapGetObjectAddr_R(UNSIGNED16 pdoNr, UNSIGNED8 subIndex);
void *icoRecMapGetObjectAddr(UNSIGNED16 pdoNr, UNSIGNED8 subIndex);
void *icoRecMapGetObjectAddr_R(UNSIGNED16 pdoNr, UNSIGNED8 subIndex);

/* Limit checks with the dictionary's hook signature. */
RET_T icoTrPdoCheckObjLimit(UNSIGNED16 pdoNr, UNSIGNED8 subIndex, UNSIGNED8 width,
                            UNSIGNED32 value);
RET_T icoTrMapCheckObjLimit(UNSIGNED16 pdoNr, UNSIGNED8 subIndex, UNSIGNED8 width,
                            UNSIGNED32 value);
RET_T icoRecPdoCheckObjLimit(UNSIGNED16 pdoNr, UNSIGNED8 subIndex, UNSIGNED8 width,
                             UNSIGNED32 value);
RET_T icoRecMapCheckObjLimit(UNSIGNED16 pdoNr, UNSIGNED8 subIndex, UNSIGNED8 width,
                             UNSIGNED32 value);
/* The checks of one kind of parameter. */
static inline RET_T icoTrPdoCheckObjLimit_u8(UNSIGNED16 pdoNr, UNSIGNED8 subIndex,
                                             UNSIGNED8 value) {
    return icoTrPdoCheckObjLimit(pdoNr, subIndex, 1u, value);
}
static inline RET_T icoTrPdoCheckObjLimit_u16(UNSIGNED16 pdoNr, UNSIGNED8 subIndex) {
    return icoTrPdoCheckObjLimit(pdoNr, subIndex, 2u, 0u);
}
static inline RET_T icoTrPdoCheckObjLimitCobid(UNSIGNED16 pdoNr, UNSIGNED32 value) {
    return icoTrPdoCheckObjLimit(pdoNr, 1u, 4u, value);
}
static inline RET_T icoTrMapCheckObjLimitMapTable(UNSIGNED16 pdoNr, UNSIGNED8 subIndex,
                                                  UNSIGNED8 value) {
    return icoTrMapCheckObjLimit(pdoNr, subIndex, 1u, value);
}
static inline RET_T icoTrMapCheckObjLimitMapEntry(UNSIGNED16 pdoNr, UNSIGNED32 value) {
    return icoTrMapCheckObjLimit(pdoNr, 1u, 4u, value);
}
static inline RET_T icoRecPdoCheckObjLimit_u8(UNSIGNED16 pdoNr, UNSIGNED8 subIndex,
                                              UNSIGNED8 value) {
    return icoRecPdoCheckObjLimit(pdoNr, subIndex, 1u, value);
}
static inline RET_T icoRecPdoCheckObjLimit_u16(UNSIGNED16 pdoNr, UNSIGNED8 subIndex) {
    return icoRecPdoCheckObjLimit(pdoNr, subIndex, 2u, 0u);
}
static inline RET_T icoRecPdoCheckObjLimitCobid(UNSIGNED16 pdoNr, UNSIGNED32 value) {
    return icoRecPdoCheckObjLimit(pdoNr, 1u, 4u, value);
}
static inline RET_T icoRecMapCheckObjLimitMapTable(UNSIGNED16 pdoNr, UNSIGNED8 subIndex,
                                                   UNSIGNED8 value) {
    return icoRecMapCheckObjLimit(pdoNr, subIndex, 1u, value);
}
static inline RET_T icoRecMapCheckObjLimitMapEntry(UNSIGNED16 pdoNr, UNSIGNED32 value) {
    return icoRecMapCheckObjLimit(pdoNr, 1u, 4u, value);
}
/* Notifications with the dictionary's hook signature; the width is not needed. */
RET_T icoTrPdoObjChanged(UNSIGNED16 pdoNr, UNSIGNED8 subIndex, UNSIGNED8 width);
RET_T icoRecPdoObjChanged(UNSIGNED16 pdoNr, UNSIGNED8 subIndex, UNSIGNED8 width);

#ifdef __cplusplus
}
#endif

#endif /* ICO_PDO_H */
