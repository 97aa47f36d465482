/* Process data objects: transmit and receive PDOs and their mapping tables. */
#ifndef CO_PDO_H
#define CO_PDO_H

#include "co_datatype.h"
#include "gen_define.h" /* the device's capacities: required, never defaulted */

#if !defined(CO_PDO_MAP_ENTRY_CNT)
#error "gen_define.h must define CO_PDO_MAP_ENTRY_CNT"
#endif
#if !defined(CO_EVENT_PDO_CNT)
#error "gen_define.h must define CO_EVENT_PDO_CNT"
#endif
#if !defined(CO_EVENT_PDO_REC_EVENT_CNT)
#error "gen_define.h must define CO_EVENT_PDO_REC_EVENT_CNT"
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* One mapped variable, resolved in advance so packing needs no dictionary lookup. */
typedef struct {
    void *pVar;        /* NULL: dummy entry (receive only), its bytes are skipped */
    UNSIGNED8 len;     /* bytes */
    BOOL_T numeric;    /* byte order matters */
    UNSIGNED32 val;    /* index << 16 | sub-index << 8 | length in bits */
} PDO_REC_MAP_ENTRY_T;

typedef struct {
    UNSIGNED8 mapCnt; /* active entries */
    PDO_REC_MAP_ENTRY_T mapEntry[CO_PDO_MAP_ENTRY_CNT];
} PDO_REC_MAP_TABLE_T;

typedef void (*CO_EVENT_PDO_T)(UNSIGNED16 pdoNr);
typedef void (*CO_EVENT_PDO_REC_EVENT_T)(UNSIGNED16 pdoNr);

/* Configure the next transmit PDO; a NULL table builds the mapping from the defaults of
 * 0x1A00 + pdoNr - 1. RET_OK, RET_INVALID_PARAMETER, RET_NO_COB_AVAILABLE, RET_MAP_LEN_ERROR.
 * Start-up only. */
RET_T coPdoTransmitInit(UNSIGNED16 pdoNr, UNSIGNED8 transType, UNSIGNED16 inhibit,
                        UNSIGNED16 eventTime, UNSIGNED8 syncStartVal,
                        const PDO_REC_MAP_TABLE_T *pMapTable);

/* Configure the next receive PDO with its (required) mapping table.
 * RET_OK, RET_INVALID_PARAMETER, RET_NO_COB_AVAILABLE, RET_MAP_LEN_ERROR. Start-up only. */
RET_T coPdoReceiveInit(UNSIGNED16 pdoNr, UNSIGNED8 transType, UNSIGNED16 inhibit,
                       UNSIGNED16 eventTime, const PDO_REC_MAP_TABLE_T *pMapTable);

/* Request transmission of TPDO pdoNr. RET_INVALID_NMT_STATE, RET_INVALID_PARAMETER,
 * RET_COB_DISABLED, RET_PARAMETER_INCOMPATIBLE (type 253), RET_MAP_LEN_ERROR or the
 * transmit queue's result. Main thread. */
RET_T coPdoReqNr(UNSIGNED16 pdoNr, UNSIGNED8 flags);

/* Request every TPDO that maps the object; lookup errors are returned. */
RET_T coPdoReqObj(UNSIGNED16 index, UNSIGNED8 subIndex, UNSIGNED8 flags);

/* CO_TRUE when the object is mapped in receive PDO pdoNr. */
BOOL_T coPdoObjIsMapped(UNSIGNED16 pdoNr, UNSIGNED16 index, UNSIGNED8 subIndex);

/* Registrations (CO_EVENT_PDO_CNT and CO_EVENT_PDO_REC_EVENT_CNT slots): RET_OK or
 * RET_EVENT_NO_RESSOURCE. */
RET_T coEventRegister_PDO(CO_EVENT_PDO_T fct);
RET_T coEventRegister_PDO_REC_EVENT(CO_EVENT_PDO_REC_EVENT_T fct);

#ifdef __cplusplus
}
#endif

#endif /* CO_PDO_H */
