/* SDO server internals. */
#ifndef ICO_SDOSERVER_H
#define ICO_SDOSERVER_H

#include "co_sdoserver.h"
#include "co_timer.h"
#include "ico_queue.h"
#include "co_odaccess.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    CO_SDO_STATE_FREE = 0,
    CO_SDO_STATE_UPLOAD_SEGMENT = 1,
    CO_SDO_STATE_DOWNLOAD_SEGMENT = 2,
    /* block transfer (co_sdoblock.cpp, a build option) */
    CO_SDO_STATE_BLOCK_UPLOAD_INIT = 3, /* initiate answered, the client's start awaited */
    CO_SDO_STATE_BLOCK_UPLOAD = 4,      /* a sub-block going out or its answer awaited */
    CO_SDO_STATE_BLOCK_UPLOAD_END = 5,  /* end sent, the client's answer awaited */
    CO_SDO_STATE_BLOCK_DOWNLOAD = 6,    /* sub-block segments coming in */
    CO_SDO_STATE_BLOCK_DOWNLOAD_END = 7 /* last segment in, the client's end awaited */
} CO_SDO_STATE_T;

typedef struct {
    UNSIGNED8 sdoNr;
    CO_SDO_STATE_T state;
    UNSIGNED16 index;
    UNSIGNED8 subIndex;
    UNSIGNED32 size;
    UNSIGNED32 transferred;
    UNSIGNED32 announced; /* segmented download: the client's size indication */
    const CO_OBJECT_DESC_T *pObjDesc;
    UNSIGNED8 clientNodeId;
    UNSIGNED8 toggle;
    UNSIGNED8 saveData[4];
    UNSIGNED16 trCob;
    UNSIGNED16 recCob;
    UNSIGNED32 trCobId;
    UNSIGNED32 recCobId;
    CO_SW_TIMER_T timer; /* runs while a segmented transfer is open */
    UNSIGNED8 idleSteps; /* steps of the timer since the last request */
} CO_SDO_SERVER_T;

void icoSdoServerVarInit(const UNSIGNED8 *pServerCnt);
void icoSdoServerSetDefaultValue(void);
void icoSdoServerReset(void);
void icoSdoServerHandler(const CO_RX_MESSAGE_T *pMsg);
void icoSdoServerAbort(CO_SDO_SERVER_T *pServer, RET_T reason, BOOL_T noFrame);
void icoSdoDeCodeMultiplexer(const UNSIGNED8 *pMp, CO_SDO_SERVER_T *pServer);
RET_T icoSdoCheckUserReadInd(UNSIGNED8 sdoNr, UNSIGNED16 index, UNSIGNED8 subIndex);
RET_T icoSdoCheckUserCheckWriteInd(UNSIGNED8 sdoNr, UNSIGNED16 index, UNSIGNED8 subIndex,
                                   const UNSIGNED8 *pData);
RET_T icoSdoCheckUserWriteInd(const CO_SDO_SERVER_T *pServer);
void *icoSdoGetObjectAddr(UNSIGNED16 sdoNr, UNSIGNED8 subIndex);
/* The limit check and the notification with the dictionary's hook signature. */
RET_T icoSdoCheckObjLimit(UNSIGNED16 sdoNr, UNSIGNED8 subIndex, UNSIGNED8 width, UNSIGNED32 value);
RET_T icoSdoServerObjChanged(UNSIGNED16 sdoNr, UNSIGNED8 subIndex, UNSIGNED8 width);
/* The same for the node-id and for a COB-ID. */
static inline RET_T icoSdoCheckObjLimitNode(UNSIGNED16 sdoNr) {
    return icoSdoCheckObjLimit(sdoNr, 0u, 1u, 0u);
}
static inline RET_T icoSdoCheckObjLimitCobId(UNSIGNED16 sdoNr, UNSIGNED8 subIndex,
                                             UNSIGNED32 value) {
    return icoSdoCheckObjLimit(sdoNr, subIndex, 4u, value);
}
static inline RET_T icoSdoObjChanged(UNSIGNED16 sdoNr, UNSIGNED8 subIndex) {
    return icoSdoServerObjChanged(sdoNr, subIndex, 4u);
}
/* The CiA 301 abort code for a result (first match of the abort table). */
UNSIGNED32 icoSdoAbortCode(RET_T reason);

/* The server's steps that block transfer shares with the segmented transfers, handed to the
 * block module with each frame it serves; each returns RET_OK or the reason to abort.
 * - uploadOpen: the request's entry found, readable and the application asked; its size in
 *   size, in *ppAddr where it is read (NULL: nowhere).
 * - uploadAnswer: the initiate upload response (expedited from pAddr, or segmented opened).
 * - downloadLookup: the request's entry found and writable; its size in size, in *ppAddr
 *   where it is written (NULL: nowhere).
 * - downloadOpen: a download of length bytes (pSize: the size indication as sent) checked
 *   against the entry and opened: transferred 0, staged or written in place.
 * - downloadStore: the next length bytes of the download taken.
 * - downloadFinish: the whole download written, checked and told (state already free). */
typedef struct {
    RET_T (*uploadOpen)(CO_SDO_SERVER_T *pServer, const UNSIGNED8 *pData, UNSIGNED8 **ppAddr);
    RET_T (*uploadAnswer)(CO_SDO_SERVER_T *pServer, const UNSIGNED8 *pAddr);
    RET_T (*downloadLookup)(CO_SDO_SERVER_T *pServer, const UNSIGNED8 *pData, UNSIGNED8 **ppAddr);
    RET_T (*downloadOpen)(CO_SDO_SERVER_T *pServer, UNSIGNED32 length, const UNSIGNED8 *pSize);
    RET_T (*downloadStore)(CO_SDO_SERVER_T *pServer, const UNSIGNED8 *pData, UNSIGNED32 length);
    RET_T (*downloadFinish)(CO_SDO_SERVER_T *pServer);
} CO_SDO_SERVER_STEPS_T;

#ifdef __cplusplus
}
#endif

#endif /* ICO_SDOSERVER_H */
