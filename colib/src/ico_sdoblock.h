/* SDO block transfer internals: block upload and block download of the SDO server.
 *
 * A build option of the device: its gen_define.h switches block transfer on with
 * CO_SDO_BLOCK 1u and gives the sub-block size the server asks for in block downloads,
 * CO_SDO_BLOCK_SIZE (1..127 segments). Without it the server refuses block requests
 * (0x05040001) and has none of this module's code: the server and the queue reach it only
 * from code that kCoSdoBlock leaves out of every other build. */
#ifndef ICO_SDOBLOCK_H
#define ICO_SDOBLOCK_H

#include "gen_define.h"
#include "ico_sdoserver.h"

/* Absent from a device's gen_define.h means not built. */
#ifndef CO_SDO_BLOCK
#define CO_SDO_BLOCK 0u
#endif
#if CO_SDO_BLOCK != 0u && !defined(CO_SDO_BLOCK_SIZE)
#error "gen_define.h must define CO_SDO_BLOCK_SIZE (segments per sub-block, 1..127)"
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* No transfer state of its own survives: called by the server's variable initialisation. */
void icoSdoBlockVarInit(void);

/* A frame for server pServer (position pMsg->serviceNr, NMT state, length and server
 * number already checked by the server). CO_TRUE when it is block transfer's (the block
 * requests, and every segment of an open block download): then *pRet is RET_OK or the
 * reason the server aborts with. CO_FALSE: the server serves it the usual way. */
BOOL_T icoSdoBlockHandler(CO_SDO_SERVER_T *pServer, const CO_RX_MESSAGE_T *pMsg,
                          const CO_SDO_SERVER_STEPS_T *pSteps, RET_T *pRet);

/* The transmit queue's part: the number of free transmit buffers, so that a sub-block going
 * out leaves room for the other services. Attached by the queue's variable initialisation. */
typedef UNSIGNED16 (*CO_SDO_BLOCK_TX_FREE_T)(void);
void icoSdoBlockAttachQueue(CO_SDO_BLOCK_TX_FREE_T txFree);

/* CRC-16 of CiA 301 block transfer (polynomial 0x1021, initial value 0, no reflection)
 * continued over len bytes. */
UNSIGNED16 icoSdoBlockCrc(UNSIGNED16 crc, const UNSIGNED8 *pData, UNSIGNED32 len);

#ifdef __cplusplus
}

/* The device's switch, for the modules block transfer takes part in. */
constexpr bool kCoSdoBlock = CO_SDO_BLOCK != 0u;
#endif

#endif /* ICO_SDOBLOCK_H */
