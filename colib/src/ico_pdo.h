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

RET_T icoTrPdoCheckObjLimit_u8(UNSIGNED16 pdoNr, UNSIGNED8 subIndex, UNSIGNED8 value);
RET_T icoTrPdoCheckObjLimit_u16(UNSIGNED16 pdoNr, UNSIGNED8 subIndex);
RET_T icoTrPdoCheckObjLimitCobid(UNSIGNED16 pdoNr, UNSIGNED32 value);
RET_T icoTrMapCheckObjLimitMapTable(UNSIGNED16 pdoNr, UNSIGNED8 subIndex, UNSIGNED8 value);
RET_T icoTrMapCheckObjLimitMapEntry(UNSIGNED16 pdoNr, UNSIGNED32 value);
RET_T icoRecPdoCheckObjLimit_u8(UNSIGNED16 pdoNr, UNSIGNED8 subIndex, UNSIGNED8 value);
RET_T icoRecPdoCheckObjLimit_u16(UNSIGNED16 pdoNr, UNSIGNED8 subIndex);
RET_T icoRecPdoCheckObjLimitCobid(UNSIGNED16 pdoNr, UNSIGNED32 value);
RET_T icoRecMapCheckObjLimitMapTable(UNSIGNED16 pdoNr, UNSIGNED8 subIndex, UNSIGNED8 value);
RET_T icoRecMapCheckObjLimitMapEntry(UNSIGNED16 pdoNr, UNSIGNED32 value);
RET_T icoTrPdoObjChanged(UNSIGNED16 pdoNr, UNSIGNED8 subIndex);
RET_T icoRecPdoObjChanged(UNSIGNED16 pdoNr, UNSIGNED8 subIndex);

#ifdef __cplusplus
}
#endif

#endif /* ICO_PDO_H */
